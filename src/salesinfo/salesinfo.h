#pragma once
// Seller Centre's "Sales Info" workbook (Mass Update): price and stock of every listed product
// and variation. Columns are found by the machine keys of row 1, never by letter; products start
// at the first row below the heading block (row 7 in today's layout, row 5 in the older one
// whose keys lack the "et_title_" prefix). The sheet's <dimension> is not trusted.
//
// Edits are made in place: a changed cell is rewritten where it stands, as Shopee writes cells
// (a shared-string text cell with the cell's own style), and every other byte of the package
// stays as downloaded: the hidden key and identity rows, the protection, the frozen pane, the
// widths and the locks.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marbek::salesinfo {

// A price column: the shop's own ("variation_price", `market` empty) or a cross-border one
// ("ps_direct_listing_price.MY", `market` "MY").
struct PriceColumn {
  std::string market;
  int column = 0;    // 1 is column A
  std::string rule;  // the heading text that states the column's range and ratio, if any
};

struct Row {
  int number = 0;  // the sheet's row number
  std::string product_id;
  std::string variation_id;
  std::string parent_sku;  // as the row holds it: Shopee writes it on a product's first row only
  std::string variation_sku;
  std::vector<std::string> prices;  // one per price column, in the order of `price_columns()`
  std::string stock;
  std::string reason;  // Shopee's reason in a result file
};

class Workbook {
 public:
  // Throws marbek::Error: "<path>: not a Sales Info download (row 1 has no
  // et_title_variation_price key)" and the like, or the cause the package could not be read.
  static Workbook Open(const std::string& path);
  static Workbook OpenBytes(std::string_view bytes, const std::string& name);

  const std::vector<Row>& rows() const { return rows_; }
  const std::vector<PriceColumn>& price_columns() const { return price_columns_; }
  int first_row() const { return first_row_; }
  int stock_column() const { return stock_column_; }
  int reason_column() const { return reason_column_; }
  // The most a product's dearest variation may cost against its cheapest, as the heading of the
  // shop's price column states it ("…: 7"); 0 when it states none.
  double VariationRatio() const;

  // Rewrites a cell that the sheet holds with `text`. Throws Error when the sheet has no such cell.
  void SetText(int row, int column, std::string_view text);
  // Empties a cell, keeping its style.
  void Clear(int row, int column);

  std::string SaveBytes() const;
  // Writes the package to `path`, replacing a file of that name.
  void Save(const std::string& path) const;

 private:
  struct Entry {
    std::string name;
    std::string data;
  };
  void Read(const std::string& name);
  std::string EditedSheet(std::vector<std::string>* added) const;
  std::string EditedStrings(const std::vector<std::string>& added) const;

  std::vector<Entry> entries_;
  size_t sheet_ = 0;                 // index of the worksheet in entries_
  size_t strings_ = SIZE_MAX;        // index of the shared strings, SIZE_MAX when none
  std::vector<std::string> shared_;  // shared strings' texts
  std::vector<Row> rows_;
  std::vector<PriceColumn> price_columns_;
  int first_row_ = 0;
  int stock_column_ = 0;
  int reason_column_ = 0;
  std::map<std::pair<int, int>, std::string> cells_;                   // every cell's text, for edits and rules
  std::map<std::pair<int, int>, std::pair<bool, std::string>> edits_;  // true: set, false: clear
};

// True for an ASIN as our mass upload writes it as the SKU: "B0" and eight letters or digits,
// or a book's ISBN-10.
bool IsASIN(std::string_view sku);

}  // namespace marbek::salesinfo
