/*
 * Feeds CSV text to the product reader through files in temporary directories and compares the
 * products kept, the messages printed and the error thrown with exact expected text. Most tests go
 * through one helper that returns all three together, so a test can check what was printed even
 * when the read failed. The amount parser, the record parser and the record formatter are also
 * called directly. Messages can name the input file, whose directory changes from run to run, so
 * expectations are built with util::ShownPath or have the path replaced by a fixed letter.
 */
#include "input/csv_reader.h"
#include "util/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "input/csv.h"
#include "support/cli_runner.h"
#include "util/error.h"
#include "util/text.h"

namespace marbek::input {
namespace {

// What one read gave. Products stay empty when the read throws, because the assignment from
// ReadCSV never completes; the path is kept only so that tests can rebuild messages that name the
// file.
struct ReadOutcome {
  std::vector<model::Product> products;
  std::string warnings;
  std::string error;
  std::string path;
};

// Writes the content byte for byte to a file of its own and reads it back through ReadCSV. Only
// Error is caught, so an exception of another type escapes and fails the test that called.
ReadOutcome Read(const std::string& content) {
  testing::TempDir dir;
  std::string path = dir.Write("p.csv", content);
  ReadOutcome o;
  o.path = path;
  std::ostringstream err;
  try {
    o.products = ReadCSV(path, "https://www.amazon.co.jp", err);
  } catch (const Error& e) {
    o.error = e.what();
  }
  // Taken after the try block, so that warnings printed before a throw are kept too; the test of
  // mistyped headers compares both for the same read.
  o.warnings = err.str();
  return o;
}

TEST(ReadCSV, ValidRowsBecomeProducts) {
  // The header is padded and in mixed case, the line holding only CRLF is no record, and the last
  // name spans two lines with doubled quotes. The first row's empty shopee_category stands beside
  // a filled category to show which of the two columns is read.
  auto o = Read(
      " ASIN ,Amazon_Price_JPY,Weight_G,Shopee_Product_Name,shopee_category,category,category_id\n"
      "B000000001,1980,250,\"Green Tea, 100g\",,Food,100629\n"
      "\r\n"
      "B000000002,5,0,\"Multi\nline \"\"quoted\"\"\",美容,,abc\r\n");
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.warnings, "");
  // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
  // vector.
  ASSERT_EQ(o.products.size(), 2u);
  const auto& p = o.products[0];
  EXPECT_EQ(p.ASIN, "B000000001");
  EXPECT_EQ(p.AmazonPriceJPY, 1980);
  EXPECT_EQ(p.WeightG, 250);
  EXPECT_EQ(p.ShopeeProductName, "Green Tea, 100g");
  EXPECT_EQ(p.Category, "");  // shopee_category exists, so category is not consulted
  EXPECT_EQ(p.ShopeeCategoryID, 100629);
  EXPECT_EQ(p.AmazonURL, "https://www.amazon.co.jp/dp/B000000001");
  EXPECT_EQ(o.products[1].AmazonPriceJPY, 5);
  EXPECT_EQ(o.products[1].ShopeeProductName, "Multi\nline \"quoted\"");
  EXPECT_EQ(o.products[1].Category, "美容");
  EXPECT_EQ(o.products[1].ShopeeCategoryID, 0);  // not a number: 0 without a warning
}

TEST(ReadCSV, BadRowsWarnOnceEachAndAreSkipped) {
  auto o = Read(
      "asin,amazon_price_jpy,weight_g,shopee_product_name\n"
      "B000000001,100,10,ok\n"
      ",100,10,no asin\n"
      "\n"
      "B000000003,\"19,80\",10,bad price\n"
      "B000000004,100,,empty weight\n"
      "B000000005,100,10,\n"
      "../../etc,100,10,path in asin\n"
      "B000000007,1.5,x,price first\n"
      "nul,100,10,a device on Windows\n"
      "COM3,100,10,a device on Windows\n"
      "COM10,100,10,no device\n"
      // An empty price hid behind the count of issues, and 0 was listed at Shopee's fees alone.
      "B000000012,,10,empty price\n"
      "B000000013,0,10,free\n"
      "B000000014,-5,10,negative\n");
  EXPECT_EQ(o.error, "");
  // The rows kept are the first and COM10; the other eleven rows of data each account for one of
  // the 11 issues.
  ASSERT_EQ(o.products.size(), 2u);
  EXPECT_EQ(o.warnings,
            "CSV validation warnings (11 issues):\n"
            "  - line 3: empty ASIN\n"
            "  - line 4: invalid amazon_price_jpy '19,80'\n"
            "  - line 5: invalid weight_g ''\n"
            "  - line 6: empty shopee_product_name\n"
            "  - line 7: invalid ASIN '../../etc'\n"
            "  - line 8: invalid amazon_price_jpy '1.5'\n"
            "  - line 9: invalid ASIN 'nul' (Windows keeps the name for a device)\n"
            "  - line 10: invalid ASIN 'COM3' (Windows keeps the name for a device)\n"
            "  - line 12: B000000012 has no amazon_price_jpy: left out\n"
            "  - line 13: B000000013 has amazon_price_jpy 0, no cost to price from: left out\n"
            "  - line 14: B000000014 has amazon_price_jpy -5, no cost to price from: left out\n");
}

// Regression: a cell's NUL and terminal escape bytes were echoed raw in the warnings.
TEST(ReadCSV, WarningsEscapeTheControlBytesOfCells) {
  // The NUL is added as a std::string of length 1, since a literal converted to std::string would
  // end at it. In the expected text the header's J has become j, because column names are
  // lowercased before they are shown, while the cell keeps its J.
  auto o = Read(
      "asin,amazon_price_jpy,weight_g,shopee_product_name,shopee_category\x1b[2J\n"
      "B000000001,100,10,ok,\n"
      "B000000002,1" +
      std::string(1, '\0') + "\x1b[2J,10,bad price,\n");
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.warnings, "  warning: " + util::ShownPath(o.path) +
                            ": unknown column 'shopee_category\\x1B[2j' (did you mean shopee_category?)\n"
                            "CSV validation warnings (1 issues):\n"
                            "  - line 3: invalid amazon_price_jpy '1\\x00\\x1B[2J'\n");
}

