#include "xlsx/xlsx.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <iterator>
#include <map>
#include <optional>
#include <tuple>

#include "util/error.h"
#include "util/files.h"
#include "util/text.h"
#include "xlsx/zip.h"

namespace marbek::xlsx {

namespace {

constexpr int kMaxColumn = 16384;   // XFD
constexpr int kMaxRow = 1048576;
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata;

constexpr std::string_view kRelOfficeDocument = "/officeDocument";
constexpr std::string_view kRelStyles = "/styles";
constexpr std::string_view kRelSharedStrings = "/sharedStrings";

struct Address {
  int col = 0;
  int row = 0;
};

void AppendCellText(std::string* out, std::string_view text, bool xml);

// Spreadsheet programs may drop white space at either end of a text unless its element says to
// keep it. Like Excel, we say so only where it matters: a text that begins or ends with anything
// but a visible ASCII character.
bool NeedsPreserve(std::string_view text) {
  auto visible = [](char c) { return c > 0x20 && c < 0x7f; };
  return !text.empty() && !(visible(text.front()) && visible(text.back()));
}

// "AZ7" into column and row; nothing for a text that is no cell address.
std::optional<Address> ParseAddress(std::string_view cell) {
  size_t i = 0;
  while (i < cell.size() && i < 3 && std::isupper(static_cast<unsigned char>(cell[i]))) ++i;
  int col = ColumnNumber(cell.substr(0, i));
  if (col == 0 || i == cell.size() || !std::isdigit(static_cast<unsigned char>(cell[i]))) return std::nullopt;
  auto row = util::ParseInt(cell.substr(i));
  if (!row || *row < 1 || *row > kMaxRow) {
    return std::nullopt;
  }
  return Address{col, static_cast<int>(*row)};
}

Address MustParseAddress(std::string_view cell) {
  auto a = ParseAddress(cell);
  if (!a) throw Error(fmt::format("invalid cell address \"{}\"", cell));
  return *a;
}

// The column of a cell reference ("AZ7" gives 52), 0 when it has none.
int ColumnOfRef(std::string_view ref) {
  size_t i = 0;
  while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) ++i;
  return ColumnNumber(ref.substr(0, i));
}

// Parts may write the spreadsheet namespace with a prefix ("<x:row>"), which spreadsheet
// programs read like the plain form. So elements are found by their local name, and a new
// element takes the prefix of its parent.
std::string_view LocalName(pugi::xml_node n) {
  std::string_view name = n.name();
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first element from `n` on (n included) with that local name.
pugi::xml_node FirstNamed(pugi::xml_node n, std::string_view local) {
  while (n && (n.type() != pugi::node_element || LocalName(n) != local)) n = n.next_sibling();
  return n;
}

pugi::xml_node Child(pugi::xml_node parent, std::string_view local) { return FirstNamed(parent.first_child(), local); }
pugi::xml_node Next(pugi::xml_node n, std::string_view local) { return FirstNamed(n.next_sibling(), local); }

std::string NameUnder(pugi::xml_node parent, std::string_view local) {
  std::string_view name = parent.name();
  size_t colon = name.find(':');
  std::string prefixed(colon == std::string_view::npos ? "" : name.substr(0, colon + 1));
  return prefixed.append(local);
}

pugi::xml_node AppendChild(pugi::xml_node parent, std::string_view local) {
  return parent.append_child(NameUnder(parent, local).c_str());
}

// The relationship id of a <sheet>, whatever prefix the relationships namespace has ("r:id").
pugi::xml_attribute RelId(pugi::xml_node sheet) {
  for (pugi::xml_attribute a : sheet.attributes()) {
    std::string_view name = a.name();
    size_t colon = name.find(':');
    if (colon != std::string_view::npos && name.substr(colon + 1) == "id") return a;
  }
  return {};
}

// The first <sheet> of a workbook part.
pugi::xml_node SheetList(const pugi::xml_document& wb) { return Child(Child(Child(wb, "workbook"), "sheets"), "sheet"); }

// The text of a string item (<si> or <is>): its <t>, or the <t> of its runs in order. Phonetic
// readings (<rPh>) are not part of the text.
std::string RichText(pugi::xml_node item) {
  std::string text = Child(item, "t").text().get();
  for (pugi::xml_node r = Child(item, "r"); r; r = Next(r, "r")) text += Child(r, "t").text().get();
  return UnescapeCellText(text);
}

std::string CellText(pugi::xml_node c, const std::vector<std::string>& shared) {
  std::string_view type = c.attribute("t").value();
  if (type == "inlineStr") return RichText(Child(c, "is"));
  std::string value = Child(c, "v").text().get();
  if (type != "s") return value;
  std::optional<int64_t> i = util::ParseInt(value);
  return i && *i >= 0 && static_cast<size_t>(*i) < shared.size() ? shared[static_cast<size_t>(*i)] : "";
}

// pugixml writes a carriage return in text as it stands, and every XML reader turns a bare one
// into a line feed. Parsing normalised line ends, so each carriage return left in a document is
// a character of text (from "&#13;" or from a cell we set) and is written back as a reference.
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override {
    std::string_view chunk(static_cast<const char*>(data), size);
    for (size_t cr; (cr = chunk.find('\r')) != std::string_view::npos; chunk.remove_prefix(cr + 1)) {
      out.append(chunk.substr(0, cr)).append("&#13;");
    }
    out.append(chunk);
  }
};

std::string Serialize(const pugi::xml_document& doc) {
  StringWriter w;
  doc.save(w, "", pugi::format_raw, pugi::encoding_utf8);
  return std::move(w.out);
}

void Parse(pugi::xml_document* doc, const std::string& data, const std::string& part) {
  pugi::xml_parse_result r = doc->load_buffer(data.data(), data.size(), kParseFlags, pugi::encoding_utf8);
  if (!r) throw Error(fmt::format("parsing {}: {}", part, r.description()));
}

// The folder of a part name: only '/' separates inside a package, on every system.
std::string PartDir(std::string_view part) {
  size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? "." : util::JoinPath("", part.substr(0, slash + 1));
}

// Part names are relative to the package root, without a leading slash.
std::string ResolveTarget(std::string_view source_part, std::string_view target) {
  if (util::StartsWith(target, "/")) return util::JoinPath("", target.substr(1));
  std::string dir = PartDir(source_part);
  return dir == "." ? util::JoinPath("", target) : util::JoinPath(dir, target);
}

std::string RelsPartOf(std::string_view part) {
  std::string dir = PartDir(part);
  std::string base(part.substr(part.rfind('/') == std::string_view::npos ? 0 : part.rfind('/') + 1));
  return (dir == "." ? std::string("_rels/") : dir + "/_rels/") + base + ".rels";
}

void SetCount(pugi::xml_node parent, std::string_view child) {
  size_t n = 0;
  for (pugi::xml_node c = Child(parent, child); c; c = Next(c, child)) ++n;
  parent.attribute("count") ? parent.attribute("count").set_value(n) : parent.append_attribute("count").set_value(n);
}

pugi::xml_attribute Attr(pugi::xml_node node, const char* name) {
  pugi::xml_attribute a = node.attribute(name);
  return a ? a : node.append_attribute(name);
}

// Sheet-name rules of the spreadsheet programs: 1 to 31 characters, none of []:*?/\.
bool ValidSheetName(std::string_view name) {
  size_t runes = 0;
  for (size_t i = 0, len = 0; i < name.size(); i += len, ++runes) util::DecodeRune(name, i, &len);
  return runes >= 1 && runes <= 31 && name.find_first_of("[]:*?/\\") == std::string_view::npos &&
         name.front() != '\'' && name.back() != '\'';
}

// Children of <worksheet> that come before <cols> in the schema's order.
bool PrecedesCols(std::string_view name) {
  return name == "sheetPr" || name == "dimension" || name == "sheetViews" || name == "sheetFormatPr";
}

std::string FormatWidth(double width) {
  std::string s = fmt::format("{:.6f}", width);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// The rows of a worksheet's <sheetData> as the part holds them: each row's number and its
// bytes. A template can hold hundreds of megabytes of rows that no edit touches (formatted
// empty rows pack small); found by reading the markup as text, they are parsed one at a time
// when read and written back as they stand, instead of becoming a tree many times their size.
struct SheetRows {
  size_t begin = 0;  // sheetData's content, between its tags; both 0 for <sheetData/>
  size_t end = 0;
  std::vector<std::pair<int, std::string_view>> rows;
};

enum class Markup { kStart, kEnd, kEmpty, kOther };

// Offset just past the markup that begins with '<' at i; npos when it does not end.
size_t SkipMarkup(std::string_view s, size_t i, Markup* kind) {
  *kind = Markup::kOther;
  auto past = [&](std::string_view open, std::string_view close) {
    size_t at = s.find(close, i + open.size());
    return at == std::string_view::npos ? at : at + close.size();
  };
  if (s.compare(i, 4, "<!--") == 0) return past("<!--", "-->");
  if (s.compare(i, 9, "<![CDATA[") == 0) return past("<![CDATA[", "]]>");
  if (s.compare(i, 2, "<?") == 0) return past("<?", "?>");
  if (s.compare(i, 2, "<!") == 0) {  // a declaration, whose internal subset may hold '>'
    int depth = 0;
    for (size_t j = i + 2; j < s.size(); ++j) {
      if (s[j] == '[') ++depth;
      if (s[j] == ']') --depth;
      if (s[j] == '>' && depth <= 0) return j + 1;
    }
    return std::string_view::npos;
  }
  char quote = 0;
  for (size_t j = i + 1; j < s.size(); ++j) {
    char c = s[j];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      *kind = s[i + 1] == '/' ? Markup::kEnd : s[j - 1] == '/' ? Markup::kEmpty : Markup::kStart;
      return j + 1;
    }
  }
  return std::string_view::npos;
}

// The local name of a start tag's element ("<x:row r=..." gives "row").
std::string_view TagLocalName(std::string_view tag) {
  std::string_view name = tag.substr(1, tag.find_first_of(" \t\r\n/>", 1) - 1);
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The value of an attribute of a start tag, as written; nothing when the tag has none.
std::optional<std::string_view> TagAttribute(std::string_view tag, std::string_view name) {
  constexpr std::string_view kSpace = " \t\r\n";
  for (size_t i = tag.find_first_of(kSpace); i != std::string_view::npos;) {
    i = tag.find_first_not_of(kSpace, i);
    size_t eq = i == std::string_view::npos ? i : tag.find('=', i);
    size_t open = eq == std::string_view::npos ? eq : tag.find_first_of("\"'", eq);
    size_t close = open == std::string_view::npos ? open : tag.find(tag[open], open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    if (util::TrimSpace(tag.substr(i, eq - i)) == name) return tag.substr(open + 1, close - open - 1);
    i = close + 1;
  }
  return std::nullopt;
}

// A row without a number follows the one before it. Rows must stand in ascending order within
// the sheet's limits: anything else is a damaged sheet, which editing would only make worse.
int NextRowNumber(std::optional<std::string_view> given, int prev, const std::string& part) {
  if (given && given->empty()) given.reset();
  std::optional<int64_t> n = given ? util::ParseInt(*given) : std::optional<int64_t>(prev + 1);
  if (!n || *n <= prev || *n > kMaxRow) {
    throw Error(fmt::format("parsing {}: row number {} out of order or range", part,
                            given ? std::string(*given) : std::to_string(prev + 1)));
  }
  return static_cast<int>(*n);
}

// The rows of the worksheet; nothing when its markup is not as expected (no sheetData, a
// construct that does not end), which parsing the whole part then reports.
std::optional<SheetRows> ScanSheetRows(std::string_view xml, const std::string& part) {
  SheetRows found;
  int depth = 0;
  int prev = 0;
  bool in_data = false;
  size_t row_at = std::string_view::npos;
  for (size_t i = xml.find('<'); i != std::string_view::npos; i = xml.find('<', i)) {
    Markup kind;
    size_t end = SkipMarkup(xml, i, &kind);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view tag = xml.substr(i, end - i);
    if (kind == Markup::kStart || kind == Markup::kEmpty) {
      if (!in_data && depth == 1 && TagLocalName(tag) == "sheetData") {
        if (kind == Markup::kEmpty) return found;
        in_data = true;
        found.begin = end;
      } else if (in_data && depth == 2 && TagLocalName(tag) == "row") {
        prev = NextRowNumber(TagAttribute(tag, "r"), prev, part);
        row_at = i;
      }
      if (kind == Markup::kStart) ++depth;
    } else if (kind == Markup::kEnd) {
      --depth;
      if (in_data && depth == 1) {
        found.end = i;
        return found;
      }
    }
    if (row_at != std::string_view::npos && depth == 2) {
      found.rows.emplace_back(prev, xml.substr(row_at, end - row_at));
      row_at = std::string_view::npos;
    }
    i = end;
  }
  return std::nullopt;
}

// Parses the rows, a megabyte at a time, so that a damaged row shows when the sheet is opened
// rather than in the file written.
void CheckRows(const std::vector<std::pair<int, std::string_view>>& rows, const std::string& part) {
  constexpr size_t kChunk = size_t{1} << 20;
  pugi::xml_document scratch;
  for (size_t first = 0; first < rows.size();) {
    const char* begin = rows[first].second.data();
    auto end_of = [&](size_t k) { return rows[k].second.data() + rows[k].second.size(); };
    size_t last = first;
    while (last + 1 < rows.size() && static_cast<size_t>(end_of(last + 1) - begin) <= kChunk) ++last;
    pugi::xml_parse_result r = scratch.load_buffer(begin, static_cast<size_t>(end_of(last) - begin),
                                                   kParseFlags | pugi::parse_fragment, pugi::encoding_utf8);
    if (!r) throw Error(fmt::format("parsing {}: {}", part, r.description()));
    size_t parsed = 0;
    for (pugi::xml_node n = Child(scratch, "row"); n; n = Next(n, "row")) ++parsed;
    if (parsed != last - first + 1) throw Error(fmt::format("parsing {}: damaged row {}", part, rows[first].first));
    first = last + 1;
  }
}

// One worksheet opened for editing, with an index of its rows.
class Sheet {
 public:
  // The part's text must outlive the sheet: rows that no edit touches are written from it.
  Sheet(const std::string& part, const std::string& data) : part_(part) {
    std::optional<SheetRows> scan = ScanSheetRows(data, part);
    bool rows_apart = scan && scan->end > scan->begin;  // the tree is parsed without the rows
    if (rows_apart) {
      CheckRows(scan->rows, part);
      std::string skeleton = data.substr(0, scan->begin);
      skeleton.append(data, scan->end);
      Parse(&doc_, skeleton, part);
    } else {
      Parse(&doc_, data, part);
    }
    root_ = Child(doc_, "worksheet");
    data_ = Child(root_, "sheetData");
    if (!root_ || !data_) throw Error(fmt::format("parsing {}: no sheet data", part));
    tags_ = Tags(NameUnder(data_, ""));
    edited_ = rows_doc_.append_child(data_.name());
    if (rows_apart) {
      raw_.insert(scan->rows.begin(), scan->rows.end());
    } else {
      // Markup the scan did not follow, yet parsed: its rows join the edited ones.
      for (pugi::xml_node r = Child(data_, "row"); r; r = Next(r, "row")) edited_.append_copy(r);
      while (data_.first_child()) data_.remove_child(data_.first_child());
      IndexRows();
    }
  }

  void SetText(Address a, std::string_view text) {
    if (Appends(a.row)) {
      PendingCell& c = OpenCell(a.col);
      c.kind = PendingCell::kText;
      c.preserve = NeedsPreserve(text);
      c.at = open_values_.size();
      AppendCellText(&open_values_, text, true);
      c.len = open_values_.size() - c.at;
      return;
    }
    pugi::xml_node c = Cell(a);
    c.remove_children();
    c.remove_attribute("t");
    Attr(c, "t").set_value("inlineStr");
    pugi::xml_node t = AppendChild(AppendChild(c, "is"), "t");
    if (NeedsPreserve(text)) t.append_attribute("xml:space").set_value("preserve");
    t.text().set(EscapeCellText(text).c_str());
  }

  void SetInt(Address a, int64_t value) {
    if (Appends(a.row)) {
      PendingCell& c = OpenCell(a.col);
      c.kind = PendingCell::kNumber;
      c.at = open_values_.size();
      fmt::format_to(std::back_inserter(open_values_), "{}", value);
      c.len = open_values_.size() - c.at;
      return;
    }
    pugi::xml_node c = Cell(a);
    c.remove_children();
    c.remove_attribute("t");
    AppendChild(c, "v").text().set(static_cast<long long>(value));
  }

  void SetStyle(Address a, int style) {
    if (Appends(a.row)) {
      OpenCell(a.col).style = style;
      return;
    }
    Attr(Cell(a), "s").set_value(style);
  }

  // The cells of row n with their column numbers; none when the sheet has no such row. A cell
  // without a reference follows the one before it. The cells of a row that no edit touched are
  // valid until the next call.
  std::vector<std::pair<int, pugi::xml_node>> RowCells(int n) {
    Spill();
    std::vector<std::pair<int, pugi::xml_node>> cells;
    pugi::xml_node row;
    if (auto it = rows_.find(n); it != rows_.end()) row = it->second;
    if (auto it = raw_.find(n); it != raw_.end()) row = ParseRaw(it->second);
    int col = 0;
    for (pugi::xml_node c = Child(row, "c"); c; c = Next(c, "c")) {
      int given = ColumnOfRef(c.attribute("r").value());
      col = given == 0 ? col + 1 : given;
      cells.emplace_back(col, c);
    }
    return cells;
  }

  std::vector<int> RowNumbers() {
    Spill();
    std::vector<int> numbers;
    numbers.reserve(rows_.size() + raw_.size());
    for (const auto& r : rows_) numbers.push_back(r.first);
    for (const auto& r : raw_) numbers.push_back(r.first);
    std::inplace_merge(numbers.begin(), numbers.begin() + static_cast<long>(rows_.size()), numbers.end());
    return numbers;
  }

  // Removes the rows from n on; <dimension> ends before them.
  void DropRowsFrom(int n) {
    Spill();
    for (auto it = rows_.lower_bound(n); it != rows_.end(); it = rows_.erase(it)) edited_.remove_child(it->second);
    raw_.erase(raw_.lower_bound(n), raw_.end());
    pugi::xml_node dim = Child(root_, "dimension");
    std::string ref = dim.attribute("ref").value();
    size_t colon = ref.find(':');
    if (!dim || colon == std::string::npos) return;
    auto first = ParseAddress(ref.substr(0, colon));
    auto last = ParseAddress(ref.substr(colon + 1));
    if (!first || !last || last->row < n) return;
    last->row = std::max(first->row, n - 1);
    SetDimension(dim, *first, *last);
  }

  void SetWidth(int first, int last, double width) {
    pugi::xml_node cols = Cols();
    SplitAround(cols, first, last);
    pugi::xml_node next;
    for (pugi::xml_node c = Child(cols, "col"); c; c = Next(c, "col")) {
      if (c.attribute("min").as_int() > last) {
        next = c;
        break;
      }
    }
    pugi::xml_node col = next ? cols.insert_child_before(NameUnder(cols, "col").c_str(), next) : AppendChild(cols, "col");
    col.append_attribute("min").set_value(first);
    col.append_attribute("max").set_value(last);
    col.append_attribute("width").set_value(FormatWidth(width).c_str());
    col.append_attribute("customWidth").set_value("1");
  }

  // Adds the sheet's part to the zip as `name`: the tree around its rows, the rows in order
  // (those that no edit touched as the template holds them), then the rows written as text.
  void Write(ZipWriter& zip, const std::string& name) {
    FlushOpenRow();
    UpdateDimension();
    auto [xml, at, marker_size] = TreeTextAroundRows();
    std::vector<std::string> edited = SerializeEditedRows();
    std::vector<std::string_view> pieces = {std::string_view(xml).substr(0, at)};
    auto e = rows_.begin();
    auto r = raw_.begin();
    for (size_t k = 0; e != rows_.end() || r != raw_.end();) {
      if (r == raw_.end() || (e != rows_.end() && e->first < r->first)) {
        pieces.push_back(edited[k++]);
        ++e;
      } else {
        pieces.push_back((r++)->second);
      }
    }
    for (const std::string& chunk : tail_) pieces.push_back(chunk);
    pieces.push_back(std::string_view(xml).substr(at + marker_size));
    zip.Add(name, pieces);
  }

 private:
  // A cell of the open row; its value (XML text or digits) lies in open_values_.
  struct PendingCell {
    enum Kind { kNone, kText, kNumber };
    int col = 0;
    int style = -1;
    Kind kind = kNone;
    bool preserve = false;  // xml:space="preserve"
    size_t at = 0;
    size_t len = 0;
  };

  pugi::xml_node Cell(Address a) {
    pugi::xml_node row = Row(a.row);
    int prev = 0;
    for (pugi::xml_node c = Child(row, "c"); c; c = Next(c, "c")) {
      int col = ColumnOfRef(c.attribute("r").value());
      if (col == 0) {
        col = prev + 1;
        Attr(c, "r").set_value(CellName(ColumnLetters(col), a.row).c_str());
      }
      if (col == a.col) return c;
      if (col > a.col) return NewCell(row.insert_child_before(NameUnder(row, "c").c_str(), c), a);
      prev = col;
    }
    return NewCell(AppendChild(row, "c"), a);
  }

  // Rows past the last row of the sheet are written as XML text as they come, not as nodes of
  // the tree: a filled template holds thousands of them. The highest row stays open for cells
  // in any column order until a later row begins; then it joins the text. A cell for an earlier
  // row brings the text into the tree, where any cell can be changed.
  bool Appends(int row) {
    if (row == open_row_) return true;
    int last = std::max({LastTreeOrRawRow(), tail_last_, open_row_});
    if (row > last) {
      FlushOpenRow();
      open_row_ = row;
      return true;
    }
    Spill();
    return false;
  }

  PendingCell& OpenCell(int col) {
    auto it = std::lower_bound(open_cells_.begin(), open_cells_.end(), col,
                               [](const PendingCell& c, int wanted) { return c.col < wanted; });
    if (it != open_cells_.end() && it->col == col) return *it;
    max_col_ = std::max(max_col_, col);
    PendingCell cell;
    cell.col = col;
    return *open_cells_.insert(it, cell);
  }

  // The open row as the tree would write it.
  void FlushOpenRow() {
    if (open_row_ == 0) return;
    if (tail_first_ == 0) tail_first_ = open_row_;
    tail_last_ = open_row_;
    std::string& out = TailChunk();
    char digits[16];
    std::string_view row(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, open_row_).ptr - digits));
    out.append(tags_.row_open).append(row) += "\">";
    for (const PendingCell& c : open_cells_) {
      out.append(tags_.cell_open).append(ColumnLetters(c.col)).append(row) += '"';
      if (c.kind == PendingCell::kText) out += " t=\"inlineStr\"";
      if (c.style >= 0) out.append(" s=\"").append(std::to_string(c.style)) += '"';
      std::string_view value = std::string_view(open_values_).substr(c.at, c.len);
      if (c.kind == PendingCell::kText) {
        out.append(c.preserve ? tags_.text_open_preserve : tags_.text_open).append(value).append(tags_.text_close);
      } else if (c.kind == PendingCell::kNumber) {
        out.append(tags_.number_open).append(value).append(tags_.number_close);
      } else {
        out += "/>";
      }
    }
    out.append(tags_.row_close);
    open_row_ = 0;
    open_cells_.clear();
    open_values_.clear();
  }

  // The markup of new rows, with the prefix of the sheet's elements ("x:").
  struct Tags {
    explicit Tags(const std::string& p)
        : row_open("<" + p + "row r=\""),
          row_close("</" + p + "row>"),
          cell_open("<" + p + "c r=\""),
          text_open("><" + p + "is><" + p + "t>"),
          text_open_preserve("><" + p + "is><" + p + "t xml:space=\"preserve\">"),
          text_close("</" + p + "t></" + p + "is></" + p + "c>"),
          number_open("><" + p + "v>"),
          number_close("</" + p + "v></" + p + "c>") {}
    std::string row_open, row_close, cell_open, text_open, text_open_preserve, text_close, number_open, number_close;
  };

  // The text that the next row joins. The rows are kept in chunks of whole rows, so that the
  // text is never moved as it grows.
  std::string& TailChunk() {
    constexpr size_t kChunk = size_t{1} << 20;
    if (tail_.empty() || tail_.back().size() >= kChunk) tail_.emplace_back().reserve(kChunk + kChunk / 8);
    return tail_.back();
  }

  // The rows written as text become part of the tree.
  void Spill() {
    FlushOpenRow();
    if (tail_first_ == 0) return;
    for (const std::string& chunk : tail_) {
      pugi::xml_parse_result r = edited_.append_buffer(chunk.data(), chunk.size(), kParseFlags, pugi::encoding_utf8);
      if (!r) throw Error(fmt::format("parsing {}: {}", part_, r.description()));
    }
    tail_.clear();
    tail_first_ = tail_last_ = 0;
    rows_.clear();
    IndexRows();
  }

  // The tree as text, with where its rows go and the size of the marker standing there. The
  // marker is put into the empty sheetData; should the template's text hold it (as CDATA),
  // another is taken.
  std::tuple<std::string, size_t, size_t> TreeTextAroundRows() {
    for (int n = 0;; ++n) {
      std::string name = fmt::format("marbek-rows-{}", n);
      pugi::xml_node pi = data_.append_child(pugi::node_pi);
      pi.set_name(name.c_str());
      std::string xml = Serialize(doc_);
      data_.remove_child(pi);
      std::string marker = "<?" + name + "?>";
      size_t at = xml.find(marker);
      if (at != std::string::npos && xml.find(marker, at + 1) == std::string::npos) return {std::move(xml), at, marker.size()};
    }
  }

  // The edited rows as text, in row order.
  std::vector<std::string> SerializeEditedRows() const {
    std::vector<std::string> texts;
    texts.reserve(rows_.size());
    for (const auto& [n, row] : rows_) {
      StringWriter w;
      row.print(w, "", pugi::format_raw, pugi::encoding_utf8);
      texts.push_back(std::move(w.out));
    }
    return texts;
  }

  // A row that no edit touched, parsed on its own; valid until the next call.
  pugi::xml_node ParseRaw(std::string_view bytes) {
    pugi::xml_parse_result r =
        scratch_.load_buffer(bytes.data(), bytes.size(), kParseFlags | pugi::parse_fragment, pugi::encoding_utf8);
    if (!r) throw Error(fmt::format("parsing {}: {}", part_, r.description()));
    return Child(scratch_, "row");
  }

  int FirstTreeOrRawRow() const {
    int first = rows_.empty() ? 0 : rows_.begin()->first;
    if (!raw_.empty() && (first == 0 || raw_.begin()->first < first)) first = raw_.begin()->first;
    return first;
  }

  int LastTreeOrRawRow() const {
    return std::max(rows_.empty() ? 0 : rows_.rbegin()->first, raw_.empty() ? 0 : raw_.rbegin()->first);
  }

  // Indexes the rows of the tree, each given its number.
  void IndexRows() {
    int prev = 0;
    for (pugi::xml_node r = Child(edited_, "row"); r; r = Next(r, "row")) {
      pugi::xml_attribute given = r.attribute("r");
      prev = NextRowNumber(given ? std::optional<std::string_view>(given.value()) : std::nullopt, prev, part_);
      if (given.empty()) Attr(r, "r").set_value(prev);
      rows_.emplace_hint(rows_.end(), prev, r);
    }
  }

  // Row n in the tree, for editing: a row that no edit touched joins it.
  pugi::xml_node Row(int n) {
    auto it = rows_.lower_bound(n);
    if (it != rows_.end() && it->first == n) return it->second;
    pugi::xml_node row;
    if (auto raw = raw_.find(n); raw != raw_.end()) {
      pugi::xml_node parsed = ParseRaw(raw->second);
      row = it == rows_.end() ? edited_.append_copy(parsed) : edited_.insert_copy_before(parsed, it->second);
      Attr(row, "r").set_value(n);
      raw_.erase(raw);
    } else {
      row = it == rows_.end() ? AppendChild(edited_, "row")
                              : edited_.insert_child_before(NameUnder(edited_, "row").c_str(), it->second);
      row.append_attribute("r").set_value(n);
    }
    rows_.emplace_hint(it, n, row);
    return row;
  }

  pugi::xml_node NewCell(pugi::xml_node c, Address a) {
    // "spans" is the row's column range as a hint for the reader; a new cell may fall outside.
    c.parent().remove_attribute("spans");
    c.append_attribute("r").set_value(CellName(ColumnLetters(a.col), a.row).c_str());
    max_col_ = std::max(max_col_, a.col);
    return c;
  }

  pugi::xml_node Cols() {
    pugi::xml_node cols = Child(root_, "cols");
    if (cols) return cols;
    pugi::xml_node after;
    for (pugi::xml_node c = root_.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element && PrecedesCols(LocalName(c))) after = c;
    }
    std::string name = NameUnder(root_, "cols");
    return after ? root_.insert_child_after(name.c_str(), after) : root_.prepend_child(name.c_str());
  }

