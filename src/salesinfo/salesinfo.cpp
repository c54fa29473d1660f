/*
 * Reads a price and stock workbook into rows and writes it back with single cells changed. Opening
 * unzips the package, and Read parses the first sheet into a map of cell texts, from which it
 * finds the columns, the first product row and the rows. SetText and Clear only note an edit; the
 * map and rows() keep what was read. Saving splices the noted edits into the sheet's raw XML
 * instead of writing out the parsed tree, and puts new texts at the end of the shared strings.
 */
#include "salesinfo/salesinfo.h"

#include <re2/re2.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "util/error.h"
#include "util/files.h"
#include "util/text.h"
#include "xlsx/xlsx.h"
#include "xlsx/zip.h"

namespace marbek::salesinfo {

namespace {

constexpr std::string_view kDirectPrice = "ps_direct_listing_price.";

// A row-1 key without the "|…" suffix and the "et_title_" prefix of today's layout.
std::string PlainKey(std::string_view key) {
  // Without a bar, find gives npos and the whole key stays. The suffix goes first, then the nine
  // characters of the prefix: "et_title_product_id|x" and "product_id" both become "product_id".
  key = key.substr(0, key.find('|'));
  if (util::StartsWith(key, "et_title_")) key.remove_prefix(9);
  return std::string(util::TrimSpace(key));
}

// "G7" to column 7 and row 7; {0, 0} for anything else.
std::pair<int, int> Address(std::string_view ref) {
  size_t letters = 0;
  while (letters < ref.size() && ref[letters] >= 'A' && ref[letters] <= 'Z') ++letters;
  auto row = util::ParseInt(ref.substr(letters));
  int column = xlsx::ColumnNumber(ref.substr(0, letters));
  if (!row || *row <= 0 || *row > 1048576 || column == 0) return {0, 0};
  // Row first, so that maps keyed by this pair run through the sheet row by row: "B12" gives {12,
  // 2}.
  return {static_cast<int>(*row), column};
}

std::string XmlText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// The text of a shared string or an inline string: its plain text, or the runs of its rich text.
std::string StringItem(const pugi::xml_node& si) {
  // Rich text has no t child of its own, so its runs are joined: "Pri" and "ce" give "Price".
  // Phonetic readings sit in elements of another name and stay out.
  if (pugi::xml_node t = si.child("t")) return t.text().get();
  std::string text;
  for (pugi::xml_node r : si.children("r")) text += r.child("t").text().get();
  return text;
}

// The worksheet the workbook lists first, as a part name ("xl/worksheets/sheet1.xml").
std::string FirstSheetPart(const std::string& workbook, const std::string& rels) {
  pugi::xml_document wb, rl;
  if (!wb.load_string(workbook.c_str()) || !rl.load_string(rels.c_str())) return "";
  pugi::xml_node sheet = wb.child("workbook").child("sheets").child("sheet");
  std::string id = sheet.attribute("r:id").value();
  for (pugi::xml_node r : rl.child("Relationships").children("Relationship")) {
    if (id != r.attribute("Id").value()) continue;
    std::string target = r.attribute("Target").value();
    // Targets are relative to the workbook's folder unless a leading slash counts them from the
    // package root: "worksheets/sheet1.xml" and "/xl/worksheets/sheet1.xml" name the same part.
    return util::StartsWith(target, "/") ? target.substr(1) : "xl/" + target;
  }
  return "";
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The start tag of a cell without its type attribute, ready to take a new one.
std::string StartTagWithoutType(std::string_view tag) {
  // The space before t is part of the match, so that no attribute whose name merely ends in t is
  // hit. The r and s attributes stay, and with s the cell's style.
  static const RE2 kType(R"(\s+t="[^"]*")");
  std::string out(tag);
  RE2::GlobalReplace(&out, kType, "");
  return out;
}

}  // namespace

bool IsASIN(std::string_view sku) {
  static const RE2 kASIN(R"(B0[0-9A-Z]{8}|[0-9]{9}[0-9X])");
  return RE2::FullMatch(sku, kASIN);
}

Workbook Workbook::Open(const std::string& path) {
  std::string bytes;
  try {
    bytes = util::ReadFile(path, xlsx::kMaxPackageBytes);
  } catch (const std::exception& e) {
    throw Error(fmt::format("reading {}: {}", util::ShownPath(path), e.what()));
  }
  return OpenBytes(bytes, util::ShownPath(path));
}

Workbook Workbook::OpenBytes(std::string_view bytes, const std::string& name) {
  Workbook wb;
  try {
    for (auto& e : xlsx::ReadZip(bytes)) wb.entries_.push_back({std::move(e.name), std::move(e.data)});
  } catch (const std::exception& e) {
    throw Error(fmt::format("{}: not a workbook: {}", name, e.what()));
  }
  wb.Read(name);
  return wb;
}

void Workbook::Read(const std::string& name) {
  auto find = [&](std::string_view part) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].name == part) return i;
    }
    return SIZE_MAX;
  };
  size_t workbook = find("xl/workbook.xml"), rels = find("xl/_rels/workbook.xml.rels");
  if (workbook == SIZE_MAX || rels == SIZE_MAX) throw Error(name + ": not a workbook: no xl/workbook.xml");
  sheet_ = find(FirstSheetPart(entries_[workbook].data, entries_[rels].data));
  if (sheet_ == SIZE_MAX) throw Error(name + ": not a workbook: its first sheet is missing");
  strings_ = find("xl/sharedStrings.xml");
  if (strings_ != SIZE_MAX) {
    pugi::xml_document doc;
    if (!doc.load_buffer(entries_[strings_].data.data(), entries_[strings_].data.size()))
      throw Error(name + ": damaged shared strings");
    // A cell names its text by position, so empty items are kept too; dropping one would shift
    // those that follow.
    for (pugi::xml_node si : doc.child("sst").children("si")) shared_.push_back(StringItem(si));
  }
  pugi::xml_document doc;
  const std::string& sheet = entries_[sheet_].data;
  if (!doc.load_buffer(sheet.data(), sheet.size())) throw Error(name + ": damaged worksheet");
  for (pugi::xml_node row : doc.child("worksheet").child("sheetData").children("row")) {
    for (pugi::xml_node c : row.children("c")) {
      auto at = Address(c.attribute("r").value());
      if (at.first == 0) continue;
      std::string type = c.attribute("t").value();
      std::string text = type == "inlineStr" ? StringItem(c.child("is")) : c.child("v").text().get();
      if (type == "s") {
        size_t i = std::strtoul(text.c_str(), nullptr, 10);
        text = i < shared_.size() ? shared_[i] : "";
      }
      // Cells without text are kept as well: SetText accepts just the cells found here, so an
      // empty but styled cell can still be filled.
      cells_[at] = std::move(text);
    }
  }

  std::map<std::string, int> keys;
  bool prefixed = false;
  for (auto it = cells_.lower_bound({1, 0}); it != cells_.end() && it->first.first == 1; ++it) {
    prefixed = prefixed || util::StartsWith(it->second, "et_title_");
    std::string key = PlainKey(it->second);
    if (util::StartsWith(key, kDirectPrice)) {
      price_columns_.push_back({key.substr(kDirectPrice.size()), it->first.second, ""});
    } else if (!key.empty()) {
      keys.emplace(key, it->first.second);
    }
  }
  for (const char* required : {"product_id", "variation_id", "variation_price", "variation_stock"}) {
    if (!keys.count(required))
      throw Error(fmt::format("{}: not a Sales Info download (row 1 has no et_title_{} key)", name, required));
  }
  // The shop's own column goes in front wherever it stands in the sheet: VariationRatio reads its
  // rule from there, and each row's prices follow this order.
  price_columns_.insert(price_columns_.begin(), {"", keys["variation_price"], ""});
  stock_column_ = keys["variation_stock"];
  reason_column_ = keys.count("reason") ? keys["reason"] : 0;
  auto text = [&](int row, const char* key) -> std::string {
    auto k = keys.find(key);
    if (k == keys.end()) return "";
    auto c = cells_.find({row, k->second});
    return c == cells_.end() ? "" : c->second;
  };

  // Products start at the first row below the heading block whose product id is a number.
  first_row_ = prefixed ? 7 : 5;
  std::vector<int> numbers;
  for (const auto& [at, _] : cells_) {
    if (numbers.empty() || numbers.back() != at.first) numbers.push_back(at.first);
  }
  for (int n : numbers) {
    // A number in rows 1 and 2 is never taken for a product. When no row fits, the first row stays
    // at 7 or 5, as the keys' prefix decided.
    if (n >= 3 && AllDigits(text(n, "product_id"))) {
      first_row_ = n;
      break;
    }
  }
  for (auto& column : price_columns_) {
    // Needs first_row_ to be settled. The longest heading text that holds a digit becomes the
    // rule, the upper one on a tie; a plain caption such as "Price" is passed over.
    for (int n = 2; n < first_row_; ++n) {
      auto c = cells_.find({n, column.column});
      if (c != cells_.end() && c->second.size() > column.rule.size() &&
          c->second.find_first_of("0123456789") != std::string::npos)
        column.rule = c->second;
    }
  }
  for (int n : numbers) {
    if (n < first_row_ || text(n, "product_id").empty()) continue;
    Row r;
    r.number = n;
    r.product_id = text(n, "product_id");
    r.variation_id = text(n, "variation_id");
    r.parent_sku = text(n, "parent_sku");
    r.variation_sku = text(n, "variation_sku");
    for (const auto& column : price_columns_) {
      auto c = cells_.find({n, column.column});
      r.prices.push_back(c == cells_.end() ? "" : c->second);
    }
    r.stock = text(n, "variation_stock");
    r.reason = text(n, "reason");
    rows_.push_back(std::move(r));
  }
}

