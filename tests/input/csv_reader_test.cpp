#include "input/csv_reader.h"

#include <gtest/gtest.h>

#include <sstream>

#include "input/csv.h"
#include "support/cli_runner.h"
#include "util/error.h"

namespace marbek::input {
namespace {

struct ReadOutcome {
  std::vector<model::Product> products;
  std::string warnings;
  std::string error;
};

ReadOutcome Read(const std::string& content) {
  testing::TempDir dir;
  std::string path = dir.Write("p.csv", content);
  ReadOutcome o;
  std::ostringstream err;
  try {
    o.products = ReadCSV(path, "https://www.amazon.co.jp", err);
  } catch (const Error& e) {
    o.error = e.what();
  }
  o.warnings = err.str();
  return o;
}

TEST(ReadCSV, ValidRowsBecomeProducts) {
  auto o = Read(
      " ASIN ,Amazon_Price_JPY,Weight_G,Shopee_Product_Name,shopee_category,category,category_id\n"
      "B000000001,1980,250,\"Green Tea, 100g\",,Food,100629\n"
      "\r\n"
      "B000000002,-5,0,\"Multi\nline \"\"quoted\"\"\",美容,,abc\r\n");
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.warnings, "");
  ASSERT_EQ(o.products.size(), 2u);
  const auto& p = o.products[0];
  EXPECT_EQ(p.ASIN, "B000000001");
  EXPECT_EQ(p.AmazonPriceJPY, 1980);
  EXPECT_EQ(p.WeightG, 250);
  EXPECT_EQ(p.ShopeeProductName, "Green Tea, 100g");
  EXPECT_EQ(p.Category, "");  // shopee_category exists, so category is not consulted
  EXPECT_EQ(p.ShopeeCategoryID, 100629);
  EXPECT_EQ(p.AmazonURL, "https://www.amazon.co.jp/dp/B000000001");
  EXPECT_EQ(o.products[1].AmazonPriceJPY, -5);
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
      "B000000003,\"1,980\",10,bad price\n"
      "B000000004,100,,empty weight\n"
      "B000000005,100,10,\n"
      "../../etc,100,10,path in asin\n"
      "B000000007,1.5,x,price first\n");
  EXPECT_EQ(o.error, "");
  ASSERT_EQ(o.products.size(), 1u);
  EXPECT_EQ(o.warnings,
            "CSV validation warnings (6 issues):\n"
            "  - line 3: empty ASIN\n"
            "  - line 4: invalid amazon_price_jpy '1,980'\n"
            "  - line 5: invalid weight_g ''\n"
            "  - line 6: empty shopee_product_name\n"
            "  - line 7: invalid ASIN '../../etc'\n"
            "  - line 8: invalid amazon_price_jpy '1.5'\n");
}

TEST(ReadCSV, FileLevelErrors) {
  struct Case {
    std::string content;
    std::string error;
  } cases[] = {
      {"", "CSV must have a header row and at least one data row"},
      {"asin,amazon_price_jpy,weight_g,shopee_product_name\n\n\n", "CSV must have a header row and at least one data row"},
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
      {"asin;price\nB1;1\n", "missing required column: asin"},  // not every name there: no guess
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.content).error, c.error) << c.content;
  }
}

TEST(ReadCSV, EncodingsSellersSave) {
  const std::string header = "asin,amazon_price_jpy,weight_g,shopee_product_name\n";
  struct Case {
    std::string content;
    std::string name;  // of the product; empty when the read fails
    bool shift_jis;    // the notice is printed
    std::string error;
  } cases[] = {
      {"\xEF\xBB\xBF" + header + "B1,1,1,緑茶\n", "緑茶", false, ""},                 // Excel's "CSV UTF-8"
      {header + "B1,1,1,\x97\xce\x92\x83 \x83\x5c\x81\x5b\x83\x5c\n", "緑茶 ソーソ", true, ""},  // plain "CSV"
      {header + "B1,1,1,\xef\xbf\xbd\n", "\xef\xbf\xbd", false, ""},               // a real U+FFFD is text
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
      name = ReadCSV(path, "https://www.amazon.co.jp", err).at(0).ShopeeProductName;
    } catch (const Error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.content;
    EXPECT_EQ(name, c.name) << c.content;
    EXPECT_EQ(err.str(), c.shift_jis ? "reading " + path + " as Shift_JIS\n" : "") << c.content;
  }
}

TEST(ReadCSV, DuplicateASINsWarnOncePerASINAndStayInTheList) {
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
  EXPECT_EQ(o.products.size(), 6u);
  EXPECT_EQ(o.warnings,
            "CSV validation warnings (3 issues):\n"
            "  - line 4: invalid amazon_price_jpy 'x'\n"
            "  - duplicate ASIN B2 on lines 2, 6, 8\n"
            "  - duplicate ASIN B1 on lines 3, 5\n");
}

// A file ending in "\n\r" failed as a record of one field; Go's reader takes the stray carriage
// return for a blank line.
TEST(ReadCSV, StrayCarriageReturnAtTheEndIsABlankLine) {
  auto o = Read("asin,amazon_price_jpy,weight_g,shopee_product_name\r\nB1,1,1,Tea\r\n\r");
  EXPECT_EQ(o.error, "");
  ASSERT_EQ(o.products.size(), 1u);
  EXPECT_EQ(o.products[0].ShopeeProductName, "Tea");
  EXPECT_EQ(ParseCSV("a,b\n\r").size(), 1u);
  EXPECT_EQ(ParseCSV("a,b\r").at(0), (Record{"a", "b"}));
}

TEST(ReadCSV, MissingFile) {
  std::ostringstream err;
  try {
    ReadCSV("/nonexistent/p.csv", "https://www.amazon.co.jp", err);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "opening CSV: open /nonexistent/p.csv: no such file or directory");
  }
}

TEST(ReadCSV, GarbageNeverCrashes) {
  std::string garbage;
  for (int i = 0; i < 20000; ++i) garbage += static_cast<char>((i * 7919) % 256);
  auto o = Read(garbage);
  EXPECT_FALSE(o.error.empty());
  std::string long_line = "asin,amazon_price_jpy,weight_g,shopee_product_name\nB1,1,1," + std::string(1 << 20, 'x') + "\n";
  auto big = Read(long_line);
  ASSERT_EQ(big.products.size(), 1u);
  EXPECT_EQ(big.products[0].ShopeeProductName.size(), 1u << 20);
}

// The title step reads the file through ReadProductNames: it must keep the same products and
// say the same things as ReadCSV, whatever the file.
TEST(ReadProductNames, AgreesWithReadCSV) {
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
  auto back = ParseCSV(FormatCSVRecord({"a", "b,c", "say \"hi\"", "two\nlines", ""}));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], (Record{"a", "b,c", "say \"hi\"", "two\nlines", ""}));
}

}  // namespace
}  // namespace marbek::input