  // Cuts existing <col> ranges so that none overlaps first..last, keeping their settings.
  static void SplitAround(pugi::xml_node cols, int first, int last) {
    for (pugi::xml_node c = Child(cols, "col"); c;) {
      pugi::xml_node next = Next(c, "col");
      int lo = c.attribute("min").as_int();
      int hi = c.attribute("max").as_int();
      if (hi >= first && lo <= last) {
        if (lo < first) {
          pugi::xml_node left = cols.insert_copy_before(c, c);
          left.attribute("max").set_value(first - 1);
        }
        if (hi > last) {
          pugi::xml_node right = cols.insert_copy_after(c, c);
          right.attribute("min").set_value(last + 1);
        }
        cols.remove_child(c);
      }
      c = next;
    }
  }

  // Widens <dimension> to cover the cells written, when the sheet has one.
  void UpdateDimension() {
    pugi::xml_node dim = Child(root_, "dimension");
    int first_row = FirstTreeOrRawRow() != 0 ? FirstTreeOrRawRow() : tail_first_;
    int last_row = tail_last_ != 0 ? tail_last_ : LastTreeOrRawRow();
    if (!dim || first_row == 0) return;
    std::string ref = dim.attribute("ref").value();
    size_t colon = ref.find(':');
    auto first = ParseAddress(ref.substr(0, colon));
    auto last = ParseAddress(colon == std::string::npos ? ref : ref.substr(colon + 1));
    Address lo = first.value_or(Address{1, first_row});
    Address hi = last.value_or(lo);
    lo.row = std::min(lo.row, first_row);
    hi.row = std::max(hi.row, last_row);
    hi.col = std::max(hi.col, max_col_);
    SetDimension(dim, lo, hi);
  }

