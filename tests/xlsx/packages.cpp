/*
 * Builds workbook packages in memory, as byte strings that a test can open or damage further. They
 * start either from a small workbook written by the Workbook class or from an embedded template.
 * The layout templates go from column list to grid of texts to sheet XML, and EditPackage then
 * puts that XML in place of the small workbook's sheet part. TemplateWithZeros instead writes its
 * zip directly with libarchive, in pieces, because its extra part may be huge. Nothing is shared
 * between calls, and failures are thrown as exceptions.
 */
#include "xlsx/packages.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "assets/embedded.h"
#include "xlsx/xlsx.h"
#include "xlsx/zip.h"

namespace marbek::testing {

std::string SmallTemplate() {
  xlsx::Workbook wb = xlsx::Workbook::New();
  wb.RenameSheet("Sheet1", "Template");
  wb.SetText("Template", "A2", "basic");
  return wb.SaveBytes();
}

namespace {

// Parses the embedded bytes anew on each call, so edits to the result never reach the built-in
// template. A name that is not embedded throws.
xlsx::Workbook OpenBuiltin(const std::string& name) {
  auto bytes = assets::FindEmbedded("assets/templates/" + name);
  if (!bytes) throw std::runtime_error("no built-in " + name);
  return xlsx::Workbook::OpenBytes(*bytes);
}

}  // namespace

std::string BuiltinTemplateWith(const std::string& name, const std::map<std::string, std::string>& cells) {
  xlsx::Workbook wb = OpenBuiltin(name);
  for (const auto& [cell, text] : cells) wb.SetText("Template", cell, text);
  return wb.SaveBytes();
}

// Moves texts only, and only in rows 1 to 6; styles, column widths and product rows stay where
// they are.
std::string BuiltinTemplateWithColumnAtD(const std::string& name) {
  xlsx::Workbook wb = OpenBuiltin(name);
  const int d = xlsx::ColumnNumber("D");
  for (int row = 1; row <= 6; ++row) {
    std::vector<std::string> texts = wb.RowTexts("Template", row);
    // Goes from right to left so that no text is overwritten before it has moved. With five texts,
    // A to E, column 5 is copied to F first and column 4 to E next; D is then free. texts[0] is
    // column A, hence the minus 1. A row that ends before D is left alone.
    for (int col = static_cast<int>(texts.size()); col >= d; --col) {
      wb.SetText("Template", xlsx::CellName(xlsx::ColumnLetters(col + 1), row), texts[static_cast<size_t>(col) - 1]);
    }
  }
  // D2 is set to an empty text on purpose: the loop copies the old D2 to E2 but does not clear it.
  const std::pair<const char*, const char*> new_column[] = {
      {"D1", "ps_product_video|0|3"}, {"D2", ""}, {"D3", "Product Video"},
      {"D4", "Optional"}, {"D5", "Address of a product video."}, {"D6", "URL"}};
  for (const auto& [cell, text] : new_column) wb.SetText("Template", cell, text);
  return wb.SaveBytes();
}

namespace {

// The character check keeps out forms that strtod takes but a cell should hold as text, such as
// "1e5", "0x10", "inf" or a leading space. The end check keeps out texts that are a number only at
// the start: "9.90" passes, "1-2" stops after the 1 and fails.
bool IsNumber(const std::string& text) {
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  bool digits = text.find_first_not_of("0123456789.-") == std::string::npos;
  return !text.empty() && digits && end == text.c_str() + text.size();
}

// Quotes are left as they are, so the result fits between tags but not inside an attribute value.
std::string EscapeXml(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  return out;
}

// The basic template's columns: key, heading, mandatory or not, help text.
struct FixtureColumn {
  std::string key;
  std::string heading;
};

std::vector<FixtureColumn> BasicColumns(bool flagged, bool gtin) {
  auto key = [&](const std::string& name, const char* flags) { return flagged ? name + flags : name; };
  std::vector<FixtureColumn> columns = {
      {key("ps_category", "|0|0"), "Category"},
      {key("ps_product_name", "|1|0"), "Product Name"},
      {key("ps_product_description", "|1|0"), "Product Description"},
      {key("ps_sku_parent_short", "|0|0"), "Parent SKU"},
      {key("ps_price", "|1|1"), "Price"},
      {key("ps_stock", "|0|1"), "Stock"},
      {key("ps_sku_short", "|0|0"), "SKU"},
  };
  if (gtin) columns.push_back({key("ps_gtin_code", "|0|0"), "GTIN"});
  columns.push_back({key("ps_item_cover_image", "|1|3"), "Cover image"});
  for (int i = 1; i <= 8; ++i) {
    std::string n = std::to_string(i);
    columns.push_back({key("ps_item_image_" + n, "|0|3"), "Item Image " + n});
  }
  columns.push_back({key("ps_weight", "|1|1"), "Weight"});
  columns.push_back({flagged ? "channel_id.18045|0|0" : "channel_id_18045", "Doorstep Delivery (Overseas)"});
  if (flagged) columns.push_back({"ps_new_feature|0|0", "New Feature"});
  return columns;
}

// The heading rows below the keys: identity, names, mandatory or not, rules, and in 2026 a row
// of examples.
std::map<int, std::map<int, std::string>> Headings(const std::vector<FixtureColumn>& columns, int rows,
                                                   const std::string& weight_rule) {
  // Indexed by row, then column, both counted from 1. The maps keep rows and columns sorted, and
  // SheetXml relies on that to write the cells in sheet order.
  std::map<int, std::map<int, std::string>> grid;
  grid[2][1] = "basic";
  grid[2][2] = "5a1e0c4d9b8f7e6d5c4b3a2918273645";
  for (size_t i = 0; i < columns.size(); ++i) {
    int col = static_cast<int>(i) + 1;
    grid[1][col] = columns[i].key;
    grid[3][col] = columns[i].heading;
    grid[4][col] = i < 3 ? "Mandatory" : "Optional";
    grid[5][col] = columns[i].heading == "Weight" ? weight_rule : "Rules for " + columns[i].heading + ".";
    if (rows == 6) grid[6][col] = "Example";
  }
  return grid;
}

// Needs at least one row and at least one cell in each row, since it looks at the last element of
// both maps. Headings meets this by filling rows 1 to 5.
std::string SheetXml(const std::map<int, std::map<int, std::string>>& grid, const std::string& views) {
  std::string xml =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";
  int last_col = 1;
  for (const auto& [row, cells] : grid) last_col = std::max(last_col, cells.rbegin()->first);
  xml += "<dimension ref=\"A1:" + xlsx::CellName(xlsx::ColumnLetters(last_col), grid.rbegin()->first) + "\"/>";
  xml += views + "<sheetData>";
  for (const auto& [row, cells] : grid) {
    xml += "<row r=\"" + std::to_string(row) + "\">";
    for (const auto& [col, text] : cells) {
      std::string ref = xlsx::CellName(xlsx::ColumnLetters(col), row);
      // A cell without a type attribute is a number. Texts are written inline, so the package
      // needs no shared strings part.
      if (IsNumber(text)) {
        xml += "<c r=\"" + ref + "\"><v>" + text + "</v></c>";
      } else {
        xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + EscapeXml(text) + "</t></is></c>";
      }
    }
    xml += "</row>";
  }
  return xml + "</sheetData></worksheet>";
}

// `cells` is applied after the headings and therefore can replace them as well as add products.
std::string LayoutTemplate(bool is2026, const std::string& weight_rule,
                           const std::map<std::string, std::string>& cells) {
  auto grid = Headings(BasicColumns(is2026, is2026), is2026 ? 6 : 5, weight_rule);
  for (const auto& [ref, text] : cells) {
    size_t digits = ref.find_first_of("0123456789");
    // "E6" is split at its first digit: "E" gives column 5 and "6" gives row 6, so the text lands
    // in grid[6][5].
    grid[std::stoi(ref.substr(digits))][xlsx::ColumnNumber(ref.substr(0, digits))] = text;
  }
  std::string views;
  if (is2026) views = std::string(R"(<sheetViews><sheetView tabSelected="1" workbookViewId="0">)") + kPane2026 +
                      "</sheetView></sheetViews>";
  return EditPackage(SmallTemplate(), {{"xl/worksheets/sheet1.xml", SheetXml(grid, views)}});
}

}  // namespace

// Has external linkage because the header declares it extern; a constant at namespace scope would
// otherwise be private to this source file.
const char* const kPane2026 = R"(<pane ySplit="6" topLeftCell="A7" activePane="bottom_left" state="frozen"/>)";

std::string Template2023(const std::string& weight_rule, const std::map<std::string, std::string>& cells) {
  return LayoutTemplate(false, weight_rule, cells);
}

std::string Template2026(const std::string& weight_rule, const std::map<std::string, std::string>& cells) {
  return LayoutTemplate(true, weight_rule, cells);
}

// Parts that are kept or replaced stay in their old position, and new ones follow at the end in
// name order. Each edit is struck off `left` once used, so what remains names parts the package
// lacks. Removing a part that is not there does nothing.
std::string EditPackage(std::string_view package, const std::map<std::string, std::optional<std::string>>& edits) {
  std::vector<xlsx::ZipEntry> out;
  auto left = edits;
  for (auto& e : xlsx::ReadZip(package)) {
    auto it = left.find(e.name);
    if (it == left.end()) {
      out.push_back(std::move(e));
      continue;
    }
    if (it->second) out.push_back({e.name, *it->second});
    left.erase(it);
  }
  for (const auto& [name, data] : left) {
    if (data) out.push_back({name, *data});
  }
  return xlsx::WriteZip(out);
}

namespace {

// libarchive expects the number of bytes taken; a smaller number would make it offer the rest
// again.
la_ssize_t Append(archive*, void* client, const void* buf, size_t n) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

// libarchive's warnings are negative too, so they also count as failures.
void Check(archive* a, int rc) {
  if (rc < ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
}

}  // namespace

std::string TemplateWithZeros(size_t size) {
  // Declared before the archive so that it outlives it: freeing an archive that is still open can
  // write to this string.
  std::string out;
  std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  Check(a.get(), archive_write_set_format_zip(a.get()));
  Check(a.get(), archive_write_open2(a.get(), &out, nullptr, Append, nullptr, nullptr));
  auto header = [&](const std::string& name, size_t bytes) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(bytes));
    Check(a.get(), archive_write_header(a.get(), e.get()));
  };
  for (const auto& e : xlsx::ReadZip(SmallTemplate())) {
    header(e.name, e.data.size());
    archive_write_data(a.get(), e.data.data(), e.data.size());
  }
  header("xl/media/zeros.bin", size);
  const std::string zeros(1 << 20, '\0');
  // The same 1 MiB buffer is written again and again, and the last piece is cut to fit: a size of
  // 2.5 MiB gives pieces of 1, 1 and 0.5 MiB.
  for (size_t done = 0; done < size; done += zeros.size()) {
    archive_write_data(a.get(), zeros.data(), std::min(zeros.size(), size - done));
  }
  // Closing writes the zip's central directory, so `out` is no complete package before this.
  Check(a.get(), archive_write_close(a.get()));
  return out;
}

}  // namespace marbek::testing