double Workbook::VariationRatio() const {
  // "…the dearest divided by the cheapest: 7" or "…may not exceed 5.00."
  static const RE2 kLast(R"((\d+(?:\.\d+)?)\D*$)");
  std::string number;
  // The pattern is tied to the end of the text, so it takes the last number: "from 2 to 7" gives
  // 7.
  if (!RE2::PartialMatch(price_columns_.front().rule, kLast, &number)) return 0;
  double ratio = std::strtod(number.c_str(), nullptr);
  // A last number such as 50000 counts as no ratio stated; 1.5 and 100 themselves pass.
  return ratio >= 1.5 && ratio <= 100 ? ratio : 0;
}

void Workbook::SetText(int row, int column, std::string_view text) {
  if (!cells_.count({row, column}))
    throw Error(fmt::format("the sheet has no cell {}", xlsx::CellName(xlsx::ColumnLetters(column), row)));
  edits_[{row, column}] = {true, std::string(text)};
}

void Workbook::Clear(int row, int column) {
  // Unlike SetText, this passes over a cell that the sheet lacks without an error, as there is
  // nothing to empty.
  if (cells_.count({row, column})) edits_[{row, column}] = {false, ""};
}

// The sheet with each edited cell rewritten in place; `added` gets the texts that the shared
// strings do not hold yet, whose indexes follow the existing ones.
std::string Workbook::EditedSheet(std::vector<std::string>* added) const {
  const std::string& sheet = entries_[sheet_].data;
  std::map<std::string, size_t> index;
  if (strings_ != SIZE_MAX && !edits_.empty()) {
    // Runs backwards so that the lowest index is written last and wins when a text occurs twice:
    // for "a", "b", "a" the index of "a" is 0.
    for (size_t i = shared_.size(); i-- > 0;) index[shared_[i]] = i;
  }
  std::string out;
  out.reserve(sheet.size() + edits_.size() * 16);
  size_t done = 0;
  size_t pos = sheet.find("<sheetData");
  size_t left = edits_.size();
  while (left > 0 && pos != std::string::npos) {
    pos = sheet.find("<c", pos + 1);
    if (pos == std::string::npos) break;
    // The two characters searched for also open longer element names such as
    // conditionalFormatting, so the next one must end the name.
    char next = pos + 2 < sheet.size() ? sheet[pos + 2] : '\0';
    if (next != ' ' && next != '>' && next != '/' && next != '\t' && next != '\n' && next != '\r') continue;
    size_t tag_end = sheet.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string_view tag(sheet.data() + pos, tag_end - pos + 1);
    size_t at = tag.find(" r=\"");
    if (at == std::string_view::npos) continue;
    std::string_view ref = tag.substr(at + 4);
    auto edit = edits_.find(Address(ref.substr(0, ref.find('"'))));
    if (edit == edits_.end()) continue;
    bool closed = tag.size() >= 2 && tag[tag.size() - 2] == '/';
    size_t end = closed ? tag_end + 1 : sheet.find("</c>", tag_end);
    if (end == std::string::npos) break;
    if (!closed) end += 4;
    std::string start = StartTagWithoutType(tag.substr(0, tag.size() - (closed ? 2 : 1)));
    std::string cell;
    if (!edit->second.first) {
      cell = start + "></c>";
    } else if (strings_ != SIZE_MAX) {
      const std::string& text = edit->second.second;
      auto it = index.find(text);
      if (it == index.end()) {
        // New texts are numbered on from the existing ones: with 40 shared strings the first gets
        // 40 and the second 41. Each also enters the index, so a text used by several cells is
        // added once.
        it = index.emplace(text, shared_.size() + added->size()).first;
        added->push_back(text);
      }
      cell = fmt::format("{} t=\"s\"><v>{}</v></c>", start, it->second);
    } else {
      cell = fmt::format("{} t=\"inlineStr\"><is><t>{}</t></is></c>", start, XmlText(edit->second.second));
    }
    out.append(sheet, done, pos - done);
    out += cell;
    done = end;
    // The loop searches from pos + 1, so stepping back one lets it find a cell that begins right
    // at `end`.
    pos = end - 1;
    --left;
  }
  out.append(sheet, done, std::string::npos);
  return out;
}