  static void SetDimension(pugi::xml_node dim, Address lo, Address hi) {
    std::string first_cell = CellName(ColumnLetters(lo.col), lo.row);
    std::string last_cell = CellName(ColumnLetters(hi.col), hi.row);
    std::string span = first_cell == last_cell ? first_cell : fmt::format("{}:{}", first_cell, last_cell);
    Attr(dim, "ref").set_value(span.c_str());
  }

  std::string part_;
  pugi::xml_document doc_;
  pugi::xml_node root_;
  pugi::xml_node data_;  // kept empty: the rows are written into it
  Tags tags_{""};
  pugi::xml_document rows_doc_;
  pugi::xml_node edited_;  // the rows edited or read into the tree, under a copy of sheetData
  std::map<int, pugi::xml_node> rows_;  // of edited_, by number
  std::map<int, std::string_view> raw_;  // the rows that no edit touched, as the part holds them
  pugi::xml_document scratch_;
  int max_col_ = 0;
  std::vector<std::string> tail_;  // rows past the tree's last, as XML
  int tail_first_ = 0;
  int tail_last_ = 0;
  int open_row_ = 0;  // the row taking cells, 0 for none
  std::vector<PendingCell> open_cells_;  // in column order
  std::string open_values_;
};

constexpr const char* kNewContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
    R"(</Types>)";

