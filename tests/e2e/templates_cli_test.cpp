// Linux only: runs the Linux binary against fixture sites; tests/windows/e2e.py runs marbek.exe.
// End-to-end runs of `marbek templates`: the check of the templates export would fill, and
// --install of templates downloaded from Shopee.

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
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
  // The changed B2 is what the export test looks for in the finished workbook, to prove that
  // export filled the installed file and not the built-in one.
  return BuiltinTemplateWith(name, {{"B2", "0f1e2d3c4b5a69788796a5b4c3d2e1f0"}});
}

// The run directory of the one export in `dir`, as export names it ("output/<stamp>").
// The dated copies that installing kept of a family's earlier templates, oldest first.
std::vector<std::string> Backups(const TempDir& dir, const std::string& family) {
  // Paths are returned relative to the test's directory, as the command prints them, so they serve
  // both for dir.Read and for comparing with its output. The template folder must exist, or the
  // iterator throws.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path("data/template"))) {
    std::string name = e.path().filename().string();
    // The dot after ".xlsx" leaves out the template in use: "beauty.xlsx" does not start with
    // "beauty.xlsx.".
    if (util::StartsWith(name, family + ".xlsx.") && util::EndsWith(name, ".bak"))
      names.push_back("data/template/" + name);
  }
  // The iterator gives files in no set order. The date is part of the name, so sorting by name
  // puts the oldest first.
  std::sort(names.begin(), names.end());
  return names;
}

// The run directory below `base`, the folder of the configuration in use.
std::string RunDirOf(const TempDir& dir, const std::string& base = "") {
  // Turns the full path of the run directory into the relative one the command prints, such as
  // "shop/output/<stamp>" for base "shop". It relies on OnlySubdir, so call it after a single
  // export.
  std::string output = base.empty() ? "output" : base + "/output";
  std::string full = OnlySubdir(dir.Path(output));
  return output + "/" + full.substr(full.rfind('/') + 1);
}

// The letter in front is the column where the built-in template has the key, and it stays the same
// for an installed file whose columns differ: there the end of the line says "moved to J" or
// "missing". Spaces count, as the tests compare the text exactly.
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

// Printed after the columns of a family. Whether grams or kilograms are written is decided by the
// heading of the Weight column, so templates with another heading get another line.
constexpr const char* kInKilograms =
    "  weight written in kilograms (the template's Weight column does not ask for grams)\n";

