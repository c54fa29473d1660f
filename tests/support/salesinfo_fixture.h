/*
 * Writes a complete workbook in memory, as the bytes of a zip, from a layout and a list of rows.
 * The layout decides the list of columns, and that list then drives the heading rows, the data
 * rows and the column settings. Each non-empty cell puts its text into a shared string table and
 * keeps only the index, so the table can be written out only after the last cell. Values are
 * matched to columns by position alone, so the column list and the value list must be changed
 * together.
 */
#pragma once
// Builds Sales Info workbooks in the shape Seller Centre downloads them: every value a shared
// string (prices, stock and ids included), empty editable cells as styled cells without a
// value, hidden key and identity rows, a wrong <dimension ref="A1">, a frozen pane with
// activePane="bottom_left", per-cell locks and a protected sheet. Today's layout has six heading
// rows and keys with the "et_title_" prefix; the older one four heading rows and plain keys.

#include <map>
#include <string>
#include <vector>

#include "xlsx/xlsx.h"
#include "xlsx/zip.h"

namespace marbek::testing {

// One data row. An empty field becomes a styled cell without a value.
struct SalesInfoRow {
  std::string product_id, name, variation_id, variation_name, parent_sku, variation_sku;
  // Must hold one price more than the layout has direct markets. With one market but a single
  // price, today's layout would put the stock under GTIN and the reason under Stock, since nothing
  // checks the count.
  std::vector<std::string> prices;  // the shop's own price, then each cross-border column's
  std::string stock;
  // Written only in today's layout; the older one has no such column.
  std::string reason;  // a result file's reason
};

struct SalesInfoLayout {
  // Decides the key prefix, the GTIN and reason columns, the number of heading rows and which of
  // them are hidden.
  bool today = true;                        // false: the older layout
  std::vector<std::string> direct_markets;  // cross-border price columns, e.g. {"MY", "SG"}
  // Shown in the last heading row, above each price column.
  std::string price_rule = "Please enter 0.10 to 999999.00. The dearest variation divided by the cheapest: 7";
};

namespace salesinfo_fixture {

// Works character by character, so the ampersands it adds are not escaped again: a<b & c becomes
// a&lt;b &amp; c.
inline std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&#34;";
    else
      out += c;
  }
  return out;
}

// The shared string table. Equal texts share one zero-based index, in order of first use: adding
// "A", "B", "A" gives 0, 1, 0. The map finds a text's index and the list keeps the order for
// output, so both must grow together.
class Strings {
 public:
  int Index(const std::string& text) {
    auto it = index_.find(text);
    if (it != index_.end()) return it->second;
    // The size before the push is the position the new text is about to take.
    index_[text] = static_cast<int>(list_.size());
    list_.push_back(text);
    return static_cast<int>(list_.size()) - 1;
  }
  std::string Part() const {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
        std::to_string(list_.size()) + "\" uniqueCount=\"" + std::to_string(list_.size()) + "\">";
    // Texts are stored raw and escaped only here, so Index compares them as the caller gave them.
    // An index in a cell is the position of its entry in this loop.
    for (const auto& s : list_) xml += "<si><t>" + Escape(s) + "</t></si>";
    return xml + "</sst>";
  }

 private:
  std::map<std::string, int> index_;
  std::vector<std::string> list_;
};

// Styles: 1 ids (locked), 2 names (locked), 3 editable text, 4 editable price, 5 editable stock,
// 6 the hidden reason, 7 heading, 8 notes.
inline std::string StylesPart() {
  // A cell's style number is a position in the cellXfs list, where 0 is the plain default. A new
  // entry in the middle would shift the later numbers, so it belongs at the end, with the count of
  // 9 raised to match. Number format 49 is text, which keeps long ids and prices as typed.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<numFmts count=\"1\"><numFmt formatCode=\"@\" numFmtId=\"49\"></numFmt></numFmts>"
         "<fonts count=\"1\"><font><sz val=\"11\"></sz><name val=\"Calibri\"></name></font></fonts>"
         "<fills count=\"2\"><fill><patternFill patternType=\"none\"></patternFill></fill>"
         "<fill><patternFill patternType=\"gray125\"></patternFill></fill></fills>"
         "<borders count=\"1\"><border></border></borders>"
         "<cellStyleXfs count=\"1\"><xf></xf></cellStyleXfs><cellXfs count=\"9\"><xf></xf>"
         "<xf applyNumberFormat=\"true\" numFmtId=\"49\"><protection locked=\"true\"></protection></xf>"
         "<xf applyNumberFormat=\"true\" numFmtId=\"49\"><protection locked=\"true\"></protection></xf>"
         "<xf applyNumberFormat=\"true\" numFmtId=\"49\"><protection locked=\"false\"></protection></xf>"
         "<xf applyNumberFormat=\"true\" numFmtId=\"49\"><protection locked=\"false\"></protection></xf>"
         "<xf applyNumberFormat=\"true\" numFmtId=\"49\"><protection locked=\"false\"></protection></xf>"
         "<xf applyNumberFormat=\"true\" numFmtId=\"49\"><protection locked=\"true\" hidden=\"true\"></protection></xf>"
         "<xf><alignment wrapText=\"true\"></alignment></xf><xf><alignment wrapText=\"true\"></alignment></xf>"
         "</cellXfs></styleSheet>";
}