constexpr const char* kNewRootRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";

constexpr const char* kNewWorkbook =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)";

constexpr const char* kNewWorkbookRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";

constexpr const char* kNewSheet =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<dimension ref="A1"/><sheetData/></worksheet>)";

constexpr const char* kNewStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<fonts count="1"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(</styleSheet>)";

}  // namespace

struct Workbook::Impl {
  std::vector<ZipEntry> entries;
  std::string workbook_part;
  std::vector<std::pair<std::string, std::string>> sheets;  // name, part
  std::map<std::string, std::unique_ptr<Sheet>> open_sheets;  // by part
  std::map<std::string, std::unique_ptr<pugi::xml_document>> open_docs;  // by part
  std::optional<std::vector<std::string>> shared_strings;

  const ZipEntry* Find(std::string_view name) const {
    for (const auto& e : entries) {
      if (e.name == name) return &e;
    }
    return nullptr;
  }

  // The target of the first relationship of `part` whose type ends in `type`.
  std::string RelTarget(const std::string& part, std::string_view type) const {
    const ZipEntry* rels = Find(RelsPartOf(part));
    if (rels == nullptr) return "";
    pugi::xml_document doc;
    Parse(&doc, rels->data, rels->name);
    for (pugi::xml_node r = Child(Child(doc, "Relationships"), "Relationship"); r; r = Next(r, "Relationship")) {
      if (util::EndsWith(r.attribute("Type").value(), type)) return ResolveTarget(part, r.attribute("Target").value());
    }
    return "";
  }