// The shared strings with `added` after the existing ones and their counts raised to match.
std::string Workbook::EditedStrings(const std::vector<std::string>& added) const {
  const std::string& sst = entries_[strings_].data;
  size_t close = sst.rfind("</sst>");
  size_t open = sst.find("<sst");
  if (added.empty() || close == std::string::npos || open == std::string::npos) return sst;
  size_t open_end = sst.find('>', open);
  std::string head = sst.substr(0, open_end);
  // Either count may be absent and is then left out. Two added texts turn 40 into 42. As `head`
  // stops before the end of the opening tag, no text of an item can match.
  for (const char* name : {" count=\"", " uniqueCount=\""}) {
    size_t at = head.find(name);
    if (at == std::string::npos) continue;
    at += std::string_view(name).size();
    size_t end = head.find('"', at);
    auto n = util::ParseInt(std::string_view(head).substr(at, end - at));
    if (n) head.replace(at, end - at, std::to_string(*n + static_cast<int64_t>(added.size())));
  }
  // Appending behind the last item keeps the indexes in untouched cells valid and matches the
  // numbers that EditedSheet gave out.
  std::string out = head + sst.substr(open_end, close - open_end);
  for (const auto& text : added) out += "<si><t>" + XmlText(text) + "</t></si>";
  return out + sst.substr(close);
}

std::string Workbook::SaveBytes() const {
  std::vector<std::string> added;
  // Must run before EditedStrings, since it fills `added`. Neither changes the workbook, so it can
  // be edited further and saved again.
  std::string sheet = EditedSheet(&added);
  std::vector<xlsx::ZipEntry> out;
  for (size_t i = 0; i < entries_.size(); ++i) {
    std::string data = i == sheet_ ? sheet : i == strings_ ? EditedStrings(added) : entries_[i].data;
    out.push_back({entries_[i].name, std::move(data)});
  }
  return xlsx::WriteZip(out);
}

void Workbook::Save(const std::string& path) const { util::WriteFile(path, SaveBytes(), 0666); }

}  // namespace marbek::salesinfo