// An empty value gives a cell with its style only and adds nothing to the table. Otherwise the
// cell is marked as a shared string and holds the index, so even a price such as "9.90" is stored
// as text.
inline std::string Cell(Strings& s, const std::string& ref, int style, const std::string& value) {
  if (value.empty()) return "<c r=\"" + ref + "\" s=\"" + std::to_string(style) + "\"></c>";
  return "<c r=\"" + ref + "\" s=\"" + std::to_string(style) + "\" t=\"s\"><v>" + std::to_string(s.Index(value)) +
         "</v></c>";
}

}  // namespace salesinfo_fixture

// The workbook's bytes.
inline std::string SalesInfoBytes(const SalesInfoLayout& layout, const std::vector<SalesInfoRow>& rows) {
  using namespace salesinfo_fixture;
  // Only the shop's own columns take the prefix; the cross-border and GTIN keys are the same
  // wherever they appear.
  const std::string prefix = layout.today ? "et_title_" : "";
  struct Column {
    std::string key, heading;
    int style;
  };
  // The order here is the order of the cells in each row. The first six match the six texts that
  // start every data row below, and the seventh is the shop's own price.
  std::vector<Column> columns = {
      {prefix + "product_id", "Product ID", 1},     {prefix + "product_name", "Product Name", 2},
      {prefix + "variation_id", "Variation ID", 2}, {prefix + "variation_name", "Variation Name", 2},
      {prefix + "parent_sku", "Parent SKU", 3},     {prefix + "variation_sku", "SKU", 3},
      {prefix + "variation_price", "Price", 4}};
  // "MY" gives the key "ps_direct_listing_price.MY" and the heading "Price:MY". Style 4 marks it
  // as a price column, which also earns it the notes in the heading rows.
  for (const auto& m : layout.direct_markets) columns.push_back({"ps_direct_listing_price." + m, "Price:" + m, 4});
  if (layout.today) columns.push_back({"ps_gtin_code", "GTIN", 3});
  // Today's layout with two markets has 7 + 2 + 1 + 1 + 1 = 12 columns, the older one 7 + 2 + 1 =
  // 10.
  columns.push_back({prefix + "variation_stock", "Stock", 5});
  if (layout.today) columns.push_back({"et_title_reason", "Reason", 6});
  const size_t stock_col = columns.size() - (layout.today ? 2 : 1);

  Strings s;
  std::string data;
  // Leaves the row element open; the caller adds the cells and then the closing tag.
  auto row_open = [](int r, bool hidden, int height) {
    return "<row customHeight=\"true\" " + std::string(hidden ? "hidden=\"true\" " : "") + "ht=\"" +
           std::to_string(height) + "\" r=\"" + std::to_string(r) + "\">";
  };
  // Columns count from 0 here but from 1 in ColumnLetters, so column 0 in row 1 is A1.
  auto ref = [](size_t c, int r) { return xlsx::ColumnLetters(static_cast<int>(c) + 1) + std::to_string(r); };
  // Row 1: keys; row 2: the file's identity; then headings, required marks, notes, rules.
  data += row_open(1, true, 70);
  for (size_t c = 0; c < columns.size(); ++c) data += Cell(s, ref(c, 1), columns[c].style, columns[c].key);
  data += "</row>" + row_open(2, true, 70);
  // Fills the first five columns only, with the styles of those columns. The quotes in the last
  // text are escaped when the string table is written.
  const char* identity[] = {"sales_info", "0123456789abcdef0123456789abcdef", "0", "424242",
                            "{\"search_condition\":{}}"};
  for (size_t c = 0; c < 5; ++c) data += Cell(s, ref(c, 2), columns[c].style, identity[c]);
  data += "</row>" + row_open(3, false, 70);
  for (size_t c = 0; c < columns.size(); ++c) data += Cell(s, ref(c, 3), 7, columns[c].heading);
  data += "</row>";
  // Must agree with the frozen row count further down, or the pane would split in the wrong place.
  int heading_rows = layout.today ? 6 : 4;
  for (int r = 4; r <= heading_rows; ++r) {
    // In today's layout rows 4 and 5 are hidden and row 6 is visible. The older layout passes here
    // once, for a visible row 4.
    data += row_open(r, layout.today && r < 6, 70);
    for (size_t c = 0; c < columns.size(); ++c) {
      std::string text;
      // The rule goes in row 6 today and in row 4 in the older layout. "Required" appears only
      // today, in row 4, so the two texts never compete for one cell.
      if (r == heading_rows && columns[c].style == 4) text = layout.price_rule;
      if (r == 4 && layout.today && columns[c].style == 4) text = "Required";
      data += Cell(s, ref(c, r), 8, text);
    }
    data += "</row>";
  }
  // Data starts in row 7 today and in row 5 in the older layout.
  int r = heading_rows + 1;
  for (const auto& row : rows) {
    // Built in the same order as the columns: six texts, the prices, an empty GTIN, the stock,
    // then the reason. The GTIN and reason are left out in the older layout, just as their columns
    // are.
    std::vector<std::string> values = {row.product_id,     row.name,       row.variation_id,
                                       row.variation_name, row.parent_sku, row.variation_sku};
    for (const auto& p : row.prices) values.push_back(p);
    if (layout.today) values.push_back("");
    values.push_back(row.stock);
    if (layout.today) values.push_back(row.reason);
    data += row_open(r, false, 15);
    // Runs over the columns, not the values: missing values at the end become empty cells and
    // surplus ones are dropped.
    for (size_t c = 0; c < columns.size(); ++c)
      data += Cell(s, ref(c, r), columns[c].style, c < values.size() ? values[c] : "");
    data += "</row>";
    ++r;
  }
  (void)stock_col;
  std::string cols = "<cols>";
  // Writes the column settings from the last column to the first. The test comes before the
  // decrement, so with 10 columns c runs from 9 to 0 and the unsigned counter ends the loop
  // without wrapping inside it. Only the last column of today's layout, the reason, is hidden.
  for (size_t c = columns.size(); c-- > 0;) {
    std::string n = std::to_string(c + 1);
    cols += "<col customWidth=\"true\" " +
            std::string(c + 1 == columns.size() && layout.today ? "hidden=\"true\" " : "") + "max=\"" + n +
            "\" min=\"" + n + "\" style=\"" + std::to_string(columns[c].style) + "\" width=\"20\"></col>";
  }
  cols += "</cols>";
  // Freezes exactly the heading rows. The pane's top cell and the selection are one row lower, at
  // A7 or A5, where the data starts.
  std::string frozen = std::to_string(layout.today ? 6 : 4);
  std::string sheet =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><dimension "
      "ref=\"A1\"></dimension>"
      "<sheetViews><sheetView tabSelected=\"true\" workbookViewId=\"0\"><pane activePane=\"bottom_left\" "
      "state=\"frozen\" "
      "topLeftCell=\"A" +
      std::to_string(std::stoi(frozen) + 1) + "\" ySplit=\"" + frozen + "\"></pane><selection activeCell=\"A" +
      std::to_string(std::stoi(frozen) + 1) + "\" pane=\"bottomLeft\" sqref=\"A" +
      std::to_string(std::stoi(frozen) + 1) +
      "\"></selection></sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\"></sheetFormatPr>" + cols +
      "<sheetData>" + data +
      "</sheetData><sheetProtection sheet=\"true\" objects=\"false\" scenarios=\"false\" formatCells=\"false\" "
      "selectLockedCells=\"false\" selectUnlockedCells=\"false\"></sheetProtection></worksheet>";
  // The string table is written out here, after the last Cell call; taken any earlier, it would
  // lack texts that cells point to. The part names form a chain: the package relationships lead to
  // the workbook, whose sheet id rId1 leads through its own relationships to sheet1.xml. A renamed
  // part must also be changed in the content types and in the relationship that targets it.
  std::vector<xlsx::ZipEntry> entries = {
      {"xl/sharedStrings.xml", s.Part()},
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"></Default>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"></Default>"
       "<Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"></Override>"
       "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"></Override>"
       "<Override PartName=\"/xl/styles.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"></Override>"
       "<Override PartName=\"/xl/sharedStrings.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"></Override>"
       "</Types>"},
      {"xl/worksheets/sheet1.xml", sheet},
      {"xl/styles.xml", StylesPart()},
      {"xl/workbook.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
       "<sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"></sheet></sheets></workbook>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
       "Target=\"xl/workbook.xml\"></Relationship></Relationships>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
       "Target=\"worksheets/sheet1.xml\"></Relationship>"
       "<Relationship Id=\"rId2\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
       "Target=\"styles.xml\"></Relationship>"
       "<Relationship Id=\"rId3\" "
       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
       "Target=\"sharedStrings.xml\"></Relationship></Relationships>"},
  };
  return xlsx::WriteZip(entries);
}

}  // namespace marbek::testing