  void Load() {
    workbook_part = RelTarget("", kRelOfficeDocument);
    if (workbook_part.empty() || Find(workbook_part) == nullptr) throw Error("not a workbook: no workbook part");
    std::map<std::string, std::string> targets;
    if (const ZipEntry* rels = Find(RelsPartOf(workbook_part))) {
      pugi::xml_document doc;
      Parse(&doc, rels->data, rels->name);
      for (pugi::xml_node r = Child(Child(doc, "Relationships"), "Relationship"); r; r = Next(r, "Relationship")) {
        targets[r.attribute("Id").value()] = ResolveTarget(workbook_part, r.attribute("Target").value());
      }
    }
    pugi::xml_document& wb = Doc(workbook_part);
    for (pugi::xml_node s = SheetList(wb); s; s = Next(s, "sheet")) {
      std::string part = targets[RelId(s).value()];
      // Saving would write a workbook that lists a sheet it does not hold.
      if (Find(part) == nullptr) throw Error(fmt::format("sheet {} has no part in the workbook", s.attribute("name").value()));
      sheets.emplace_back(s.attribute("name").value(), part);
    }
    open_docs.erase(workbook_part);  // read only so far: keep its bytes
  }

  pugi::xml_document& Doc(const std::string& part) {
    auto& doc = open_docs[part];
    if (!doc) {
      const ZipEntry* e = Find(part);
      if (e == nullptr) throw Error(fmt::format("workbook part {} is missing", part));
      doc = std::make_unique<pugi::xml_document>();
      Parse(doc.get(), e->data, part);
    }
    return *doc;
  }