// These faults refuse the file as a whole, so each case expects one thrown message instead of a
// list of warnings. Columns in parse errors count from 1: in A,1,1,a "b" the bare quote is the
// ninth character.
TEST(ReadCSV, FileLevelErrors) {
  struct Case {
    std::string content;
    std::string error;
  } cases[] = {
      // The file is named: "(<path> is empty)", "(<path> has only its header)".
      {"", "CSV must have a header row and at least one data row (P is empty)"},
      {"asin,amazon_price_jpy,weight_g,shopee_product_name\n\n\n",
       "CSV must have a header row and at least one data row (P has only its header)"},
      {"asin,amazon_price_jpy,shopee_product_name\nA,1,n\n", "missing required column: weight_g"},
      {"asin,amazon_price_jpy,weight_g,shopee_product_name\nA,1,1,n\nB,1,1\n",
       "reading CSV: record on line 3: wrong number of fields"},
      {"asin,amazon_price_jpy,weight_g,shopee_product_name\nA,1,1,a \"b\"\n",
       "reading CSV: parse error on line 2, column 9: bare \" in non-quoted field"},
      {"asin,amazon_price_jpy,weight_g,shopee_product_name\nA,1,1,\"open\n",
       "reading CSV: record on line 2; parse error on line 3, column 1: extraneous or missing \" in quoted-field"},
      {"asin,amazon_price_jpy,weight_g,shopee_product_name\n,1,1,n\n", "no valid products found in CSV"},
      // Saved by Excel where ',' is the decimal mark; the row's comma would otherwise be the fault named.
      {"ASIN; amazon_price_jpy;weight_g;shopee_product_name\nB1;1;1;Tea, green\n",
       "reading CSV: the file uses ';' between columns; save it with ',' between columns"},
      // Every missing column at once; not every name there: no guess.
      {"asin;price\nB1;1\n", "missing required columns: asin, amazon_price_jpy, weight_g, shopee_product_name"},
  };
  for (const auto& c : cases) {
    ReadOutcome o = Read(c.content);
    // The path is swapped for P so that the table can hold fixed text; a message without the path
    // passes through unchanged.
    EXPECT_EQ(util::ReplaceAll(o.error, util::ShownPath(o.path), "P"), c.error) << c.content;
  }
}

