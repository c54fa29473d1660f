/*
 * Builds the product list workbook, product_list.xlsx: a header row, then the products grouped by
 * category under a heading each. ExcelListJob returns a job that fills and packs the workbook into
 * a PackedWorkbook, keeping messages and any failure there; WriteExcelList runs such a job at once
 * and then calls Save. Styles and column widths are decoration, so a failure to set them is passed
 * over.
 */
#include <algorithm>
#include <ostream>
#include <sstream>

#include "output/cells.h"
#include "output/output.h"
#include "output/packed.h"
#include "util/error.h"
#include "util/files.h"

namespace marbek::output {

namespace {

constexpr std::string_view kSheet = "Sheet1";

struct ListColumn {
  const char* col;
  const char* header;
  double width;
};

constexpr ListColumn kListColumns[] = {
    {"A", "ASINコード", 16},          {"B", "商品名（日本語）", 30}, {"C", "Shopee価格($)", 14},
    {"D", "Amazon仕入れ価格(¥)", 18}, {"E", "原産国", 14},           {"F", "JANコード", 16},
};

// Points into the caller's product vector, which must stay alive and unresized while the groups
// are in use.
struct categoryGroup {
  std::string name;
  std::vector<const model::Product*> products;
};

// The Shopee name comes first, then the product's own category, then a fixed name, so a product
// always lands in some group.
std::string groupName(const model::Product& p) {
  if (!p.ShopeeCategoryName.empty()) return p.ShopeeCategoryName;
  if (!p.Category.empty()) return p.Category;
  return "その他";
}

// Groups in the order of their first product; products keep their input order.
std::vector<categoryGroup> groupProducts(const std::vector<model::Product>& products) {
  std::vector<categoryGroup> groups;
  for (const auto& p : products) {
    std::string name = groupName(p);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const categoryGroup& g) { return g.name == name; });
    // insert returns an iterator to the new group, valid even if the vector moved its storage.
    if (it == groups.end()) it = groups.insert(groups.end(), categoryGroup{name, {}});
    it->products.push_back(&p);
  }
  return groups;
}

// A bold style, or -1 when the workbook cannot take one (the cells then stay plain).
int boldStyle(xlsx::Workbook& wb) {
  try {
    return wb.AddBoldStyle();
  } catch (const std::exception&) {
    return -1;
  }
}

void applyStyle(xlsx::Workbook& wb, const std::string& cell, int style) {
  if (style < 0) return;
  try {
    wb.SetStyle(kSheet, cell, style);
  } catch (const std::exception&) {
  }
}

// Every value goes in as text, so 12.5 appears as "12.50" and a JAN code keeps its leading zeros.
// A price of 0 or less leaves its cell empty.
void writeProductRow(const RowTarget& t, const model::Product& p) {
  PutText(t, "A", p.ASIN);
  PutText(t, "B", p.JapaneseName.empty() ? p.ShopeeProductName : p.JapaneseName);
  PutText(t, "C", p.ShopeePriceSGD > 0 ? fmt::format("{:.2f}", p.ShopeePriceSGD) : "");
  PutText(t, "D", fmt::format("{}", p.AmazonPriceJPY));
  PutText(t, "E", p.CountryOfOrigin.empty() ? "Japan" : p.CountryOfOrigin);
  PutText(t, "F", p.JANCode);
}

// Fills the list and packs it; what filling prints goes to `log`.
std::string packExcelList(const std::vector<model::Product>& products, std::ostream& log) {
  xlsx::Workbook wb = xlsx::Workbook::New();
  int header_style = boldStyle(wb);
  int heading_style = boldStyle(wb);

  for (const auto& c : kListColumns) {
    RowTarget t{wb, kSheet, 1, "", log};
    PutText(t, c.col, c.header);
    applyStyle(wb, xlsx::CellName(c.col, 1), header_style);
  }
  int row = 1;
  for (const auto& group : groupProducts(products)) {
    // Leaves one blank row before each heading. With two products in the first group, the heading
    // is in row 3, the products in 4 and 5, and the next heading in row 7.
    row += 2;
    PutText(RowTarget{wb, kSheet, row, "", log}, "A", "【" + group.name + "】");
    applyStyle(wb, xlsx::CellName("A", row), heading_style);
    for (const model::Product* p : group.products) {
      writeProductRow(RowTarget{wb, kSheet, ++row, p->ASIN, log}, *p);
    }
  }
  for (const auto& c : kListColumns) {
    try {
      wb.SetColumnWidth(kSheet, c.col, c.col, c.width);
    } catch (const std::exception&) {
    }
  }
  return wb.SaveBytes();
}

}  // namespace

// The job holds `products` by reference but its own copy of `dir`, so the vector must outlive the
// job.
PackJob ExcelListJob(const std::vector<model::Product>& products, const std::string& dir) {
  return [&products, dir](PackedWorkbook* book) {
    book->dir = dir;
    book->path = util::JoinPath(dir, "product_list.xlsx");
    book->context = "saving xlsx";
    book->saved_lines = fmt::format("  Excel list saved: {}\n", util::ShownPath(book->path));
    std::ostringstream log;
    try {
      book->bytes = packExcelList(products, log);
    } catch (...) {
      // The exception is stored instead of thrown, so the warnings logged before it still reach
      // filled_lines.
      book->failure = std::current_exception();
    }
    book->filled_lines = log.str();
  };
}

void WriteExcelList(const std::vector<model::Product>& products, const std::string& dir, std::ostream& out) {
  PackedWorkbook book;
  ExcelListJob(products, dir)(&book);
  book.Save(out);
}

}  // namespace marbek::output