  // The shared-string table, read once. The part is only read, so saving writes its bytes back.
  const std::vector<std::string>& SharedStrings() {
    if (shared_strings) return *shared_strings;
    std::vector<std::string> strings;
    std::string part = RelTarget(workbook_part, kRelSharedStrings);
    if (const ZipEntry* e = part.empty() ? nullptr : Find(part)) {
      pugi::xml_document doc;
      Parse(&doc, e->data, part);
      for (pugi::xml_node si = Child(Child(doc, "sst"), "si"); si; si = Next(si, "si")) strings.push_back(RichText(si));
    }
    return *(shared_strings = std::move(strings));
  }

  // Opens the sheet for editing on first use. A sheet that cannot be opened leaves no entry
  // behind, so that saving writes its part back unchanged.
  Sheet& SheetByName(std::string_view name) {
    for (const auto& [n, part] : sheets) {
      if (n != name) continue;
      if (auto open = open_sheets.find(part); open != open_sheets.end()) return *open->second;
      const ZipEntry* e = Find(part);
      if (e == nullptr) throw Error(fmt::format("workbook part {} is missing", part));
      auto sheet = std::make_unique<Sheet>(part, e->data);
      return *open_sheets.emplace(part, std::move(sheet)).first->second;
    }
    throw Error(fmt::format("sheet {} does not exist", std::string(name)));
  }
};

