// End-to-end runs of `marbek templates`: the check of the templates export would fill, and
// --install of templates downloaded from Shopee.

#include <gtest/gtest.h>

#include "support/cli_runner.h"
#include "util/files.h"
#include "util/text.h"
#include "xlsx/packages.h"
#include "xlsx/read_back.h"
#include "xlsx/xlsx.h"
#include "xlsx/zip.h"

namespace marbek::testing {
namespace {

// Shopee's own template differs from our stand-in at least in its identity.
std::string OfficialTemplate(const std::string& name) {
  return BuiltinTemplateWith(name, {{"B2", "0f1e2d3c4b5a69788796a5b4c3d2e1f0"}});
}

// The run directory of the one export in `dir`, as export names it ("output/<stamp>").
std::string RunDirOf(const TempDir& dir) {
  std::string full = OnlySubdir(dir.Path("output"));
  return "output/" + full.substr(full.rfind('/') + 1);
}

constexpr const char* kBasicColumnsFit =
    "  A    Category                      ps_category|0|0                          ok\n"
    "  B    Product Name                  ps_product_name|1|0                      ok\n"
    "  C    Product Description           ps_product_description|1|0               ok\n"
    "  I    Parent SKU                    ps_sku_parent_short|0|0                  ok\n"
    "  P    Price                         ps_price|1|1                             ok\n"
    "  Q    Stock                         ps_stock|0|1                             ok\n"
    "  R    SKU                           ps_sku_short|0|0                         ok\n"
    "  U    Cover image                   ps_item_cover_image|0|3                  ok\n"
    "  V    Item Image 1                  ps_item_image_1|0|3                      ok\n"
    "  W    Item Image 2                  ps_item_image_2|0|3                      ok\n"
    "  X    Item Image 3                  ps_item_image_3|0|3                      ok\n"
    "  Y    Item Image 4                  ps_item_image_4|0|3                      ok\n"
    "  Z    Item Image 5                  ps_item_image_5|0|3                      ok\n"
    "  AA   Item Image 6                  ps_item_image_6|0|3                      ok\n"
    "  AB   Item Image 7                  ps_item_image_7|0|3                      ok\n"
    "  AC   Item Image 8                  ps_item_image_8|0|3                      ok\n"
    "  AD   Weight                        ps_weight|1|1                            ok\n"
    "  AH   Doorstep Delivery (Overseas)  channel_id.18045|0|0                     ok\n";

TEST(TemplatesCommand, BuiltinSetIsMarkedAsStandInsThatFit) {
  TempDir dir;
  CliResult r = RunCli({"templates"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(util::StartsWith(r.out, std::string("Kolvane dev\n\n"
                                                  "basic: built-in stand-in (no file at data/template/basic.xlsx)\n") +
                                          kBasicColumnsFit +
                                          "beauty: built-in stand-in (no file at data/template/beauty.xlsx)\n"))
      << r.out;
  for (const char* line : {
           "  AW   Region of Origin              ps_product_global_attribute.100037|0|0   ok\n"
           "  CO   Ingredient                    ps_product_global_attribute.100974|0|0   ok\n"
           "food_beverages: built-in stand-in (no file at data/template/food_beverages.xlsx)\n",
           "  AZ   Region of Origin              ps_product_global_attribute.100037|0|0   ok\n"
           "  BV   Ingredient                    ps_product_global_attribute.100974|0|0   ok\n"
           "\nEvery template fits: export writes each value under its key.\n"}) {
    EXPECT_TRUE(util::Contains(r.out, line)) << line << "\n" << r.out;
  }
  EXPECT_TRUE(util::EndsWith(r.out, "under its key.\n"));
  EXPECT_FALSE(util::Exists(dir.Path("data"))) << "listing writes nothing";
}

TEST(TemplatesCommand, EachProblemIsOneLineAndTheStatusIsOne) {
  TempDir dir;
  dir.Write("data/template/basic.xlsx", "this is not a zip");
  // Other flags after a key's name still name the same column.
  dir.Write("data/template/beauty.xlsx", BuiltinTemplateWith("beauty.xlsx", {{"A1", "ps_category|0|0"},
                                                                            {"CO1", "ps_product_global_attribute.100999|0|0"}}));
  dir.Write("data/template/food_beverages.xlsx", BuiltinTemplateWithColumnAtD("food_beverages.xlsx"));
  CliResult r = RunCli({"templates"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  for (const char* text : {
           "basic: data/template/basic.xlsx\n"
           "  cannot be used: reading zip: Unrecognized archive format\n"
           "beauty: data/template/beauty.xlsx\n"
           "  A    Category                      ps_category|1|0                          ok (\"ps_category|0|0\")\n",
           "  CO   Ingredient                    ps_product_global_attribute.100974|0|0   missing: not written\n"
           "food_beverages: data/template/food_beverages.xlsx\n"
           "  A    Category                      ps_category|1|0                          ok\n"
           "  B    Product Name                  ps_product_name|1|0                      ok\n"
           "  C    Product Description           ps_product_description|1|0               ok\n"
           "  I    Parent SKU                    ps_sku_parent_short|0|0                  moved to J\n",
           "  AZ   Region of Origin              ps_product_global_attribute.100037|0|0   moved to BA\n"
           "  BV   Ingredient                    ps_product_global_attribute.100974|0|0   moved to BW\n"
           "\n2 problems:\n"
           "  basic (data/template/basic.xlsx): cannot be used: reading zip: Unrecognized archive format\n"
           "  beauty (data/template/beauty.xlsx): no column has the key ps_product_global_attribute.100974|0|0 "
           "(Ingredient)\n"}) {
    EXPECT_TRUE(util::Contains(r.out, text)) << text << "\n" << r.out;
  }
  EXPECT_TRUE(util::EndsWith(r.out, "(Ingredient)\n")) << r.out;
}

TEST(TemplatesInstall, RefusesFilesThatAreNotUsableTemplates) {
  xlsx::Workbook no_template = xlsx::Workbook::New();
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> flags;
    std::string reason;
  };
  const Case cases[] = {
      {"not a zip", "PK? no, just text", {}, "not a Shopee mass-upload template: reading zip: Unrecognized archive format"},
      {"a zip that holds no workbook", xlsx::WriteZip({{"readme.txt", "hello"}}), {},
       "not a Shopee mass-upload template: not a workbook: no workbook part"},
      {"a workbook without a Template sheet", no_template.SaveBytes(), {},
       "not a Shopee mass-upload template: no sheet \"Template\""},
      {"a Template sheet without machine keys", SmallTemplate(), {},
       "not a Shopee mass-upload template: row 1 of its Template sheet holds no machine keys"},
      {"beauty without the ingredient key",
       BuiltinTemplateWith("beauty.xlsx", {{"CO1", "ps_product_global_attribute.100999|0|0"}}), {},
       "does not fit the beauty layout: no column has the key ps_product_global_attribute.100974|0|0 (Ingredient)"},
      {"family not settled by the content", BuiltinTemplateWith("basic.xlsx", {{"A2", "advanced"}}), {},
       "its content does not tell its family: name it with --family basic, beauty or food_beverages"},
      {"--family against the content", OfficialTemplate("beauty.xlsx"), {"--family", "food_beverages"},
       "its content makes it a beauty template, not food_beverages"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.Write("download.xlsx", c.content);
    std::vector<std::string> args = {"templates", "--install", "download.xlsx"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    CliResult r = RunCli(args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "Kolvane dev\n\n") << c.name;
    EXPECT_EQ(r.err, "refused download.xlsx: " + c.reason + "\n") << c.name;
    EXPECT_FALSE(util::Exists(dir.Path("data"))) << c.name << ": nothing is copied";
  }
}

TEST(TemplatesInstall, GoodFilesGoInPlaceKeepingTheOldOneAndExportUsesThem) {
  TempDir dir;
  dir.Write("data/template/beauty.xlsx", "the seller's older template");
  std::string beauty = OfficialTemplate("beauty.xlsx");
  std::string food = OfficialTemplate("food_beverages.xlsx");
  dir.Write("downloads/Shopee beauty.xlsx", beauty);
  dir.Write("downloads/fnb.xlsx", food);

  CliResult r = RunCli({"templates", "--install", "downloads/Shopee beauty.xlsx", "downloads/fnb.xlsx"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(util::Contains(r.out,
                             "Installed downloads/Shopee beauty.xlsx as the beauty template: data/template/beauty.xlsx "
                             "(previous file kept as data/template/beauty.xlsx.bak)\n"
                             "  A    Category                      ps_category|1|0                          ok\n"))
      << r.out;
  EXPECT_TRUE(util::Contains(r.out, "Installed downloads/fnb.xlsx as the food_beverages template: "
                                    "data/template/food_beverages.xlsx\n"))
      << r.out;
  EXPECT_EQ(dir.Read("data/template/beauty.xlsx"), beauty);
  EXPECT_EQ(dir.Read("data/template/beauty.xlsx.bak"), "the seller's older template");
  EXPECT_EQ(dir.Read("data/template/food_beverages.xlsx"), food);
  EXPECT_FALSE(util::Exists(dir.Path("data/template/food_beverages.xlsx.bak")));

  CliResult listed = RunCli({"templates"}, {.cwd = dir.path()});
  EXPECT_EQ(listed.status, 0) << listed.out;
  EXPECT_TRUE(util::Contains(listed.out, "\nbeauty: data/template/beauty.xlsx\n")) << listed.out;

  dir.Write("products.csv",
            "asin,amazon_price_jpy,weight_g,shopee_product_name,category_id\n"
            "B0CREAM002,500,200,Face Cream,100870\n"
            "B0WIDGET03,300,0,Widget,0\n");
  CliResult exported = RunCli({"export", "-i", "products.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  std::string run = RunDirOf(dir);
  EXPECT_TRUE(util::Contains(exported.out,
                             "  Mass upload Excel saved: " + run + "/mass_upload.xlsx (1 products, template: basic)\n"
                             "  note: built-in basic template used; for uploads put Shopee's current template at "
                             "data/template/basic.xlsx (marbek templates --install)\n"
                             "  Mass upload Excel saved: " + run + "/mass_upload_beauty.xlsx (1 products, template: beauty)\n"))
      << exported.out;
  EXPECT_FALSE(util::Contains(exported.out, "note: built-in beauty")) << exported.out;
  nlohmann::json book = ReadBack(dir.Path(run + "/mass_upload_beauty.xlsx"));
  const auto& cells = SheetOf(book, "Template")["cells"];
  EXPECT_EQ(cells["B2"], "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
  EXPECT_EQ(cells["R7"], "B0CREAM002");
}

TEST(TemplatesInstall, FamilyFlagSettlesWhatTheContentDoesNotAndFilesGoBesideTheConfiguration) {
  TempDir dir;
  dir.Write("shop/config.yaml", "");
  std::string other = BuiltinTemplateWith("basic.xlsx", {{"A2", "advanced"}, {"C2", "100001"}});
  dir.Write("other.xlsx", other);
  CliResult r = RunCli({"templates", "-c", "shop/config.yaml", "--install", "other.xlsx", "--family", "basic"},
                       {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(util::Contains(r.out, "Installed other.xlsx as the basic template: shop/data/template/basic.xlsx\n")) << r.out;
  EXPECT_EQ(dir.Read("shop/data/template/basic.xlsx"), other);

  dir.Write("products.csv", "asin,amazon_price_jpy,weight_g,shopee_product_name,category_id\nB0WIDGET03,300,0,Widget,0\n");
  CliResult exported = RunCli({"export", "-c", "shop/config.yaml", "-i", "products.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_FALSE(util::Contains(exported.out, "note:")) << exported.out;
  std::string run = RunDirOf(dir);
  EXPECT_EQ(SheetOf(ReadBack(dir.Path(run + "/mass_upload.xlsx")), "Template")["cells"]["C2"], "100001");

  CliResult bad = RunCli({"templates", "--install", "other.xlsx", "--family", "toys"}, {.cwd = dir.path()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(util::StartsWith(bad.err, "Error: unknown template family \"toys\" (basic, beauty or food_beverages)\n"))
      << bad.err;
}

}  // namespace
}  // namespace marbek::testing