TEST(TemplatesCommand, BuiltinSetIsMarkedAsStandInsThatFit) {
  // The directory is empty, so each family falls back to its built-in template.
  TempDir dir;
  CliResult r = RunCli({"templates"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Checks the output from its first byte, so nothing can slip in between the banner, the basic
  // table and the start of beauty.
  EXPECT_TRUE(util::StartsWith(r.out, std::string("Kolvane dev\n\n"
                                                  "basic: built-in stand-in (no file at data/template/basic.xlsx)\n") +
                                          kBasicColumnsFit + kInKilograms +
                                          "beauty: built-in stand-in (no file at data/template/beauty.xlsx)\n"))
      << r.out;
  // Each text runs on into what follows the family's last columns, which also checks the order of
  // the families. The same key sits in a different column per family: Region of Origin is in AW
  // for beauty and in AZ for food_beverages.
  for (const std::string& line :
       {std::string("  AW   Region of Origin              ps_product_global_attribute.100037|0|0   ok\n"
                    "  CO   Ingredient                    ps_product_global_attribute.100974|0|0   ok\n") +
            kInKilograms + "food_beverages: built-in stand-in (no file at data/template/food_beverages.xlsx)\n",
        std::string("  AZ   Region of Origin              ps_product_global_attribute.100037|0|0   ok\n"
                    "  BV   Ingredient                    ps_product_global_attribute.100974|0|0   ok\n") +
            kInKilograms + "\nEvery template fits: export writes each value under its key.\n"}) {
    EXPECT_TRUE(util::Contains(r.out, line)) << line << "\n" << r.out;
  }
  // "Every template fits" alone read as ready for a real upload.
  EXPECT_TRUE(util::EndsWith(r.out,
                             "under its key.\nbasic, beauty, food_beverages are our built-in stand-ins, not "
                             "Shopee's own: before a real upload, download the templates from Seller Centre "
                             "(Mass Upload) and install them with `marbek templates --install FILE.xlsx`\n"))
      << r.out;
  EXPECT_FALSE(util::Exists(dir.Path("data"))) << "listing writes nothing";
}

TEST(TemplatesCommand, EachProblemIsOneLineAndTheStatusIsOne) {
  TempDir dir;
  // The three files differ in how bad they are: basic cannot be opened, beauty lacks a key, and
  // food_beverages merely has its columns moved. The first two are problems, the third is not.
  dir.Write("data/template/basic.xlsx", "this is not a zip");
  // Other flags after a key's name still name the same column.
  dir.Write("data/template/beauty.xlsx",
            BuiltinTemplateWith("beauty.xlsx",
                                {{"A1", "ps_category|0|0"}, {"CO1", "ps_product_global_attribute.100999|0|0"}}));
  dir.Write("data/template/food_beverages.xlsx", BuiltinTemplateWithColumnAtD("food_beverages.xlsx"));
  CliResult r = RunCli({"templates"}, {.cwd = dir.path()});
  // One unusable template is enough for status 1, although the others are still checked and
  // listed. The findings are the command's regular output, so stderr stays empty.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // The first text also covers a key whose flags differ: it counts as ok, and the key found in the
  // file is shown in brackets. The category line leaves out basic, which could not be read.
  for (const std::string& text :
       {std::string(
            "basic: data/template/basic.xlsx\n"
            "  cannot be used: reading zip: Unrecognized archive format\n"
            "beauty: data/template/beauty.xlsx\n"
            "  A    Category                      ps_category|1|0                          ok (\"ps_category|0|0\")\n"),
        "  CO   Ingredient                    ps_product_global_attribute.100974|0|0   missing: not written\n" +
            std::string(kInKilograms) +
            "food_beverages: data/template/food_beverages.xlsx\n"
            "  A    Category                      ps_category|1|0                          ok\n"
            "  B    Product Name                  ps_product_name|1|0                      ok\n"
            "  C    Product Description           ps_product_description|1|0               ok\n"
            "  I    Parent SKU                    ps_sku_parent_short|0|0                  moved to J\n",
        "  AZ   Region of Origin              ps_product_global_attribute.100037|0|0   moved to BA\n"
        "  BV   Ingredient                    ps_product_global_attribute.100974|0|0   moved to BW\n" +
            std::string(kInKilograms) +
            // Which installed files give export its category table, and how many leaves they list.
            "\nCategories: 141 leaf categories listed in data/template/beauty.xlsx, "
            "data/template/food_beverages.xlsx\n"
            "\n2 problems:\n"
            "  basic (data/template/basic.xlsx): cannot be used: reading zip: Unrecognized archive format\n"
            "  beauty (data/template/beauty.xlsx): no column has the key ps_product_global_attribute.100974|0|0 "
            "(Ingredient)\n"}) {
    EXPECT_TRUE(util::Contains(r.out, text)) << text << "\n" << r.out;
  }
  EXPECT_TRUE(util::EndsWith(r.out, "(Ingredient)\n")) << r.out;
}

TEST(TemplatesInstall, RefusesFilesThatAreNotUsableTemplates) {
  // A new workbook that can be opened but has no sheet named "Template".
  xlsx::Workbook no_template = xlsx::Workbook::New();
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> flags;
    std::string reason;
  };
  // The cases go from plain text to a complete template of the wrong market, and each expects its
  // own reason. In the last one R1 is the column where Template2023 has the Singapore channel;
  // overwriting it and S1 leaves just the channels 8003 and 8005.
  const Case cases[] = {
      {"not a zip",
       "PK? no, just text",
       {},
       "not a Shopee mass-upload template: reading zip: Unrecognized archive format"},
      {"a zip that holds no workbook",
       xlsx::WriteZip({{"readme.txt", "hello"}}),
       {},
       "not a Shopee mass-upload template: not a workbook: no workbook part"},
      {"a workbook without a Template sheet",
       no_template.SaveBytes(),
       {},
       "not a Shopee mass-upload template: no sheet \"Template\""},
      {"a Template sheet without machine keys",
       SmallTemplate(),
       {},
       "not a Shopee mass-upload template: row 1 of its Template sheet holds no machine keys"},
      {"beauty without the ingredient key",
       BuiltinTemplateWith("beauty.xlsx", {{"CO1", "ps_product_global_attribute.100999|0|0"}}),
       {},
       "does not fit the beauty layout: no column has the key ps_product_global_attribute.100974|0|0 (Ingredient)"},
      {"family not settled by the content",
       BuiltinTemplateWith("basic.xlsx", {{"A2", "advanced"}}),
       {},
       "its content does not tell its family: name it with --family basic, beauty or food_beverages"},
      {"--family against the content",
       OfficialTemplate("beauty.xlsx"),
       {"--family", "food_beverages"},
       "its content makes it a beauty template, not food_beverages"},
      {"shipping channels of another market",
       Template2023("berat produk (gram)", {{"R1", "channel_id_8003"}, {"S1", "channel_id_8005"}}),
       {},
       "this template's shipping channels are 8003, 8005: it comes from another market's Seller Centre; "
       "download the template of your Singapore shop"},
  };
  for (const auto& c : cases) {
    // A new directory per case. Otherwise a "data" folder left by one case would fail the check at
    // the end of the next.
    TempDir dir;
    // The same neutral name in all cases, so the file name gives no hint of the family.
    dir.Write("download.xlsx", c.content);
    std::vector<std::string> args = {"templates", "--install", "download.xlsx"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    CliResult r = RunCli(args, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 1) << c.name;
    // A refusal goes to stderr and leaves just the banner on stdout.
    EXPECT_EQ(r.out, "Kolvane dev\n\n") << c.name;
    EXPECT_EQ(r.err, "refused download.xlsx: " + c.reason + "\n") << c.name;
    EXPECT_FALSE(util::Exists(dir.Path("data"))) << c.name << ": nothing is copied";
  }
}

TEST(TemplatesInstall, GoodFilesGoInPlaceKeepingTheOldOneAndExportUsesThem) {
  TempDir dir;
  // The old file is not even a workbook. Installing must move it aside as it is, without needing
  // to read it.
  dir.Write("data/template/beauty.xlsx", "the seller's older template");
  std::string beauty = OfficialTemplate("beauty.xlsx");
  std::string food = OfficialTemplate("food_beverages.xlsx");
  // Neither name is that of a template in use, and one has a space: the family must come from the
  // content, and the path must survive as one argument.
  dir.Write("downloads/Shopee beauty.xlsx", beauty);
  dir.Write("downloads/fnb.xlsx", food);

  CliResult r =
      RunCli({"templates", "--install", "downloads/Shopee beauty.xlsx", "downloads/fnb.xlsx"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(util::Contains(r.out,
                             "Installed downloads/Shopee beauty.xlsx as the beauty template: data/template/beauty.xlsx "
                             "(previous file kept as data/template/beauty.xlsx."))
      << r.out;
  std::vector<std::string> kept = Backups(dir, "beauty");
  // The output shows the backup's name, which contains a date the test cannot know. It is
  // therefore read from the folder first and then looked for in the output.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(util::Contains(
      r.out, "(previous file kept as " + kept[0] +
                 ")\n  A    Category                      ps_category|1|0                          ok\n"))
      << r.out;
  // The line ends right after the path, without a "previous file kept", because there was no
  // food_beverages template before.
  EXPECT_TRUE(util::Contains(r.out,
                             "Installed downloads/fnb.xlsx as the food_beverages template: "
                             "data/template/food_beverages.xlsx\n"))
      << r.out;
  // Shopee's templates list every leaf category of the market: the IDs category_map can take.
  EXPECT_TRUE(
      util::Contains(r.out, "  78 leaf categories listed (sheet HiddenCatProps), e.g. 100629-Food & Beverages\n"))
      << r.out;
  // Installed files are compared whole: the seller's template must arrive byte for byte, and the
  // old one must survive the same way.
  EXPECT_EQ(dir.Read("data/template/beauty.xlsx"), beauty);
  EXPECT_EQ(dir.Read(kept[0]), "the seller's older template");
  EXPECT_EQ(dir.Read("data/template/food_beverages.xlsx"), food);
  EXPECT_TRUE(Backups(dir, "food_beverages").empty());
  // Installing again keeps every earlier template, not only the last.
  ASSERT_EQ(RunCli({"templates", "--install", "downloads/Shopee beauty.xlsx"}, {.cwd = dir.path()}).status, 0);
  // The second install sets aside the file the first one put there. The two follow closely on each
  // other, so the backups' names must still differ and sort in the order they were made.
  kept = Backups(dir, "beauty");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(dir.Read(kept[0]), "the seller's older template");
  EXPECT_EQ(dir.Read(kept[1]), beauty);

  CliResult listed = RunCli({"templates"}, {.cwd = dir.path()});
  EXPECT_EQ(listed.status, 0) << listed.out;
  EXPECT_TRUE(util::Contains(listed.out, "\nbeauty: data/template/beauty.xlsx\n")) << listed.out;

  // Category 100870 sends the cream to the beauty template, while the widget with category 0 goes
  // to basic. One export thus uses an installed template and a built-in one side by side.
  dir.Write("products.csv",
            "asin,amazon_price_jpy,weight_g,shopee_product_name,category_id\n"
            "B0CREAM002,500,200,Face Cream,100870\n"
            "B0WIDGET03,300,0,Widget,0\n");
  CliResult exported = RunCli({"export", "-i", "products.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  std::string run = RunDirOf(dir);
  EXPECT_TRUE(util::Contains(exported.out,
                             "  Mass upload Excel saved: " + run +
                                 "/mass_upload.xlsx (1 products, template: basic)\n"
                                 "  note: built-in basic template used; for uploads put Shopee's current template at "
                                 "data/template/basic.xlsx (marbek templates --install)\n"
                                 "  Mass upload Excel saved: " +
                                 run + "/mass_upload_beauty.xlsx (1 products, template: beauty)\n"))
      << exported.out;
  // The note belongs to built-in templates. Shown for beauty, it would mean that the installed
  // file had been passed over.
  EXPECT_FALSE(util::Contains(exported.out, "note: built-in beauty")) << exported.out;
  nlohmann::json book = ReadBack(dir.Path(run + "/mass_upload_beauty.xlsx"));
  const auto& cells = SheetOf(book, "Template")["cells"];
  // B2 carries the value set by OfficialTemplate, so the workbook was made from the installed
  // file. Row 7 is the first product row, and R7 holds the ASIN as SKU.
  EXPECT_EQ(cells["B2"], "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
  EXPECT_EQ(cells["R7"], "B0CREAM002");
}

TEST(TemplatesInstall, FamilyFlagSettlesWhatTheContentDoesNotAndFilesGoBesideTheConfiguration) {
  TempDir dir;
  // An empty configuration is enough: what matters is its folder, since data/template and output
  // are looked for beside it.
  dir.Write("shop/config.yaml", "");
  // "advanced" in A2 is what keeps the content from telling the family, so --family is needed. C2
  // gets a value that can be found again in the exported workbook.
  std::string other = BuiltinTemplateWith("basic.xlsx", {{"A2", "advanced"}, {"C2", "100001"}});
  dir.Write("other.xlsx", other);
  CliResult r = RunCli({"templates", "-c", "shop/config.yaml", "--install", "other.xlsx", "--family", "basic"},
                       {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(util::Contains(r.out, "Installed other.xlsx as the basic template: shop/data/template/basic.xlsx\n"))
      << r.out;
  EXPECT_EQ(dir.Read("shop/data/template/basic.xlsx"), other);

  // The product list lies in the working directory, not beside the configuration: the path given
  // with -i is not taken from the "shop" folder.
  dir.Write("products.csv",
            "asin,amazon_price_jpy,weight_g,shopee_product_name,category_id\nB0WIDGET03,300,0,Widget,0\n");
  CliResult exported = RunCli({"export", "-c", "shop/config.yaml", "-i", "products.csv"}, {.cwd = dir.path()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  // No note about a built-in template may appear, which shows that export looked in
  // shop/data/template.
  EXPECT_FALSE(util::Contains(exported.out, "note:")) << exported.out;
  std::string run = RunDirOf(dir, "shop");  // the output folder is taken beside the configuration
  EXPECT_EQ(SheetOf(ReadBack(dir.Path(run + "/mass_upload.xlsx")), "Template")["cells"]["C2"], "100001");

  CliResult bad = RunCli({"templates", "--install", "other.xlsx", "--family", "toys"}, {.cwd = dir.path()});
  EXPECT_EQ(bad.status, 1);
  // A wrong value for the flag is an "Error:", unlike the "refused" given for a file that does not
  // qualify. The file itself can be installed, as the first half shows.
  EXPECT_TRUE(util::StartsWith(bad.err, "Error: unknown template family \"toys\" (basic, beauty or food_beverages)\n"))
      << bad.err;
}

// Shopee's 2023 templates write their keys without flags; the 2026 ones add heading rows.
TEST(TemplatesInstall, TemplatesOfEitherLayoutGoInPlaceWithTheirWeightUnitAndLeftProducts) {
  TempDir dir;
  // The heading names the unit in another language, "berat produk (gram)", and must still be
  // understood as grams. The kg heading of the next file gives kilograms.
  dir.Write("t2023.xlsx", Template2023("berat produk (gram)"));
  dir.Write("t2026.xlsx",
            Template2026("Package weight in kg.", {{"B7", "Old Tea"}, {"E7", "9.90"}, {"B8", "Old Cup"}}));

  CliResult r = RunCli({"templates", "--install", "t2023.xlsx"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "Kolvane dev\n\n"
      "Installed t2023.xlsx as the basic template: data/template/basic.xlsx\n"
      "  A    Category                      ps_category|0|0                          ok (\"ps_category\")\n"
      "  B    Product Name                  ps_product_name|1|0                      ok (\"ps_product_name\")\n"
      "  C    Product Description           ps_product_description|1|0               ok (\"ps_product_description\")\n"
      "  I    Parent SKU                    ps_sku_parent_short|0|0                  moved to D\n"
      "  P    Price                         ps_price|1|1                             moved to E\n"
      "  Q    Stock                         ps_stock|0|1                             moved to F\n"
      "  R    SKU                           ps_sku_short|0|0                         moved to G\n"
      "  U    Cover image                   ps_item_cover_image|0|3                  moved to H\n"
      "  V    Item Image 1                  ps_item_image_1|0|3                      moved to I\n"
      "  W    Item Image 2                  ps_item_image_2|0|3                      moved to J\n"
      "  X    Item Image 3                  ps_item_image_3|0|3                      moved to K\n"
      "  Y    Item Image 4                  ps_item_image_4|0|3                      moved to L\n"
      "  Z    Item Image 5                  ps_item_image_5|0|3                      moved to M\n"
      "  AA   Item Image 6                  ps_item_image_6|0|3                      moved to N\n"
      "  AB   Item Image 7                  ps_item_image_7|0|3                      moved to O\n"
      "  AC   Item Image 8                  ps_item_image_8|0|3                      moved to P\n"
      "  AD   Weight                        ps_weight|1|1                            moved to Q\n"
      "  AH   Doorstep Delivery (Overseas)  channel_id.18045|0|0                     moved to R\n"
      "  weight written in grams (the template's Weight column asks for grams)\n");
  EXPECT_EQ(r.err, "");

  r = RunCli({"templates", "--install", "t2026.xlsx"}, {.cwd = dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // B7 and B8 hold products, which makes two rows from row 7 on. They bring a warning and no
  // refusal, as export does not carry them over.
  EXPECT_TRUE(util::EndsWith(
      r.out, "  AH   Doorstep Delivery (Overseas)  channel_id.18045|0|0                     moved to S\n" +
                 std::string(kInKilograms) +
                 "  warning: the file holds 2 product rows below its heading (row 7 on): "
                 "export leaves them out\n"))
      << r.out;
  // The first install found the folder empty and kept nothing, so the single backup is the 2023
  // file.
  ASSERT_EQ(Backups(dir, "basic").size(), 1u);
  EXPECT_EQ(dir.Read(Backups(dir, "basic")[0]), dir.Read("t2023.xlsx"));

  // The listing repeats the kilograms and the warning because it reads them from the installed
  // file. Products left in a template do not change the status.
  CliResult listed = RunCli({"templates"}, {.cwd = dir.path()});
  EXPECT_EQ(listed.status, 0) << listed.out;
  EXPECT_TRUE(util::Contains(listed.out, "moved to S\n" + std::string(kInKilograms) +
                                             "  warning: the file holds 2 product rows below its heading (row 7 on): "
                                             "export leaves them out\nbeauty: built-in stand-in"))
      << listed.out;
}

TEST(TemplatesCommand, AnotherMarketsTemplateIsNamedAsSuch) {
  TempDir dir;
  // S is where Template2026 has the Singapore channel, so overwriting S1 removes it and T1 adds a
  // second foreign channel.
  dir.Write("data/template/basic.xlsx",
            Template2026("kg", {{"S1", "channel_id.8003|0|0"}, {"T1", "channel_id.8005|0|0"}}));
  CliResult r = RunCli({"templates"}, {.cwd = dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(util::Contains(r.out,
                             "\n1 problem:\n  basic (data/template/basic.xlsx): this template's shipping channels are "
                             "8003, 8005: it comes from another market's Seller Centre; download the template of "
                             "your Singapore shop\n"))
      << r.out;
  // The template also lacks the key channel_id.18045, but that follows from the wrong market.
  // Reporting it as well would make two problems of one cause.
  EXPECT_FALSE(util::Contains(r.out, "no column has the key channel_id")) << r.out;
}

// Regression: files named after another flag were passed over without a word.
TEST(TemplatesInstall, FlagsAndFilesGoInAnyOrder) {
  // Files stand before and after other flags and their values, and the last order also uses the
  // "--family=basic" form. In each order a.xlsx comes before b.xlsx, which the checks below depend
  // on.
  const std::vector<std::vector<std::string>> orders = {
      {"--install", "a.xlsx", "b.xlsx", "--family", "basic"},
      {"--family", "basic", "--install", "a.xlsx", "b.xlsx"},
      {"--install", "a.xlsx", "--family", "basic", "b.xlsx"},
      {"--install", "a.xlsx", "-c", "config.yaml", "b.xlsx", "--family=basic"},
  };
  for (const auto& order : orders) {
    // A new directory per order, so that a.xlsx finds no earlier template and its line ends after
    // the path.
    TempDir dir;
    dir.Write("config.yaml", "");
    dir.Write("a.xlsx", BuiltinTemplateWith("basic.xlsx", {{"A2", "advanced"}, {"C2", "100001"}}));  // needs --family
    dir.Write("b.xlsx", Template2023("kg"));
    std::vector<std::string> args = {"templates"};
    args.insert(args.end(), order.begin(), order.end());
    CliResult r = RunCli(args, {.cwd = dir.path()});
    // The loop runs the same checks for each order, so a failure has to say which arguments it
    // was.
    std::string shown = fmt::format("{}", fmt::join(order, " "));
    EXPECT_EQ(r.status, 0) << shown << "\n" << r.err;
    EXPECT_TRUE(util::Contains(r.out, "Installed a.xlsx as the basic template: data/template/basic.xlsx\n")) << shown;
    // Both files are basic templates, so b.xlsx replaces the a.xlsx installed just before it and
    // keeps that as a backup. A file passed over would leave its line out.
    EXPECT_TRUE(util::Contains(r.out,
                               "Installed b.xlsx as the basic template: data/template/basic.xlsx "
                               "(previous file kept as data/template/basic.xlsx."))
        << shown << "\n"
        << r.out;
    // The last file named is the one in use at the end.
    EXPECT_EQ(dir.Read("data/template/basic.xlsx"), dir.Read("b.xlsx")) << shown;
  }
}

}  // namespace
}  // namespace marbek::testing