// Offsets in the errors count bytes from 0 over the whole file. The header takes 51 bytes and the
// row of B1 ten more, so the bad byte after "B2,1,1," is at 51 + 10 + 7 = 68. In the last case the
// three bytes of the mark count as well: 3 + 51 + 7 = 61.
TEST(ReadCSV, EncodingsSellersSave) {
  const std::string header = "asin,amazon_price_jpy,weight_g,shopee_product_name\n";
  struct Case {
    std::string content;
    std::string name;  // of the product; empty when the read fails
    bool shift_jis;    // the notice is printed
    std::string error;
  } cases[] = {
      {"\xEF\xBB\xBF" + header + "B1,1,1,緑茶\n", "緑茶", false, ""},                            // Excel's "CSV UTF-8"
      {header + "B1,1,1,\x97\xce\x92\x83 \x83\x5c\x81\x5b\x83\x5c\n", "緑茶 ソーソ", true, ""},  // plain "CSV"
      {header + "B1,1,1,\xef\xbf\xbd\n", "\xef\xbf\xbd", false, ""},  // a real U+FFFD is text
      {header + "B1,1,1,ok\nB2,1,1,\x80\n", "", false,
       "reading CSV: line 3 (byte offset 68): neither UTF-8 nor Shift_JIS text"},
      {"\xEF\xBB\xBF" + header + "B1,1,1,\xe7\xb7\n", "", false,  // the mark says UTF-8: no second guess
       "reading CSV: line 2 (byte offset 61): neither UTF-8 nor Shift_JIS text"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    std::string path = dir.Write("p.csv", c.content);
    std::ostringstream err;
    std::string error, name;
    try {
      // at(0) throws std::out_of_range when no product was read. That is not caught here, so an
      // empty result cannot pass for an expected error.
      name = ReadCSV(path, "https://www.amazon.co.jp", err).at(0).ShopeeProductName;
    } catch (const Error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.content;
    EXPECT_EQ(name, c.name) << c.content;
    // The comparison is exact, so a read as UTF-8 must print nothing at all, and a failed read
    // must not claim Shift_JIS first.
    EXPECT_EQ(err.str(), c.shift_jis ? "reading " + util::ShownPath(path) + " as Shift_JIS\n" : "") << c.content;
  }
}

// Regression: every row of an ASIN got the results of its last row, as results are kept by ASIN.
TEST(ReadCSV, DuplicateASINsWarnOncePerASINAndOnlyTheFirstRowCounts) {
  auto o = Read(
      "asin,amazon_price_jpy,weight_g,shopee_product_name\n"
      "B2,1,1,a\n"
      "B1,1,1,b\n"
      "B2,x,1,bad price: not counted\n"
      "B1,1,1,c\n"
      "\n"
      "B2,1,1,d\n"
      "B3,1,1,e\n"
      "B2,1,1,f\n");
  EXPECT_EQ(o.error, "");
  // The products keep the order of their first valid rows, B2, B1, B3, and the warnings about
  // duplicates follow the same order.
  ASSERT_EQ(o.products.size(), 3u);
  EXPECT_EQ(o.products[0].ShopeeProductName, "a");
  EXPECT_EQ(o.products[1].ShopeeProductName, "b");
  EXPECT_EQ(o.products[2].ShopeeProductName, "e");
  // Three issues: one bad price and one for each repeated ASIN, however many rows repeat it.
  EXPECT_EQ(o.warnings,
            "CSV validation warnings (3 issues):\n"
            "  - line 4: invalid amazon_price_jpy 'x'\n"
            "  - duplicate ASIN B2 on lines 2, 6, 8: only line 2 is used\n"
            "  - duplicate ASIN B1 on lines 3, 5: only line 3 is used\n");
}

// A file ending in "\n\r" failed as a record of one field; Go's reader takes the stray carriage
// return for a blank line.
TEST(ReadCSV, StrayCarriageReturnAtTheEndIsABlankLine) {
  auto o = Read("asin,amazon_price_jpy,weight_g,shopee_product_name\r\nB1,1,1,Tea\r\n\r");
  EXPECT_EQ(o.error, "");
  ASSERT_EQ(o.products.size(), 1u);
  EXPECT_EQ(o.products[0].ShopeeProductName, "Tea");
  // The parser is also called directly: a lone carriage return after the newline adds no record,
  // and one right after the last field ends the record without becoming part of the field.
  EXPECT_EQ(ParseCSV("a,b\n\r").size(), 1u);
  EXPECT_EQ(ParseCSV("a,b\r").at(0), (Record{"a", "b"}));
}

// The error must carry both the step that failed and the system's reason, with the path in its
// shown form.
TEST(ReadCSV, MissingFile) {
  std::ostringstream err;
  try {
    ReadCSV("/nonexistent/p.csv", "https://www.amazon.co.jp", err);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "opening CSV: open " + util::ShownPath("/nonexistent/p.csv") + ": no such file or directory");
  }
}

TEST(ReadCSV, GarbageNeverCrashes) {
  std::string garbage;
  // 7919 is odd, so its multiples modulo 256 pass through every byte value once in each run of 256
  // steps, NUL, quotes and line ends included. The largest product, 19999 * 7919, still fits an
  // int.
  for (int i = 0; i < 20000; ++i) garbage += static_cast<char>((i * 7919) % 256);
  auto o = Read(garbage);
  EXPECT_FALSE(o.error.empty());
  // A field of 1 MiB must arrive whole: the reader may not cut or refuse a long line.
  std::string long_line =
      "asin,amazon_price_jpy,weight_g,shopee_product_name\nB1,1,1," + std::string(1 << 20, 'x') + "\n";
  auto big = Read(long_line);
  ASSERT_EQ(big.products.size(), 1u);
  EXPECT_EQ(big.products[0].ShopeeProductName.size(), 1u << 20);
}

// Excel writes a yen amount as the cell shows it: "1,280", "¥1,280", or in full-width digits
// typed with a Japanese input method. Every product written so was dropped.
TEST(ParseAmount, NumbersAsSpreadsheetsWriteThem) {
  // Here yen says whether a yen sign is allowed, and rewritten whether the text differed from a
  // plain number. A comma counts as a thousands separator only with one to three digits before the
  // first and exactly three after each, so 1,234,567 is read and 12,80 is not.
  struct Case {
    const char* text;
    bool yen;
    std::optional<int64_t> want;
    bool rewritten;
  } cases[] = {
      {"1280", true, 1280, false},
      {"-5", true, -5, false},
      {"1,280", true, 1280, true},
      {"1,234,567", false, 1234567, true},
      {"¥1,280", true, 1280, true},
      {"￥1280", true, 1280, true},
      {"\\1,280", true, 1280, true},  // the yen sign of a Shift_JIS file
      {"１２８０", true, 1280, true},
      {"１，２８０", false, 1280, true},
      {"-¥1,280", true, -1280, true},
      {"¥1,280", false, std::nullopt, false},  // a weight has no yen sign
      {"12,80", true, std::nullopt, false},    // a decimal comma, not a thousands separator
      {"1,2800", true, std::nullopt, false},
      {"1234,567", true, std::nullopt, false},
      {",280", true, std::nullopt, false},
      {"1,,280", true, std::nullopt, false},
      {"1,280.00", true, std::nullopt, false},
      {"1280円", true, std::nullopt, false},
      {"¥", true, std::nullopt, false},
      {"", true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of what is expected, so the check below passes only if ParseAmount
    // sets the flag on every path, including when it returns no value.
    bool rewritten = !c.rewritten;
    EXPECT_EQ(ParseAmount(c.text, c.yen, &rewritten), c.want) << c.text;
    EXPECT_EQ(rewritten, c.rewritten) << c.text;
  }
}

TEST(ReadCSV, NumbersAsExcelShowsThemAndTheJapaneseName) {
  // The first two rows each hold two rewritten numbers, yet the note says 2 rows, because it
  // counts rows and not cells. The refused row with 12,80 is not part of that count, and the row
  // of plain numbers is not either.
  auto o = Read(
      "asin,amazon_price_jpy,weight_g,shopee_product_name,title_jp\n"
      "B000000001,\"1,280\",\"1,800\",Rice cooker,炊飯器\n"
      "B000000002,¥1280,１２０,Tea,\n"
      "B000000003,980,50,Soap,石鹸\n"
      "B000000004,\"12,80\",50,Bad,\n");
  ASSERT_EQ(o.products.size(), 3u);
  EXPECT_EQ(o.products[0].AmazonPriceJPY, 1280);
  EXPECT_EQ(o.products[0].WeightG, 1800);
  EXPECT_EQ(o.products[0].JapaneseName, "炊飯器");
  EXPECT_EQ(o.products[1].AmazonPriceJPY, 1280);
  EXPECT_EQ(o.products[1].WeightG, 120);
  EXPECT_EQ(o.products[1].JapaneseName, "");
  EXPECT_EQ(o.products[2].AmazonPriceJPY, 980);
  EXPECT_EQ(o.warnings,
            "  note: " + util::ShownPath(o.path) +
                ": numbers written as 1,280, ¥1,280 or in full-width digits read as plain numbers (2 rows)\n"
                "CSV validation warnings (1 issues):\n"
                "  - line 5: invalid amazon_price_jpy '12,80'\n");
}

// A mistyped header gave "missing required column" with no hint, or, for an optional column,
// nothing at all: every product lost its category.
TEST(ReadCSV, MistypedColumnNamesAreNamed) {
  // The hint runs both ways: the error for a missing column names the closest header found, and
  // the warning for an unknown header names the column it resembles. Neither price nor
  // monthly_sales is close enough to a known name, so no warning is expected for them.
  struct Case {
    std::string header;
    std::string error;
    std::vector<std::string> unknown;  // warned columns and the names suggested
  } cases[] = {
      {"asin,amazon_price_jpy,weight_g,shopee_prodcut_name",
       "missing required column: shopee_product_name (did you mean shopee_prodcut_name?)",
       {"'shopee_prodcut_name' (did you mean shopee_product_name?)"}},
      {"ASIN,Amazon_Price,weight_g,shopee_product_name",
       "missing required column: amazon_price_jpy (did you mean amazon_price?)",
       {"'amazon_price' (did you mean amazon_price_jpy?)"}},
      {"asin,price,weight_g,shopee_product_name", "missing required column: amazon_price_jpy", {}},
      {"asin,amazon_price_jpy,weight_g,shopee_product_name,shopee_categroy,monthly_sales,weight",
       "",
       {"'shopee_categroy' (did you mean shopee_category?)", "'weight' (did you mean weight_g?)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    // The row needs as many fields as the header, or the read would stop at the field count. The
    // last header has six commas, so three are added and the row becomes B1,1,1,Tea,,, with empty
    // optional cells.
    auto extra = static_cast<size_t>(std::count(c.header.begin(), c.header.end(), ',') - 3);
    auto o = Read(c.header + "\nB1,1,1,Tea" + std::string(extra, ',') + "\n");
    EXPECT_EQ(o.error, c.error);
    std::string want;
    // These warnings are expected in the failing cases too, so they have to be printed before the
    // missing column is thrown.
    for (const auto& u : c.unknown) want += "  warning: " + util::ShownPath(o.path) + ": unknown column " + u + "\n";
    EXPECT_EQ(o.warnings, want);
  }
}

TEST(ReadCSV, TabsAndExcelsUnicodeText) {
  // The same tab-separated rows are refused as UTF-8 and accepted as UTF-16. The comma inside the
  // product name must not be mistaken for a separator.
  const std::string rows = "asin\tamazon_price_jpy\tweight_g\tshopee_product_name\r\nB1\t980\t50\t緑茶, 50 g\r\n";
  auto tabs = Read(rows);
  EXPECT_EQ(tabs.error, "reading CSV: the file uses tabs between columns; save it as CSV UTF-8 (comma-separated)");
  // Excel's "Unicode text": UTF-16 with its byte-order mark, tabs between columns.
  std::u16string wide;
  // DecodeRune reports each character's byte length through len, which moves the loop on. The cast
  // keeps 16 bits, enough for these rows; a character above U+FFFF would lose its upper bits and
  // is therefore appended as a literal below.
  for (size_t i = 0, len = 0; i < rows.size(); i += len) wide += static_cast<char16_t>(util::DecodeRune(rows, i, &len));
  wide += u"B2\t1,280\t60\t\U0001F375\r\n";  // a character beyond 16 bits takes two units
  for (bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : wide) {
      char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      // The braces build a string of exactly two chars, so the zero high byte of an ASCII
      // character is kept.
      bytes += big_endian ? std::string{hi, lo} : std::string{lo, hi};
    }
    auto o = Read(bytes);
    ASSERT_EQ(o.error, "");
    ASSERT_EQ(o.products.size(), 2u);
    EXPECT_EQ(o.products[0].ShopeeProductName, "緑茶, 50 g");
    EXPECT_EQ(o.products[1].AmazonPriceJPY, 1280);
    EXPECT_EQ(o.products[1].ShopeeProductName, "\U0001F375");
    // Only the first line is compared, because the cell 1,280 is a rewritten number and brings a
    // note of its own.
    EXPECT_EQ(o.warnings.substr(0, o.warnings.find('\n')),
              "reading " + util::ShownPath(o.path) + " as Unicode text (UTF-16, tabs between columns)");
    // With N bytes, dropping the last leaves half a unit that begins at offset N - 2, which is the
    // offset the error must name.
    EXPECT_EQ(Read(bytes.substr(0, bytes.size() - 1)).error,
              "reading CSV: byte offset " + std::to_string(bytes.size() - 2) + ": broken UTF-16 text");
  }
}

// The title step reads the file through ReadProductNames: it must keep the same products and
// say the same things as ReadCSV, whatever the file.
TEST(ReadProductNames, AgreesWithReadCSV) {
  // The files cover quoting, duplicates, refused rows, padded names, Shift_JIS and four kinds of
  // whole-file failure, so that a rule changed in one reader but not in the other shows up here.
  const std::string header = "asin,amazon_price_jpy,weight_g,shopee_product_name\n";
  const std::string files[] = {
      " ASIN ,Amazon_Price_JPY,Weight_G,Shopee_Product_Name\nB1,1980,250,\"Green Tea, 100g\"\n\r\n"
      "B2,-5,0,\"Multi\nline \"\"quoted\"\"\"\r\n",
      header + "B2,1,1,a\n,1,1,no asin\nB1,1,1, b \nB2,x,1,bad\nB1,1,1,c\n../x,1,1,d\nB2,1,,e\nB2,1,1,\n",
      header + "B1,1,1,\x97\xce\x92\x83\n",  // Shift_JIS
      header + ",1,1,n\n",
      header + "A,1,1,n\nB,1,1\n",
      "asin,amazon_price_jpy,shopee_product_name\nA,1,n\n",
      header,
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    testing::TempDir dir;
    std::string path = dir.Write("p.csv", file);
    ReadOutcome want;
    std::ostringstream want_err, err;
    try {
      want.products = ReadCSV(path, "https://www.amazon.co.jp", want_err);
    } catch (const Error& e) {
      want.error = e.what();
    }
    std::string error;
    // Stays empty when the read throws, which matches the empty product list of a failed ReadCSV
    // and lets the size check run for every file.
    ProductNames got;
    try {
      got = ReadProductNames(path, err);
    } catch (const Error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, want.error);
    EXPECT_EQ(err.str(), want_err.str());
    ASSERT_EQ(got.size(), want.products.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got.asin(i), want.products[i].ASIN);
      EXPECT_EQ(got.name(i), want.products[i].ShopeeProductName);
    }
  }
}

TEST(CSVFormat, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(FormatCSVRecord({"a", "b,c", "say \"hi\"", "two\nlines", ""}),
            "a,\"b,c\",\"say \"\"hi\"\"\",\"two\nlines\",\n");
  // Reading the record back shows that the quoting is enough: the line break inside a field does
  // not start a second record, and the empty last field is not lost.
  auto back = ParseCSV(FormatCSVRecord({"a", "b,c", "say \"hi\"", "two\nlines", ""}));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], (Record{"a", "b,c", "say \"hi\"", "two\nlines", ""}));
}

}  // namespace
}  // namespace marbek::input
