/*
 * Checks Workbook and the zip and cell-text helpers by sending whole packages through them. A test
 * typically builds bytes with SmallTemplate or EditPackage, opens and edits them, saves, and then
 * looks at the result twice over: as values through openpyxl, and as raw XML through PartText. The
 * first way needs Python and is skipped on Windows; the second runs everywhere. Opening a workbook
 * checks the package, while a sheet's own XML is parsed when the sheet is first used, which is why
 * the damage tests expect their errors at different calls. The tests share no state.
 */
#include "xlsx/xlsx.h"

#include <gtest/gtest.h>

#include "assets/embedded.h"
#include "support/cli_runner.h"
#include "support/error_text.h"
#include "support/linux_only.h"
#include "util/error.h"
#include "util/files.h"
#include "xlsx/packages.h"
#include "xlsx/read_back.h"
#include "xlsx/zip.h"

namespace marbek::xlsx {
namespace {

using nlohmann::json;
using testing::EditPackage;
using testing::ErrorText;
using testing::ReadBack;
using testing::SheetOf;
using testing::SmallTemplate;

// The part that holds the only sheet of SmallTemplate. The built-in basic template keeps its
// Template sheet in another part, sheet2.xml.
constexpr const char* kSheetPart = "xl/worksheets/sheet1.xml";
constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// SmallTemplate with its sheet part replaced by `xml`.
std::string TemplateWithSheet(const std::string& xml) { return EditPackage(SmallTemplate(), {{kSheetPart, xml}}); }

// The optional is dereferenced unchecked, so the template has to be embedded in the test program.
std::string_view BuiltinBasic() { return *assets::FindEmbedded("assets/templates/basic.xlsx"); }

// Gives an empty text when the package has no such part, so a comparison with the expected XML
// fails instead of throwing.
std::string PartText(const std::string& bytes, const std::string& name) {
  for (auto& e : ReadZip(bytes)) {
    if (e.name == name) return e.data;
  }
  return "";
}

TEST(XlsxWorkbook, NewWorkbookReadsBackInOpenpyxl) {
  // Where the macro skips, it returns from the test, so it stands before anything that needs
  // Python.
  MARBEK_LINUX_ONLY("reads the workbook back with Linux's python3 (openpyxl)");
  testing::TempDir dir;
  Workbook wb = Workbook::New();
  EXPECT_EQ(wb.SheetNames(), std::vector<std::string>{"Sheet1"});
  int bold = wb.AddBoldStyle();
  wb.SetText("Sheet1", "A1", "ASINコード");
  wb.SetStyle("Sheet1", "A1", bold);
  wb.SetText("Sheet1", "B2", "=SUM(1,2)");  // stays text, never a formula
  wb.SetText("Sheet1", "C2", "  padded\nline  ");
  wb.SetInt("Sheet1", "D2", -100629);
  wb.SetColumnWidth("Sheet1", "A", "A", 16);
  wb.SetColumnWidth("Sheet1", "B", "C", 30.5);
  // Renamed after the edits on purpose: texts, styles and widths set under the old name have to be
  // there under the new one.
  wb.RenameSheet("Sheet1", "Template");
  wb.Save(dir.Path("new.xlsx"));

  json book = ReadBack(dir.Path("new.xlsx"));
  ASSERT_EQ(book["sheets"].size(), 1u);
  const json& s = book["sheets"][0];
  EXPECT_EQ(s["name"], "Template");
  EXPECT_EQ(s["cells"], json({{"A1", "ASINコード"}, {"B2", "=SUM(1,2)"}, {"C2", "  padded\nline  "}, {"D2", -100629}}));
  EXPECT_EQ(s["bold"], json({"A1"}));
  EXPECT_EQ(s["widths"], json({{"A", 16.0}, {"B", 30.5}, {"C", 30.5}}));
}

TEST(XlsxWorkbook, EditingATemplateLeavesEveryOtherPartByteForByte) {
  MARBEK_LINUX_ONLY("reads the workbook back with Linux's python3 (openpyxl)");
  testing::TempDir dir;
  std::string original = testing::BuiltinTemplateCopy(dir.path(), "basic.xlsx");
  Workbook wb = Workbook::Open(original);
  wb.SetText("Template", "B7", "Green Tea");
  wb.SetInt("Template", "A7", 100780);
  // AZ is column 52, well past the 36 keys of the header row, and row 8 comes after the B7 and A7
  // writes, which are themselves in reverse order. So the edits cover a cell put before another
  // and one far to the right.
  wb.SetText("Template", "AZ8", "Japan");
  wb.Save(dir.Path("out.xlsx"));

  json before = ReadBack(original);
  json after = ReadBack(dir.Path("out.xlsx"));
  for (const auto& [part, hash] : before["parts"].items()) {
    // The one part that may differ; the sheet comparison further down checks its content by value.
    if (part == "xl/worksheets/sheet2.xml") continue;  // the Template sheet
    EXPECT_EQ(after["parts"][part], hash) << part;
  }
  // The loop shows that each old part is still there unchanged, and the equal count shows that
  // none was added.
  EXPECT_EQ(after["parts"].size(), before["parts"].size());
  ASSERT_EQ(after["sheets"].size(), before["sheets"].size());
  for (size_t i = 0; i < before["sheets"].size(); ++i) {
    const json& b = before["sheets"][i];
    const json& a = after["sheets"][i];
    EXPECT_EQ(a["name"], b["name"]);
    EXPECT_EQ(a["state"], b["state"]);
    EXPECT_EQ(a["validations"], b["validations"]) << b["name"];
    EXPECT_EQ(a["widths"], b["widths"]) << b["name"];
    EXPECT_EQ(a["hidden_rows"], b["hidden_rows"]) << b["name"];
    if (b["name"] != "Template") {
      EXPECT_EQ(a["cells"], b["cells"]) << b["name"];
    }
  }
  // Expected is the template's own cells plus the three edits, so a cell that got lost or changed
  // along the way shows as well.
  json expected = SheetOf(before, "Template")["cells"];
  expected["A7"] = 100780;
  expected["B7"] = "Green Tea";
  expected["AZ8"] = "Japan";
  EXPECT_EQ(SheetOf(after, "Template")["cells"], expected);
}

// Excel repairs a sheet whose cells or rows are out of order, so inserts must keep the order.
TEST(XlsxWorkbook, CellsAndRowsStayInSheetOrderWhateverTheWriteOrder) {
  Workbook wb = Workbook::New();
  for (const char* cell : {"AZ9", "C9", "A9", "B7", "AA7", "Z7", "A8"}) wb.SetText("Sheet1", cell, cell);
  wb.SetText("Sheet1", "C9", "again");  // rewriting a cell keeps one cell
  std::string xml = PartText(wb.SaveBytes(), "xl/worksheets/sheet1.xml");
  std::vector<std::string> order;
  // Both rows and cells carry their address in an attribute named r, so this search collects `<row
  // r="7">` and `<c r="B7">` in document order. The 4 skips the space, the r, the equals sign and
  // the quote.
  for (size_t at = xml.find(" r=\""); at != std::string::npos; at = xml.find(" r=\"", at + 1)) {
    order.push_back(xml.substr(at + 4, xml.find('"', at + 4) - at - 4));
  }
  // Columns go by number, not by alphabet: Z7 (26) stands before AA7 (27), although AA sorts first
  // as text. C9 appears once despite being written twice.
  EXPECT_EQ(order, (std::vector<std::string>{"7", "B7", "Z7", "AA7", "8", "A8", "9", "A9", "C9", "AZ9"}));
  EXPECT_NE(xml.find("<dimension ref=\"A1:AZ9\"/>"), std::string::npos) << xml;
}

// The cell of `cell` ("B9") in a sheet's XML, with its row number replaced by "#" ("B#").
std::string CellXml(const std::string& xml, const std::string& cell) {
  size_t at = xml.find("<c r=\"" + cell + "\"");
  if (at == std::string::npos) return "";
  size_t tag_end = xml.find('>', at);
  // A cell without content ends in "/>" and has no closing tag. Searching for "</c>" would then
  // run on into the next cell. The 4 is the length of "</c>".
  size_t end = xml[tag_end - 1] == '/' ? tag_end + 1 : xml.find("</c>", at) + 4;
  std::string c = xml.substr(at, end - at);
  // The first digit after `<c r="` and the letters belongs to the row number, so a style number
  // later in the tag is left alone and still takes part in the comparison.
  size_t digits = c.find_first_of("0123456789");
  return c.replace(digits, c.find('"', digits) - digits, "#");
}

// Rows past the template's last row are written as text, not as tree nodes: each kind of cell
// must come out as the tree writes it into a row the template has.
TEST(XlsxWorkbook, ANewRowsCellsAreWrittenAsTheTreeWritesThem) {
  MARBEK_LINUX_ONLY("reads the workbook back with Linux's python3 (openpyxl)");
  testing::TempDir dir;
  // Text number i goes to column i + 2, so "plain" is in B, the padded text in C, the carriage
  // returns in E and the empty text in K. The last one, with the tab, is in M.
  const std::vector<std::string> texts = {
      "plain",           "  padded ", "a & b < c > d", "one\rtwo\r\nthree", "ctl\x01",
      "_x0041_ literal", "日本語",    "緑茶 ",         "\xff bad",          "",
      "ends in \u3000",  "tab\t",
  };
  Workbook wb = Workbook::OpenBytes(SmallTemplate());  // row 2 exists, row 9 does not
  int bold = wb.AddBoldStyle();
  // The same cells are written to both rows, once through the tree and once as text, so the two
  // results can be compared with each other.
  for (int row : {2, 9}) {
    for (size_t i = 0; i < texts.size(); ++i)
      wb.SetText("Template", CellName(ColumnLetters(int(i) + 2), row), texts[i]);
    wb.SetInt("Template", CellName("Z", row), -100629);
    wb.SetText("Template", CellName("AA", row), "bold");
    wb.SetStyle("Template", CellName("AA", row), bold);
    // AB gets a style but no text, which covers a cell that is nothing but its format.
    wb.SetStyle("Template", CellName("AB", row), bold);
  }
  wb.Save(dir.Path("rows.xlsx"));

  std::vector<std::string> columns = {"Z", "AA", "AB"};
  for (size_t i = 0; i < texts.size(); ++i) columns.push_back(ColumnLetters(int(i) + 2));
  std::string xml = PartText(util::ReadFile(dir.Path("rows.xlsx")), kSheetPart);
  for (const std::string& letters : columns) {
    // CellXml gives an empty text for a missing cell, so without this check two missing cells
    // would pass as equal.
    EXPECT_NE(CellXml(xml, letters + "9"), "") << letters;
    EXPECT_EQ(CellXml(xml, letters + "9"), CellXml(xml, letters + "2")) << letters;
  }
  // Only a text with white space or anything but visible ASCII at an end says to keep it.
  EXPECT_EQ(CellXml(xml, "B9"), R"(<c r="B#" t="inlineStr"><is><t>plain</t></is></c>)");
  EXPECT_EQ(CellXml(xml, "C9"), R"(<c r="C#" t="inlineStr"><is><t xml:space="preserve">  padded </t></is></c>)");
  // A plain carriage return in XML is read back as a line feed, so it has to be written as a
  // character reference. The line feed itself stays as it is, and since both ends of the text are
  // visible ASCII there is no xml:space.
  EXPECT_EQ(CellXml(xml, "E9"), R"(<c r="E#" t="inlineStr"><is><t>one&#13;two&#13;)"
                                "\n"
                                R"(three</t></is></c>)");
  EXPECT_EQ(CellXml(xml, "K9"), R"(<c r="K#" t="inlineStr"><is><t></t></is></c>)");
  EXPECT_NE(xml.find(R"(<dimension ref="A1:AB9"/>)"), std::string::npos);

  json cells = SheetOf(ReadBack(dir.Path("rows.xlsx")), "Template")["cells"];
  for (const std::string& letters : columns) EXPECT_EQ(cells[letters + "9"], cells[letters + "2"]) << letters;
  EXPECT_EQ(cells["C9"], "  padded ");
  EXPECT_EQ(cells["E9"], "one\rtwo\r\nthree");
  EXPECT_EQ(cells["Z9"], -100629);
}

// Regression guard: new rows go where a marker stands in the written sheet; a template whose
// text holds the marker itself (kept as CDATA) must not receive them inside that cell.
TEST(XlsxWorkbook, NewRowsLandAfterTheTemplatesRowsWhateverItsTextHolds) {
  MARBEK_LINUX_ONLY("reads the workbook back with Linux's python3 (openpyxl)");
  testing::TempDir dir;
  // The marker text stands before the place for new rows, in A1, and after it, in the page header.
  // Searching for the first or for the last occurrence would therefore both go wrong.
  Workbook wb = Workbook::OpenBytes(TemplateWithSheet(fmt::format(
      R"(<worksheet xmlns="{}"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t><![CDATA[<?marbek-rows-0?>]]></t></is></c>)"
      R"(</row></sheetData><headerFooter><oddHeader><![CDATA[<?marbek-rows-0?>]]></oddHeader></headerFooter></worksheet>)",
      kMainNs)));
  wb.SetText("Template", "B7", "Green Tea");
  wb.SetText("Template", "B8", "Barley Tea");
  wb.Save(dir.Path("marker.xlsx"));
  EXPECT_EQ(SheetOf(ReadBack(dir.Path("marker.xlsx")), "Template")["cells"],
            json({{"A1", "<?marbek-rows-0?>"}, {"B7", "Green Tea"}, {"B8", "Barley Tea"}}));
  // The header is not touched by the edit, so its CDATA has to come back as written and not as
  // escaped text.
  EXPECT_NE(PartText(util::ReadFile(dir.Path("marker.xlsx")), kSheetPart)
                .find("<oddHeader><![CDATA[<?marbek-rows-0?>]]></oddHeader>"),
            std::string::npos);
}

// A template may hold hundreds of megabytes of rows that no edit touches: they are written
// back as the template holds them, whatever their markup, and only the rows edited change.
TEST(XlsxWorkbook, RowsNoEditTouchesAreWrittenBackAsTheyStand) {
  struct Case {
    std::string name;
    std::string rows;     // sheetData's content; row 2 is edited
    std::string written;  // what sheetData holds after B2 is set to "x"
    std::string a1;       // the text of A1 as read
  };
  const std::string b2 = R"(<c r="B2" t="inlineStr"><is><t>x</t></is></c>)";
  // In the first and the fourth case row 2 exists, and B2 is added behind its A2. In the others it
  // does not, so a new row 2 is expected after row 1 and before row 3 or 9 where there is one.
  const Case cases[] = {
      {"markup kept byte for byte",
       R"(<row r='1' spans="1:2" ht="20"  customHeight="1"><c r="A1" t="inlineStr"><is><t>a&amp;b</t></is></c></row><row r="2"><c r="A2"><v>5</v></c></row>)",
       R"(<row r='1' spans="1:2" ht="20"  customHeight="1"><c r="A1" t="inlineStr"><is><t>a&amp;b</t></is></c></row><row r="2"><c r="A2"><v>5</v></c>)" +
           b2 + "</row>",
       "a&b"},
      {"a comment and CDATA that look like the end of a row or of the rows",
       R"(<row r="1"><!-- </row> --><c r="A1" t="inlineStr"><is><t><![CDATA[</sheetData>]]></t></is></c></row><row r="3"/>)",
       R"(<row r="1"><!-- </row> --><c r="A1" t="inlineStr"><is><t><![CDATA[</sheetData>]]></t></is></c></row><row r="2">)" +
           b2 + R"(</row><row r="3"/>)",
       "</sheetData>"},
      {"'>' inside an attribute value", R"(<row r="1" note="a>b"><c r="A1" t="inlineStr"><is><t>t</t></is></c></row>)",
       R"(<row r="1" note="a>b"><c r="A1" t="inlineStr"><is><t>t</t></is></c></row><row r="2">)" + b2 + "</row>", "t"},
      {"rows without numbers; the edited one gets its number",
       R"(<row><c r="A1"><v>1</v></c></row><row><c r="A2"><v>2</v></c></row>)",
       R"(<row><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c>)" + b2 + "</row>", "1"},
      {"white space between rows is not kept", "\n  <row r=\"1\"><c r=\"A1\"><v>1</v></c></row>\n  <row r=\"9\"/>\n",
       R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="2">)" + b2 + R"(</row><row r="9"/>)", "1"},
  };
  for (const Case& c : cases) {
    std::string open = fmt::format(R"(<worksheet xmlns="{}"><sheetData>)", kMainNs);
    Workbook wb = Workbook::OpenBytes(TemplateWithSheet(open + c.rows + "</sheetData></worksheet>"));
    // Reading comes before the edit so that it is also shown to leave no trace in the XML written.
    EXPECT_EQ(wb.RowTexts("Template", 1), std::vector<std::string>{c.a1}) << c.name;
    wb.SetText("Template", "B2", "x");
    // The parts given here have no XML declaration, yet the saved part starts with one. Everything
    // else has to match byte for byte.
    EXPECT_EQ(PartText(wb.SaveBytes(), kSheetPart),
              R"(<?xml version="1.0"?>)" + open + c.written + "</sheetData></worksheet>")
        << c.name;
  }
}

// A damaged row shows when the sheet is opened, wherever it stands, not in the file written.
TEST(XlsxWorkbook, ADamagedRowAmongManyIsReportedWhenTheSheetOpens) {
  std::string rows;
  for (int n = 1; n <= 40000; ++n) rows += fmt::format(R"(<row r="{0}"><c r="A{0}" s="1"/></row>)", n);
  std::string damaged = rows;
  // `<row r="30000">` is 15 characters long, so the stray `<c>` lands right behind it, inside the
  // row. It is never closed, which makes the row's end tag the first mismatch.
  damaged.insert(damaged.find(R"(<row r="30000">)") + 15, "<c>");
  // The undamaged rows go first as a control: the error has to come from the inserted tag and not
  // from the size of the sheet.
  for (const std::string& content : {rows, damaged}) {
    Workbook wb = Workbook::OpenBytes(TemplateWithSheet(
        fmt::format(R"(<worksheet xmlns="{}"><sheetData>{}</sheetData></worksheet>)", kMainNs, content)));
    if (content == rows) {
      EXPECT_EQ(wb.RowNumbers("Template").size(), 40000u);
    } else {
      // OpenBytes above has to succeed even with the damage; the error belongs to OpenSheet, which
      // must read through all rows to find it.
      EXPECT_EQ(ErrorText([&] { wb.OpenSheet("Template"); }),
                "parsing xl/worksheets/sheet1.xml: Start-end tags mismatch");
    }
  }
}

TEST(XlsxWorkbook, ColumnWidthSplitsTheTemplatesExistingRanges) {
  MARBEK_LINUX_ONLY("reads the workbook back with Linux's python3 (openpyxl)");
  testing::TempDir dir;
  Workbook wb = Workbook::OpenBytes(BuiltinBasic());
  // One width entry of a sheet can cover several columns. Setting B and C must cut such entries at
  // the edges of the range: A keeps its 30 and D its 22, the widths they have in the template.
  wb.SetColumnWidth("Template", "B", "C", 45);
  wb.Save(dir.Path("w.xlsx"));
  json widths = SheetOf(ReadBack(dir.Path("w.xlsx")), "Template")["widths"];
  EXPECT_EQ(widths["A"], 30.0);
  EXPECT_EQ(widths["B"], 45.0);
  EXPECT_EQ(widths["C"], 45.0);
  EXPECT_EQ(widths["D"], 22.0);
}

TEST(XlsxWorkbook, TextThatXmlCannotHoldIsEscapedAsExcelDoes) {
  struct Case {
    std::string in;
    std::string want;
  };
  // A character XML cannot hold becomes _xHHHH_, with four hexadecimal digits. A text that already
  // looks like that gets its first underscore escaped as _x005F_, or reading it back would turn
  // "_x0041_" into "A". With three digits, or with letters that are no digits, it is no escape and
  // stays. The length 8 is given because the text holds a NUL, where a plain literal would end.
  const Case cases[] = {
      {"plain 日本語 😀", "plain 日本語 😀"},
      {"tab\tand\nline", "tab\tand\nline"},
      {std::string("nul\0one\x01", 8), "nul_x0000_one_x0001_"},
      {"cr\r\nlf", "cr\r\nlf"},  // written as "&#13;" when saved
      {"\x1f", "_x001F_"},
      {"\xef\xbf\xbe", "_xFFFE_"},  // U+FFFE
      {"literal _x0041_ stays", "literal _x005F_x0041_ stays"},
      {"_x004_ and _xZZZZ_ and _x", "_x004_ and _xZZZZ_ and _x"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeCellText(c.in), c.want) << c.in;
    // A stray byte is replaced by U+FFFD and cannot be recovered, so the way back is tested for
    // the other cases only.
    if (c.in.find('\xff') == std::string::npos) {
      EXPECT_EQ(UnescapeCellText(c.want), c.in) << c.want;
    }
  }
}

TEST(XlsxWorkbook, ReadsCellTextsAsSpreadsheetProgramsShowThem) {
  // Row 1 has the awkward cells: B1 and E1 are missing, the third cell has no address and so
  // follows C1 as D1, and F1 points at shared string 7 although there are only two. Row 2 has a
  // number and escaped text, and rows 3 and 4 do not exist.
  std::string sheet = fmt::format(
      R"(<worksheet xmlns="{}"><sheetData>)"
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="C1" t="s"><v>1</v></c>)"
      R"(<c t="inlineStr"><is><r><t>Item </t></r><r><t>Image</t></r></is></c><c r="F1" t="s"><v>7</v></c></row>)"
      R"(<row r="2"><c r="B2"><v>100629</v></c><c r="C2" t="inlineStr"><is><t>_x0041_ and _x005F_x0041_</t></is></c></row>)"
      R"(<row r="5"><c r="B5" t="str"><v>formula text</v></c></row></sheetData></worksheet>)",
      kMainNs);
  // The second string is split into two runs that have to be joined to "ps_price|1|1". The reading
  // aid in rPh is no part of the cell's text and must not show up.
  std::string strings =
      fmt::format(R"(<sst xmlns="{}"><si><t>ps_category|0|0</t></si>)"
                  R"(<si><r><t>ps_</t></r><r><t>price|1|1</t></r><rPh sb="0" eb="1"><t>ふりがな</t></rPh></si></sst>)",
                  kMainNs);
  std::string rels = PartText(SmallTemplate(), "xl/_rels/workbook.xml.rels");
  // The string table is found through the workbook's relationships, so adding the part alone would
  // not be enough.
  rels.insert(
      rels.find("</Relationships>"),
      R"(<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)");
  Workbook wb = Workbook::OpenBytes(EditPackage(
      SmallTemplate(), {{kSheetPart, sheet}, {"xl/sharedStrings.xml", strings}, {"xl/_rels/workbook.xml.rels", rels}}));

  // Gaps and the string number out of range both give an empty text, so that index and column
  // still match: six entries for A to F.
  EXPECT_EQ(wb.RowTexts("Template", 1),
            (std::vector<std::string>{"ps_category|0|0", "", "ps_price|1|1", "Item Image", "", ""}));
  EXPECT_EQ(wb.RowTexts("Template", 2), (std::vector<std::string>{"", "100629", "A and _x0041_"}));
  EXPECT_TRUE(wb.RowTexts("Template", 3).empty());
  // One entry for each row present in the sheet, which are rows 1, 2 and 5. Row 1 has no B cell
  // and gives an empty text, while the absent rows 3 and 4 give nothing, so the index here is not
  // the row number.
  EXPECT_EQ(wb.ColumnTexts("Template", "B"), (std::vector<std::string>{"", "100629", "formula text"}));
  EXPECT_THROW(wb.RowTexts("Other", 1), Error);

  Workbook basic = Workbook::OpenBytes(BuiltinBasic());
  std::vector<std::string> keys = basic.RowTexts("Template", 1);
  // Stops the test on a wrong count, since front and back need a list that is not empty.
  ASSERT_EQ(keys.size(), 36u);
  EXPECT_EQ(keys.front(), "ps_category|0|0");
  EXPECT_EQ(keys.back(), "et_title_reason|0|0");
}

TEST(XlsxWorkbook, ControlCharactersAndEmojiGiveAWorkbookOpenpyxlOpens) {
  MARBEK_LINUX_ONLY("reads the workbook back with Linux's python3 (openpyxl)");
  testing::TempDir dir;
  Workbook wb = Workbook::OpenBytes(BuiltinBasic());
  // Mixes the two kinds of escaping: the control characters have to become _xHHHH_ escapes, while
  // & and < are escaped as XML and are plain again once read. The emoji, four bytes in UTF-8, goes
  // through as it is.
  wb.SetText("Template", "B7", "Tea\x01\x02 \xf0\x9f\x8d\xb5 & <b>\x0b");
  wb.Save(dir.Path("c.xlsx"));
  // openpyxl keeps Excel's escapes as they stand; Excel shows the characters.
  EXPECT_EQ(SheetOf(ReadBack(dir.Path("c.xlsx")), "Template")["cells"]["B7"],
            "Tea_x0001__x0002_ \xf0\x9f\x8d\xb5 & <b>_x000B_");
}

TEST(XlsxWorkbook, ReportsBadInput) {
  testing::TempDir dir;
  // A valid zip, so that the error comes from the search for the workbook part and not from the
  // zip reader.
  std::string no_workbook = WriteZip({{"hello.txt", "hi"}});
  struct Case {
    std::string name;
    std::function<void()> run;
    std::string message;
  };
  const Case cases[] = {
      {"not a zip", [] { Workbook::OpenBytes("PK but no zip at all"); }, "reading zip: Unrecognized archive format"},
      {"zip without a workbook", [&] { Workbook::OpenBytes(no_workbook); }, "not a workbook: no workbook part"},
      {"missing file", [&] { Workbook::Open(dir.Path("none.xlsx")); },
       "open " + util::ShownPath(dir.Path("none.xlsx")) + ": no such file or directory"},
      {"unknown sheet", [] { Workbook::New().SetText("Template", "A1", "x"); }, "sheet Template does not exist"},
      {"bad address", [] { Workbook::New().SetText("Sheet1", "A0", "x"); }, "invalid cell address \"A0\""},
      {"lower-case address", [] { Workbook::New().SetInt("Sheet1", "a1", 1); }, "invalid cell address \"a1\""},
      {"column past XFD", [] { Workbook::New().SetInt("Sheet1", "XFE1", 1); }, "invalid cell address \"XFE1\""},
      {"bad sheet name", [] { Workbook::New().RenameSheet("Sheet1", "a/b"); }, "invalid sheet name \"a/b\""},
      // A listed sheet without its part would be saved as a workbook that lacks it.
      {"sheet part missing",
       [] {
         // An edit without a value removes the part, while the workbook part goes on listing the
         // sheet.
         Workbook::OpenBytes(EditPackage(SmallTemplate(), {{kSheetPart, std::nullopt}}));
       },
       "sheet Template has no part in the workbook"},
      // Names that lead outside the package are never copied into a workbook of ours.
      {"name with ..",
       [] {
         Workbook::OpenBytes(EditPackage(SmallTemplate(), {{"xl/../../evil.sh", "x"}}));
       },
       "reading zip: unsafe entry name \"xl/../../evil.sh\""},
      {"absolute name",
       [] {
         Workbook::OpenBytes(EditPackage(SmallTemplate(), {{"/etc/evil", "x"}}));
       },
       "reading zip: unsafe entry name \"/etc/evil\""},
      {"backslash ..",
       [] {
         Workbook::OpenBytes(EditPackage(SmallTemplate(), {{"..\\evil", "x"}}));
       },
       "reading zip: unsafe entry name \"../evil\""},  // the zip reader turns the backslash into a slash
      {"drive letter",
       [] {
         Workbook::OpenBytes(EditPackage(SmallTemplate(), {{"C:/evil", "x"}}));
       },
       "reading zip: unsafe entry name \"C:/evil\""},
      {"writing a name not UTF-8",
       [] {
         WriteZip({{"xl/\xff.bin", "x"}});
       },
       "writing zip: entry name is not UTF-8"},
      {"over the size limit",
       [] {
         // The added part alone has 5000 bytes, more than the 4096 allowed. EditPackage reads and
         // writes the package without that limit, so the error can only come from this ReadZip
         // call.
         ReadZip(EditPackage(SmallTemplate(), {{"xl/media/big.bin", std::string(5000, 'a')}}), 4096);
       },
       "reading zip: entries hold more than 4096 bytes unpacked"},
  };
  for (const auto& c : cases) {
    // Written out instead of using ErrorText so that a case that throws nothing is reported by
    // name and the cases after it still run. Exceptions of other types are not caught here and
    // fail the test.
    try {
      c.run();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

// Regression (found by fuzzing): a part name that is not UTF-8 was saved into a workbook that did
// not open again. (libarchive on Windows converts such names from the zip's code page instead.)
TEST(XlsxWorkbook, APartNameThatIsNotUtf8IsRefused) {
  MARBEK_LINUX_ONLY("names are converted from the zip's code page on Windows");
  std::string finding = util::ReadFile(MARBEK_SOURCE_DIR "/tests/fuzz/corpus/xlsx_template/non_utf8_entry_name.xlsx");
  EXPECT_EQ(ErrorText([&] { Workbook::OpenBytes(finding); }), "reading zip: entry name is not UTF-8");
}

// Regression: a template holding a 1 GiB part of zeros (1 MB zipped) was unpacked whole. A
// part of 300 MiB is over the limit as well and quicker to build.
TEST(XlsxWorkbook, APackageOverTheLimitIsRefused) {
  // 300 shifted by 20 bits is 314572800 bytes, above the limit of 268435456, which is 256 MiB.
  std::string bomb = testing::TemplateWithZeros(size_t{300} << 20);
  // The packed size stays under 1 MiB, which shows that the size of the file says nothing about
  // what it unpacks to.
  EXPECT_LT(bomb.size(), 1u << 20);
  EXPECT_EQ(ErrorText([&] { Workbook::OpenBytes(bomb); }),
            "reading zip: entries hold more than 268435456 bytes unpacked");
  // The same package with 1 MiB of zeros opens, so it is the total size that is refused and not
  // the extra part or the way it is packed.
  EXPECT_NO_THROW(Workbook::OpenBytes(testing::TemplateWithZeros(1 << 20)));
}

TEST(XlsxWorkbook, CarriageReturnsReadBackInOpenpyxl) {
  MARBEK_LINUX_ONLY("reads the workbook back with Linux's python3 (openpyxl)");
  testing::TempDir dir;
  // A1 already holds a carriage return as a reference. It is read from the template and written
  // back, while B2 is written by an edit, so both ways into the saved file are covered.
  std::string sheet = fmt::format(
      R"(<worksheet xmlns="{}"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>kept&#13;as is</t></is></c></row>)"
      "</sheetData></worksheet>",
      kMainNs);
  Workbook wb = Workbook::OpenBytes(TemplateWithSheet(sheet));
  wb.SetText("Template", "B2", "one\rtwo\r\nthree");
  wb.Save(dir.Path("cr.xlsx"));
  json cells = SheetOf(ReadBack(dir.Path("cr.xlsx")), "Template")["cells"];
  EXPECT_EQ(cells["A1"], "kept\ras is");
  EXPECT_EQ(cells["B2"], "one\rtwo\r\nthree");
  // A carriage return is written as a reference both alone and before a line feed. Left as a plain
  // character, it would come back as a line feed, and the pair as a single one.
  EXPECT_NE(PartText(util::ReadFile(dir.Path("cr.xlsx")), kSheetPart).find("one&#13;two&#13;\nthree"),
            std::string::npos);
}

// Regression: a sheet that did not parse left an empty entry behind, and saving crashed on it.
TEST(XlsxWorkbook, ADamagedSheetIsReportedEveryTimeAndSavedBackUnchanged) {
  std::string whole = PartText(SmallTemplate(), kSheetPart);
  const std::pair<std::string, std::string> cases[] = {
      {"<worksheet><sheetData><row r=\"1\">", "parsing xl/worksheets/sheet1.xml: Start-end tags mismatch"},
      {whole.substr(0, whole.size() / 2), "parsing xl/worksheets/sheet1.xml: "},  // the rest depends on the cut
      {"<worksheet/>", "parsing xl/worksheets/sheet1.xml: no sheet data"},
  };
  for (const auto& [xml, message] : cases) {
    // Opening the workbook must not fail: a damaged sheet is reported when it is used, so the
    // other sheets of such a workbook stay usable.
    Workbook wb = Workbook::OpenBytes(TemplateWithSheet(xml));
    std::string first = ErrorText([&] { wb.OpenSheet("Template"); });
    EXPECT_EQ(first.substr(0, message.size()), message) << xml;
    // The second attempt goes through an edit and has to give the same error as the first, which
    // shows that the failed parse left nothing behind that passes for an open sheet.
    EXPECT_EQ(ErrorText([&] { wb.SetText("Template", "B7", "x"); }), first) << xml;
    // Nothing could be edited, so saving has to write the part's original bytes.
    EXPECT_EQ(PartText(wb.SaveBytes(), kSheetPart), xml);
  }
}

// Regression: r="2147483647" followed by a row without a number wrapped to a negative row.
TEST(XlsxWorkbook, RowNumbersOutOfOrderOrRangeMakeTheSheetUnusable) {
  // Row numbers have to rise and end at 1048576, Excel's last row. A row without a number takes
  // the one after its predecessor, so a bare row after 1048576 is reported as 1048577, a number
  // that stands nowhere in the XML. Where the number itself is bad, the message shows it as
  // written, even if it fits no integer type.
  const std::pair<std::string, std::string> cases[] = {
      {R"(<row r="2147483647"/><row/>)", "2147483647"},
      {R"(<row r="1048576"/><row/>)", "1048577"},
      {R"(<row r="99999999999999999999"/>)", "99999999999999999999"},
      {R"(<row r="5"/><row r="3"/>)", "3"},
      {R"(<row r="2"/><row r="2"/>)", "2"},
      {R"(<row r="0"/>)", "0"},
      {R"(<row r="7.5"/>)", "7.5"},
  };
  for (const auto& [rows, number] : cases) {
    Workbook wb = Workbook::OpenBytes(TemplateWithSheet(
        fmt::format(R"(<worksheet xmlns="{}"><sheetData>{}</sheetData></worksheet>)", kMainNs, rows)));
    EXPECT_EQ(ErrorText([&] { wb.OpenSheet("Template"); }),
              "parsing xl/worksheets/sheet1.xml: row number " + number + " out of order or range")
        << rows;
  }
  // The limits from the other side: the bare row becomes 4, so that the edit of A4 goes into it,
  // and 1048576 is still allowed.
  Workbook fine = Workbook::OpenBytes(TemplateWithSheet(fmt::format(
      R"(<worksheet xmlns="{}"><sheetData><row r="3"/><row/><row r="1048576"/></sheetData></worksheet>)", kMainNs)));
  EXPECT_NO_THROW(fine.SetText("Template", "A4", "x"));
}

// Spreadsheet programs read parts written with a namespace prefix; so must we, and our edits
// must keep to the prefix.
TEST(XlsxWorkbook, PrefixedPartsAreReadAndEdited) {
  MARBEK_LINUX_ONLY("reads the workbook back with Linux's python3 (openpyxl)");
  testing::TempDir dir;
  std::string sheet =
      fmt::format(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                  R"(<x:worksheet xmlns:x="{}"><x:dimension ref="A1:B3"/><x:sheetData>)"
                  R"(<x:row r="1"><x:c r="A1" t="inlineStr"><x:is><x:t>Category</x:t></x:is></x:c></x:row>)"
                  R"(<x:row r="3"><x:c r="B3" t="inlineStr"><x:is><x:t>Product Name</x:t></x:is></x:c></x:row>)"
                  R"(<x:row r="9"><x:c r="A9"><x:v>5</x:v></x:c></x:row></x:sheetData></x:worksheet>)",
                  kMainNs);
  // The relationship namespace has an unusual prefix as well, "rel" instead of "r", so the sheet's
  // id must be found by namespace and not by the name "r:id".
  std::string workbook = fmt::format(
      R"(<x:workbook xmlns:x="{}" xmlns:rel="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
      R"(<x:sheets><x:sheet name="Template" sheetId="1" rel:id="rId1"/></x:sheets></x:workbook>)",
      kMainNs);
  Workbook wb = Workbook::OpenBytes(EditPackage(SmallTemplate(), {{kSheetPart, sheet}, {"xl/workbook.xml", workbook}}));
  ASSERT_EQ(wb.SheetNames(), std::vector<std::string>{"Template"});
  // The three edits cover a cell put before an existing one (A3 before B3), a new row between two
  // others (7 between 3 and 9) and a cell added at the end of the last row (C9). The width then
  // needs a cols element that the sheet does not have yet.
  wb.SetInt("Template", "A3", 100780);
  wb.SetText("Template", "B7", "Green Tea");
  wb.SetText("Template", "C9", "x");
  wb.SetColumnWidth("Template", "B", "B", 40);
  wb.Save(dir.Path("prefixed.xlsx"));

  json s = SheetOf(ReadBack(dir.Path("prefixed.xlsx")), "Template");
  EXPECT_EQ(
      s["cells"],
      json({{"A1", "Category"}, {"A3", 100780}, {"B3", "Product Name"}, {"B7", "Green Tea"}, {"A9", 5}, {"C9", "x"}}));
  EXPECT_EQ(s["widths"], json({{"B", 40.0}}));
  std::string xml = PartText(util::ReadFile(dir.Path("prefixed.xlsx")), kSheetPart);
  // This sheet declares no default namespace. An element written without the prefix would belong
  // to none, and readers would pass over it.
  for (const char* plain : {"<row", "<c ", "<is>", "<t ", "<v>", "<cols>", "<col "}) {
    EXPECT_EQ(xml.find(plain), std::string::npos) << plain << " in " << xml;
  }
  // The template declared A1:B3 although it has a row 9. The range has to be worked out from the
  // cells, where C9 is the furthest.
  EXPECT_NE(xml.find(R"(<x:dimension ref="A1:C9"/>)"), std::string::npos) << xml;
}

// Export takes products left in a template out before it writes its own.
TEST(XlsxWorkbook, DroppedRowsAreGoneAndTheDimensionEndsBeforeThem) {
  MARBEK_LINUX_ONLY("reads the workbook back with Linux's python3 (openpyxl)");
  const std::string sheet = fmt::format(
      R"(<worksheet xmlns="{}"><dimension ref="A1:C9"/><sheetData>)"
      R"(<row r="1"><c r="A1" t="inlineStr"><is><t>key</t></is></c></row>)"
      R"(<row r="6"><c r="C6"><v>6</v></c></row><row r="7"><c r="A7"><v>7</v></c><c r="C7"><v>7</v></c></row>)"
      R"(<row r="9"><c r="B9"><v>9</v></c></row></sheetData></worksheet>)",
      kMainNs);
  struct Case {
    const char* name;
    std::vector<std::string> before;  // cells written before the drop, "B12"
    int from;
    std::vector<std::string> after;  // cells written after it
    json cells;
    std::string dimension;
  };
  // Rows shrink the dimension but columns do not. In the first case C6 is still there and B7 ends
  // it at A1:C7; in the third only A1 is left and the range is still A1:C1. The second case drops
  // rows 11 and 12, which were written in this session, and then writes row 10 anew. The last one
  // starts past row 9 and so drops nothing.
  const Case cases[] = {
      {"rows of the template", {}, 7, {"B7"}, {{"A1", "key"}, {"C6", 6}, {"B7", "B7"}}, "A1:C7"},
      {"rows written before",
       {"A12", "A11"},
       10,
       {"B10"},
       {{"A1", "key"}, {"C6", 6}, {"A7", 7}, {"C7", 7}, {"B9", 9}, {"B10", "B10"}},
       "A1:C10"},
      {"every row after the first", {}, 2, {}, {{"A1", "key"}}, "A1:C1"},
      {"past the last row", {}, 20, {}, {{"A1", "key"}, {"C6", 6}, {"A7", 7}, {"C7", 7}, {"B9", 9}}, "A1:C9"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    Workbook wb = Workbook::OpenBytes(TemplateWithSheet(sheet));
    for (const auto& cell : c.before) wb.SetText("Template", cell, cell);
    wb.DropRowsFrom("Template", c.from);
    std::vector<int> rows = wb.RowNumbers("Template");
    // Also true for an empty list, so the comparison of cells below is what shows that the rows
    // before the cut are still there.
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [&](int row) { return row < c.from; })) << c.name;
    // Writes into row numbers that were just dropped, which must give a new row without any of the
    // old cells: B7 must not bring A7 and C7 back.
    for (const auto& cell : c.after) wb.SetText("Template", cell, cell);
    wb.Save(dir.Path("dropped.xlsx"));
    EXPECT_EQ(SheetOf(ReadBack(dir.Path("dropped.xlsx")), "Template")["cells"], c.cells) << c.name;
    std::string xml = PartText(util::ReadFile(dir.Path("dropped.xlsx")), kSheetPart);
    EXPECT_NE(xml.find("<dimension ref=\"" + c.dimension + "\"/>"), std::string::npos) << c.name << ": " << xml;
  }
  Workbook wb = Workbook::OpenBytes(TemplateWithSheet(sheet));
  // Row numbers start at 1, so 0 is refused instead of being taken as all rows.
  EXPECT_EQ(ErrorText([&] { wb.DropRowsFrom("Template", 0); }), "invalid row number 0");
  EXPECT_EQ(ErrorText([&] { wb.DropRowsFrom("Other", 7); }), "sheet Other does not exist");
}

TEST(XlsxWorkbook, ColumnLettersRoundTrip) {
  // The cases stand where the number of letters changes or a letter wraps: Z is 26 and AA 27, and
  // AZ is 1 times 26 plus 26. DD is 4 times 26 plus 4, which is 108. XFD, 16384, is the last
  // column.
  const std::pair<int, const char*> cases[] = {{1, "A"},   {26, "Z"},   {27, "AA"},
                                               {52, "AZ"}, {108, "DD"}, {16384, "XFD"}};
  for (const auto& [n, letters] : cases) {
    EXPECT_EQ(ColumnLetters(n), letters);
    EXPECT_EQ(ColumnNumber(letters), n);
  }
  // 0 stands for no column, as columns count from 1. An empty text, lower-case letters and XFE,
  // one past the last column, all give it.
  EXPECT_EQ(ColumnNumber(""), 0);
  EXPECT_EQ(ColumnNumber("XFE"), 0);
  EXPECT_EQ(ColumnNumber("a"), 0);
}

}  // namespace
}  // namespace marbek::xlsx