Workbook::Workbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

Workbook Workbook::Open(const std::string& path) { return OpenBytes(util::ReadFile(path, kMaxPackageBytes)); }

Workbook Workbook::OpenBytes(std::string_view bytes) {
  auto impl = std::make_unique<Impl>();
  impl->entries = ReadZip(bytes);
  impl->Load();
  return Workbook(std::move(impl));
}

Workbook Workbook::New() {
  auto impl = std::make_unique<Impl>();
  impl->entries = {{"[Content_Types].xml", kNewContentTypes},
                   {"_rels/.rels", kNewRootRels},
                   {"xl/workbook.xml", kNewWorkbook},
                   {"xl/_rels/workbook.xml.rels", kNewWorkbookRels},
                   {"xl/worksheets/sheet1.xml", kNewSheet},
                   {"xl/styles.xml", kNewStyles}};
  impl->Load();
  return Workbook(std::move(impl));
}

std::vector<std::string> Workbook::SheetNames() const {
  std::vector<std::string> names;
  for (const auto& s : impl_->sheets) names.push_back(s.first);
  return names;
}

bool Workbook::HasSheet(std::string_view name) const {
  return std::any_of(impl_->sheets.begin(), impl_->sheets.end(), [&](const auto& s) { return s.first == name; });
}

void Workbook::RenameSheet(std::string_view from, std::string_view to) {
  if (!HasSheet(from)) throw Error(fmt::format("sheet {} does not exist", std::string(from)));
  if (!ValidSheetName(to)) throw Error(fmt::format("invalid sheet name \"{}\"", to));
  if (from == to) return;
  if (HasSheet(to)) throw Error(fmt::format("sheet {} already exists", std::string(to)));
  pugi::xml_document& wb = impl_->Doc(impl_->workbook_part);
  for (pugi::xml_node s = SheetList(wb); s; s = Next(s, "sheet")) {
    if (s.attribute("name").value() == from) s.attribute("name").set_value(std::string(to).c_str());
  }
  for (auto& s : impl_->sheets) {
    if (s.first == from) s.first = to;
  }
}

void Workbook::OpenSheet(std::string_view sheet) { impl_->SheetByName(sheet); }

void Workbook::SetText(std::string_view sheet, std::string_view cell, std::string_view text) {
  impl_->SheetByName(sheet).SetText(MustParseAddress(cell), text);
}

void Workbook::SetInt(std::string_view sheet, std::string_view cell, int64_t value) {
  impl_->SheetByName(sheet).SetInt(MustParseAddress(cell), value);
}

std::vector<std::string> Workbook::RowTexts(std::string_view sheet, int row) {
  auto cells = impl_->SheetByName(sheet).RowCells(row);
  std::vector<std::string> texts;
  for (const auto& [col, c] : cells) {
    if (col > static_cast<int>(texts.size())) texts.resize(static_cast<size_t>(col));
    texts[static_cast<size_t>(col) - 1] = CellText(c, impl_->SharedStrings());
  }
  return texts;
}

