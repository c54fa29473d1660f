#!/usr/bin/python3
"""Fills the three mass-upload templates with openpyxl the way `export` fills them (same cells,
N products per family) and prints the seconds taken, for a side-by-side with export_bench.

    /usr/bin/python3 bench/export_openpyxl.py [products-per-family=10000]
"""
import os
import sys
import tempfile
import time

import openpyxl

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FAMILIES = {"basic": ("AZ", None), "beauty": ("AW", "CO"), "food_beverages": ("AZ", "BV")}
SUBS = ["V", "W", "X", "Y", "Z", "AA", "AB", "AC"]


def fill(family, n, out_dir):
    region, ingredient = FAMILIES[family]
    book = openpyxl.load_workbook(os.path.join(ROOT, "assets", "templates", family + ".xlsx"))
    sheet = book["Template"]
    for i in range(n):
        r = 7 + i
        asin = "B0%08d" % i
        sheet["A%d" % r] = 100630
        sheet["B%d" % r] = "Japanese Product %d Original 100g" % i
        sheet["C%d" % r] = "Product %d from Japan.\n\nJAN: 49%011d" % (i, i)
        sheet["%s%d" % (region, r)] = "Japan"
        sheet["I%d" % r] = "ASIN:%s ¥%d" % (asin, 500 + i % 5000)
        if ingredient:
            sheet["%s%d" % (ingredient, r)] = "Water, Sugar, Salt"
        sheet["P%d" % r] = "%.2f" % (10 + (i % 1000) / 10.0)
        sheet["Q%d" % r] = "50"
        sheet["R%d" % r] = asin
        sheet["AD%d" % r] = "%.2f" % ((50 + i % 3000) / 1000.0)
        sheet["AH%d" % r] = "On"
        sheet["U%d" % r] = "https://img.example.com/%s/main.jpg" % asin
        for k, col in enumerate(SUBS[:5]):
            sheet["%s%d" % (col, r)] = "https://img.example.com/%s/%d.jpg" % (asin, k + 1)
    book.save(os.path.join(out_dir, "mass_upload_%s.xlsx" % family))


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    with tempfile.TemporaryDirectory() as out_dir:
        start = time.monotonic()
        for family in FAMILIES:
            fill(family, n, out_dir)
        print("openpyxl: %d products per family, 3 workbooks in %.2f s" % (n, time.monotonic() - start))


if __name__ == "__main__":
    main()
