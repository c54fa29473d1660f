#!/usr/bin/python3
"""Writes a working folder for `marbek export` of N products per template family: config.yaml,
the category table, the fee file with the example's listing rules, products.csv and one earlier
run's results (images, titles, prices, JAN codes) holding the cells export_openpyxl.py fills.

    /usr/bin/python3 bench/export_inputs.py FOLDER [products-per-family=10000]

A third of the products are in category 100630 (Beauty), which is no leaf category, as the
seller's category names often map to: export then has one warning for 10,000 products.
"""
import json
import os
import shutil
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CATEGORIES = (100017, 100630, 100645)  # basic, beauty (no leaf), food & beverages


def jan(i):
    body = "49%010d" % i
    total = sum(int(d) * (1 if k % 2 == 0 else 3) for k, d in enumerate(body))
    return body + str((10 - total % 10) % 10)


def product(i):
    asin = "B0%08d" % i
    return {
        "asin": asin,
        "category": CATEGORIES[i % 3],
        "yen": 500 + i % 5000,
        "weight": 50 + i % 3000,
        "title": "Japanese Product %d Original 100g" % i,
        "description": "Product %d from Japan.\nCarefully packed.\nIngredients\nWater, Sugar, Salt\n\nKeep dry." % i,
        "price": round(10 + (i % 1000) / 10.0, 2),
        "jan": jan(i),
        "cover": "https://img.example.com/%s/main.jpg" % asin,
        "subs": ["https://img.example.com/%s/%d.jpg" % (asin, k) for k in range(1, 6)],
    }


def main():
    folder = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    products = [product(i) for i in range(n * 3)]
    results = os.path.join(folder, "out", "20260101000000", "intermediate")
    os.makedirs(results, exist_ok=True)
    os.makedirs(os.path.join(folder, "data"), exist_ok=True)
    shutil.copy(os.path.join(ROOT, "examples", "data", "fees.yaml"), os.path.join(folder, "data", "fees.yaml"))
    shutil.copytree(os.path.join(ROOT, "assets", "templates"), os.path.join(folder, "data", "template"),
                    dirs_exist_ok=True)
    with open(os.path.join(folder, "config.yaml"), "w") as f:
        f.write("output_dir: out\n")
    table = [{"id": 100001, "name": "Home", "parent_id": 0}, {"id": 100017, "name": "Towels", "parent_id": 100001},
             {"id": 100630, "name": "Beauty", "parent_id": 0}, {"id": 100870, "name": "Face Cream", "parent_id": 100630},
             {"id": 100629, "name": "Food", "parent_id": 0}, {"id": 100645, "name": "Tea", "parent_id": 100629}]
    with open(os.path.join(folder, "data", "category_all.json"), "w") as f:
        json.dump(table, f)
    with open(os.path.join(folder, "products.csv"), "w", encoding="utf-8") as f:
        f.write("asin,amazon_price_jpy,weight_g,shopee_product_name,category_id\n")
        for p in products:
            f.write("%s,%d,%d,%s,%d\n" % (p["asin"], p["yen"], p["weight"], p["title"], p["category"]))

    def save(kind, records):
        with open(os.path.join(results, kind + ".json"), "w", encoding="utf-8") as f:
            json.dump(records, f, ensure_ascii=False)

    save("images", [{"asin": p["asin"], "product_name": "日本の商品 %s" % p["asin"], "description": p["description"],
                     "cover_image_url": p["cover"], "sub_image_urls": p["subs"], "weight_g": p["weight"],
                     "in_stock": True, "is_amazon_shipped": True} for p in products])
    save("titles", [{"asin": p["asin"], "generated_title": p["title"]} for p in products])
    save("prices", [{"asin": p["asin"], "shopee_price_sgd": p["price"]} for p in products])
    save("jan", [{"asin": p["asin"], "jan_code": p["jan"]} for p in products])


if __name__ == "__main__":
    main()