std::vector<std::string> Workbook::ColumnTexts(std::string_view sheet, std::string_view column) {
  int wanted = ColumnNumber(column);
  if (wanted == 0) throw Error(fmt::format("invalid column \"{}\"", column));
  Sheet& s = impl_->SheetByName(sheet);
  std::vector<std::string> texts;
  for (int n : s.RowNumbers()) {
    std::string text;
    for (const auto& [col, c] : s.RowCells(n)) {
      if (col == wanted) text = CellText(c, impl_->SharedStrings());
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

std::vector<int> Workbook::RowNumbers(std::string_view sheet) { return impl_->SheetByName(sheet).RowNumbers(); }

void Workbook::DropRowsFrom(std::string_view sheet, int row) {
  if (row < 1 || row > kMaxRow) throw Error(fmt::format("invalid row number {}", row));
  impl_->SheetByName(sheet).DropRowsFrom(row);
}

void Workbook::SetStyle(std::string_view sheet, std::string_view cell, int style) {
  impl_->SheetByName(sheet).SetStyle(MustParseAddress(cell), style);
}

int Workbook::AddBoldStyle() {
  std::string part = impl_->RelTarget(impl_->workbook_part, kRelStyles);
  if (part.empty()) throw Error("workbook has no styles part");
  pugi::xml_node sheet = Child(impl_->Doc(part), "styleSheet");
  pugi::xml_node fonts = Child(sheet, "fonts");
  pugi::xml_node xfs = Child(sheet, "cellXfs");
  if (!fonts || !xfs) throw Error("styles part lacks fonts or cell formats");
  // The new font is the default font made bold, so the cell keeps its size and face.
  pugi::xml_node base = Child(fonts, "font");
  pugi::xml_node font = base ? fonts.append_copy(base) : AppendChild(fonts, "font");
  if (!Child(font, "b")) font.prepend_child(NameUnder(font, "b").c_str());
  SetCount(fonts, "font");
  int font_id = fonts.attribute("count").as_int() - 1;
  pugi::xml_node xf = AppendChild(xfs, "xf");
  xf.append_attribute("numFmtId").set_value(0);
  xf.append_attribute("fontId").set_value(font_id);
  xf.append_attribute("fillId").set_value(0);
  xf.append_attribute("borderId").set_value(0);
  xf.append_attribute("xfId").set_value(0);
  xf.append_attribute("applyFont").set_value(1);
  SetCount(xfs, "xf");
  return xfs.attribute("count").as_int() - 1;
}

void Workbook::SetColumnWidth(std::string_view sheet, std::string_view first, std::string_view last, double width) {
  int lo = ColumnNumber(first);
  int hi = ColumnNumber(last);
  if (lo == 0 || hi < lo) throw Error(fmt::format("invalid column range {}:{}", std::string(first), std::string(last)));
  impl_->SheetByName(sheet).SetWidth(lo, hi, width);
}

std::string Workbook::SaveBytes() {
  ZipWriter zip;
  for (const auto& e : impl_->entries) {
    if (auto s = impl_->open_sheets.find(e.name); s != impl_->open_sheets.end()) {
      s->second->Write(zip, e.name);
    } else if (auto d = impl_->open_docs.find(e.name); d != impl_->open_docs.end()) {
      zip.Add(e.name, {Serialize(*d->second)});
    } else {
      zip.Add(e.name, {e.data});
    }
  }
  return zip.Finish();
}

void Workbook::Save(const std::string& path) { util::WriteFile(path, SaveBytes()); }

int ColumnNumber(std::string_view letters) {
  if (letters.empty() || letters.size() > 3) return 0;
  int n = 0;
  for (char ch : letters) {
    if (ch < 'A' || ch > 'Z') return 0;
    n = n * 26 + (ch - 'A' + 1);
  }
  return n <= kMaxColumn ? n : 0;
}

std::string ColumnLetters(int number) {
  std::string s;
  for (; number > 0; number = (number - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (number - 1) % 26));
  return s;
}

std::string CellName(std::string_view column, int row) {
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof digits, row).ptr;
  std::string name;
  name.reserve(column.size() + static_cast<size_t>(end - digits));
  return name.append(column).append(digits, end);
}

namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// "_xHHHH_" at s[i], which a reader would take for an escaped character.
bool LooksEscaped(std::string_view s, size_t i) {
  if (s.substr(i, 2) != "_x" || i + 7 > s.size() || s[i + 6] != '_') return false;
  return std::all_of(s.begin() + static_cast<long>(i) + 2, s.begin() + static_cast<long>(i) + 6, IsHex);
}

// Bytes that stand for themselves in a cell and in XML text: the common case, copied in runs.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7f; ++c) plain[static_cast<size_t>(c)] = c != '_' && c != '&' && c != '<' && c != '>';
  return plain;
}();

bool Plain(char c) { return kPlain[static_cast<unsigned char>(c)]; }

// Appends `text` as a cell holds it (EscapeCellText); with `xml` also escaped as the XML tree
// writes text, a carriage return as "&#13;".
void AppendCellText(std::string* out, std::string_view text, bool xml) {
  for (size_t i = 0, len = 0; i < text.size(); i += len) {
    size_t run = i;
    while (run < text.size() && Plain(text[run])) ++run;
    out->append(text.substr(i, run - i));
    if (run == text.size()) return;
    i = run;
    char32_t r = util::DecodeRune(text, i, &len);
    if (r == '_' && LooksEscaped(text, i)) {
      *out += "_x005F_";
    } else if ((r < 0x20 && r != '\t' && r != '\n' && r != '\r') || r == 0xFFFE || r == 0xFFFF) {
      *out += fmt::format("_x{:04X}_", static_cast<unsigned>(r));
    } else if (r == 0xFFFD && len == 1) {
      util::AppendRune(out, r);  // a byte that is not UTF-8
    } else if (xml && (r == '&' || r == '<' || r == '>' || r == '\r')) {
      *out += r == '&' ? "&amp;" : r == '<' ? "&lt;" : r == '>' ? "&gt;" : "&#13;";
    } else {
      out->append(text.substr(i, len));
    }
  }
}

}  // namespace

std::string EscapeCellText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendCellText(&out, text, false);
  return out;
}

std::string UnescapeCellText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '_' && LooksEscaped(text, i)) {
      util::AppendRune(&out, static_cast<char32_t>(std::stoul(std::string(text.substr(i + 2, 4)), nullptr, 16)));
      i += 7;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace marbek::xlsx
