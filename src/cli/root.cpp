#include <CLI/CLI.hpp>

#include <climits>
#include <functional>
#include <iostream>
#include <map>
#include <optional>

#include "cli/cli.h"
#include "cli/completion.h"
#include "cli/paced_output.h"
#include "steps/steps.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"
#include "util/run_dir.h"
#include "util/suggest.h"
#include "util/text.h"

namespace marbek::cli {

using namespace steps;  // the handlers, their context and the flags they read

namespace {

std::string g_version = "dev";
std::string g_update_public_key;

using Handler = std::function<void(Context&)>;

struct Command {
  const char* name;
  const char* short_help;
  const char* long_help;  // empty: the short help serves
  Handler handler;
  bool step;  // reads --input and writes below the run directory
};

void runVersion(Context& ctx) { *ctx.out << "marbek " << ctx.version << "\n"; }

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"convert", "リサーチCSVをmarbekの入力CSVに変換する",
       "Chrome拡張が出力するリサーチCSVを、marbekの入力CSV形式に変換する。\n"
       "列: asin, amazon_price_jpy, shopee_product_name（必須）、weight_g, shopee_category_id, shopee_category, "
       "title_jp（任意）",
       runConvert, true},
      {"images", "Amazon商品画像をダウンロードしフレーム合成する", "", runImages, true},
      {"jan", "ASINからJANコードを検索サイトで取得する", "", runJAN, true},
      {"price", "外部ツール経由で価格計算を実行する", "", runPrice, true},
      {"price-local", "自前エンジンで価格計算（7カ国対応、ブラウザ不要）", "", runPriceLocal, true},
      {"title", "商品タイトルを生成する", "", runTitle, true},
      {"export", "Excel/Mass Uploadファイルを出力する", "", runExport, true},
      {"run", "全ステップを一括実行する",
       "Chrome拡張のリサーチCSVから、convert → images → jan → price → title → export を一括実行する", runAll, true},
      {"sync", "Shopeeの一括更新ファイル(Sales Info)の価格と在庫をAmazonに合わせる",
       "Seller Centreからダウンロードした一括更新ファイル(Sales Info)の、marbekが出品した商品(SKUがASIN)の価格と在庫を"
       "今日のAmazonの商品ページに合わせ、アップロード用のコピーを実行フォルダに書く",
       runSync, true},
      {"report", "実行結果のレポート(report.html)を作成する", "", runReport, false},
      {"clean", "古い実行フォルダを削除する",
       "output_dir の古い実行フォルダ（日時の名前のもの）を削除する（既定では最新の30個を残す）。最新のフォルダ、"
       "実行中のmarbekが書き込んでいるフォルダ、日時の名前でないフォルダは削除しない",
       runClean, false},
      {"templates", "Shopeeテンプレートを確認・インストールする", "", runTemplates, false},
      {"init", "作業フォルダに設定ファイル一式を作成する",
       "作業フォルダ（省略時は現在のフォルダ）に config.yaml、.env.example、data/fees.yaml、"
       "data/category_all.json を作成する（既存のファイルは上書きしない）",
       runInit, false},
      {"doctor", "設定・ブラウザ・Amazon・R2などを確認し、問題と対処を表示する",
       "設定ファイル、手数料ファイル、ブラウザ、Amazon、JANサイト、計算ページ、為替レート、R2、テンプレート、"
       "空き容量、時計を順に確認し、1行ずつ結果と対処を表示する。すべて使えるときだけ終了コード0",
       runDoctor, false},
      {"version", "バージョン情報を表示", "", runVersion, false},
      {"update", "ツールを最新バージョンに更新", "", runUpdate, false},
  };
  return commands;
}

constexpr const char* kRootShort = "Shopee商品登録準備ツール";
// Names only what the tool makes: framed images, JAN codes, prices, titles, the product CSV and
// the Excel workbooks.
constexpr const char* kRootLong =
    "Amazon JPの商品データからShopee登録用データ（画像・JANコード・価格・タイトル・CSV・Excel）を自動生成するツール";

// The pipeline steps; `help`, `completion`, `version` and `update` are not among them.
bool IsStep(const std::string& name) {
  for (const auto& c : Commands()) {
    if (name == c.name) return c.step;
  }
  return false;
}

// Shows the long help on a command's own page and the short help in command lists.
class Formatter : public CLI::Formatter {
 public:
  std::string make_description(const CLI::App* app) const override {
    if (app->get_parent() == nullptr) return std::string(kRootLong) + "\n\n";
    for (const auto& c : Commands()) {
      if (app->get_name() == c.name && c.long_help[0] != '\0') return std::string(c.long_help) + "\n\n";
    }
    return CLI::Formatter::make_description(app);
  }

  // A subcommand's help also lists the root's flags, which every command accepts.
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    std::string text = CLI::Formatter::make_help(app, std::move(name), mode);
    const CLI::App* root = app->get_parent();
    // --input is needed by the steps alone, not by `marbek` itself.
    if (root == nullptr) return util::ReplaceAll(text, " (required)", "");
    std::string globals;
    for (const CLI::Option* opt : root->get_options()) {
      if (opt->get_name() != "--help") globals += make_option(opt, false);
    }
    if (globals.empty()) return text;
    // --input is needed by the steps alone.
    if (!IsStep(app->get_name())) globals = util::ReplaceAll(globals, " (required)", "");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    while (!globals.empty() && globals.back() == '\n') globals.pop_back();
    return text + "\n\nGlobal Flags:" + (globals.front() == '\n' ? "" : "\n") + globals + "\n";
  }
};

// Settings that load but are probably not what the seller meant, on standard error.
void WarnAboutSettings(const std::string& command, const config::LoadReport& report, Context& ctx) {
  std::ostream& err = *ctx.err;
  if (!report.file_read && ctx.opts.config_set) {
    err << fmt::format("  warning: config file {} not found; using the default settings\n",
                       util::ShownPath(ctx.opts.config));
  } else if (!report.file_read && IsStep(command)) {
    err << "  warning: no config.yaml here: run `marbek init` to create one\n";
  }
  for (const auto& w : report.warnings) err << "  warning: " << w << "\n";
  // Only the steps that frame images use the frame; a missing default path is no mistake, a
  // missing file named with -f is.
  bool frames = command == "images" || command == "run";
  if (frames && !ctx.opts.frame.empty() && !util::Exists(ctx.opts.frame)) {
    throw Error(fmt::format("frame image {} not found: give an existing image with -f, or leave -f out to use the "
                            "built-in frame",
                            util::ShownPath(ctx.opts.frame)),
                Error::Kind::kUsage);
  }
  if (frames && report.frame_set && !util::Exists(ctx.cfg.FrameImagePath)) {
    err << fmt::format("  warning: frame image {} not found; using the built-in frame\n",
                       util::ShownPath(ctx.cfg.FrameImagePath));
  }
  err << std::flush;
}

// `made`: the directories that the claim of the run directory made.
void PreRun(const std::string& command, Context& ctx, std::vector<std::string>* made) {
  // `update` and `init` work without a configuration, and `doctor` reports a broken one itself.
  if (command == "update" || command == "init" || command == "doctor") return;
  *ctx.out << "Kolvane " << ctx.version << "\n\n" << std::flush;
  config::LoadReport report;
  try {
    ctx.cfg = config::Load(ctx.opts.config, &report);
  } catch (const std::exception& e) {
    throw Wrap("loading config", e);
  }
  // Like the fee file, templates and categories, the output folder is taken beside the
  // configuration that names it, wherever marbek is started.
  ctx.cfg.OutputDir = util::PathBeside(ctx.opts.config, ctx.cfg.OutputDir);
  ctx.cfg.FrameImagePath = util::PathBeside(ctx.opts.config, ctx.cfg.FrameImagePath);
  if (!ctx.opts.frame.empty()) ctx.cfg.FrameImagePath = ctx.opts.frame;
  if (ctx.opts.profit_set) ctx.cfg.TargetProfitRate = ctx.opts.profit;
  WarnAboutSettings(command, report, ctx);
  // Only the steps write; the others take the name without making the directory.
  ctx.run_dir = IsStep(command) ? util::ClaimRunDirectory(ctx.cfg.OutputDir, *ctx.clock, made)
                                : util::RunDirectory(ctx.cfg.OutputDir, ctx.clock->Now());
}

std::vector<std::string> CommandNames() {
  std::vector<std::string> names;
  for (const auto& c : Commands()) names.push_back(c.name);
  names.insert(names.end(), {"help", "completion"});
  return names;
}

int UnknownCommand(const std::string& name) {
  std::string text = fmt::format("Error: unknown command \"{}\" for \"marbek\"\n", name);
  std::vector<std::string> names = CommandNames();
  std::string suggestions;
  for (const auto& n : names) {
    if (util::EditDistance(name, n) <= 2 || (name.size() > 0 && n.rfind(name, 0) == 0)) suggestions += "\t" + n + "\n";
  }
  if (!suggestions.empty()) text += "\nDid you mean this?\n" + suggestions;
  text += "\nRun 'marbek --help' for usage.\n";
  std::cerr << text;
  return 1;
}

// `marbek completion` alone prints the bash script, as it always has.
std::string CompletionScript(const std::vector<std::string>& args) {
  std::string shell = args.empty() ? "bash" : util::AsciiLower(args.front());
  if (shell == "bash") return BashCompletion(CommandNames());
  if (shell == "powershell" || shell == "pwsh") return PowerShellCompletion(CommandNames());
  throw Error(fmt::format("unknown shell \"{}\" (bash or powershell)", args.front()), Error::Kind::kUsage);
}

}  // namespace

void SetVersion(std::string version) { g_version = std::move(version); }
const std::string& Version() { return g_version; }
void SetUpdatePublicKey(std::string key) { g_update_public_key = std::move(key); }

namespace {

// Decimal digits with an optional sign only: an empty value (an unset shell variable) or "1.5"
// must not become a rate of 0, and "010" is ten, not eight. A negative rate would price every
// product below its cost.
CLI::Validator ProfitRate() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        auto v = util::ParseInt(value);
        if (!v || *v < INT_MIN || *v > INT_MAX) return fmt::format("\"{}\" is not a whole number", value);
        if (*v < 0) return fmt::format("\"{}\" is below 0: the target profit is a percentage, 0 or more", value);
        return "";
      },
      "");
}

// A count or a number of days: decimal digits only, 0 or more.
CLI::Validator WholeNumber() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        auto v = util::ParseInt(value);
        if (!v || *v > INT_MAX) return fmt::format("\"{}\" is not a whole number", value);
        if (*v < 0) return fmt::format("\"{}\" is below 0", value);
        return "";
      },
      "");
}

// The command tree, its flags bound to the options, and a handler per subcommand.
struct Tree {
  CLI::App app{kRootShort, "marbek"};
  CLI::Option* config = nullptr;
  CLI::Option* profit = nullptr;
  std::string profit_text = "20";
  std::map<const CLI::App*, Handler> handlers;
  std::vector<std::string> ignored;  // extra positional arguments
  CLI::Option* install = nullptr;
  std::string help_target;
  std::string keep_text = "30";   // clean --keep
  std::string older_than_text;    // clean --older-than; empty when not given
  CLI::Option* market = nullptr;  // sync --market
};

void Build(Tree& t, Options& o) {
  CLI::App& app = t.app;
  app.formatter(std::make_shared<Formatter>());
  app.fallthrough();
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", "marbek " + g_version, "バージョン情報を表示");
  app.add_option("-i,--input", o.input, "入力CSVファイルパス (required)");
  t.config = app.add_option("-c,--config", o.config, "設定ファイルパス")->capture_default_str();
  app.add_option("-f,--frame", o.frame, "フレーム画像パス");
  app.add_flag("--resume", o.resume, "前回の実行で成功した商品を再利用する (images, jan, price, run)");
  t.profit = app.add_option("-p,--profit", t.profit_text, "目標利益率(%)")
                 ->check(ProfitRate())
                 ->type_name("INT")
                 ->capture_default_str();
  for (const auto& c : Commands()) {
    CLI::App* sub = app.add_subcommand(c.name, c.short_help);
    if (std::string(c.name) == "init") {
      sub->add_option("folder", o.folder, "作成先のフォルダ");
    } else if (std::string(c.name) == "sync") {
      sub->add_option("files", o.sync_files, "ほかのSales Infoファイルまたはフォルダ");
    } else {
      sub->add_option("args", t.ignored)->group("");
    }
    if (std::string(c.name) == "convert")
      sub->add_option("-o,--output", o.output, "出力CSVファイルパス（省略時は自動生成）");
    if (std::string_view name = c.name;
        name == "price-local" || name == "run" || name == "export" || name == "report" || name == "sync")
      sub->add_option("--fees", o.fees, "手数料設定ファイルパス")->capture_default_str();
    if (std::string(c.name) == "report") {
      sub->add_option("--run", o.run_dir, "実行ディレクトリ（省略時は最新）");
      sub->add_flag("--open", o.open, "作成したレポートを既定のブラウザで開く");
      sub->add_flag("--check", o.check, "Shopeeが拒否する商品があれば終了コード4で終わる");
    }
    if (std::string(c.name) == "sync") {
      t.market =
          sub->add_option("--market", o.market, "ショップの市場 (SG, TW, MY, TH, PH, VN, BR)")->capture_default_str();
      sub->add_flag("--accept-large-changes", o.accept_large_changes,
                    "sync_max_change_percent を超える価格の変更も書き込む");
      sub->add_option("--products", o.products, "ページに重量がないときに使う商品CSV");
      sub->add_option("--result", o.result, "Shopeeが返した結果ファイル(Result_...xlsx)");
    }
    if (std::string(c.name) == "clean") {
      sub->add_option("--keep", t.keep_text, "残す最新の実行フォルダの数")
          ->check(WholeNumber())
          ->type_name("N")
          ->capture_default_str();
      sub->add_option("--older-than", t.older_than_text, "この日数より古い実行フォルダだけを削除する")
          ->check(WholeNumber())
          ->type_name("DAYS");
      sub->add_flag("--dry-run", o.dry_run, "削除せずに、削除するフォルダを表示する");
    }
    if (std::string_view name = c.name; name == "images" || name == "run" || name == "sync")
      sub->add_option("--pages", o.pages, "Amazonの代わりに保存した商品ページ(<ASIN>.html, .html.gz)を読むフォルダ");
    if (std::string(c.name) == "doctor") {
      sub->add_flag("--json", o.json, "結果をJSONで表示する");
      sub->add_option("--bundle", o.bundle, "最新の実行の証拠・記録・設定(秘密を除く)をこのzipにまとめる");
    }
    if (std::string(c.name) == "templates") {
      t.install = sub->add_option("--install", o.install, "Shopeeからダウンロードしたテンプレートをインストールする");
      sub->add_option("--family", o.family, "テンプレートの種類 (basic, beauty, food_beverages)");
    }
    t.handlers[sub] = c.handler;
  }
  CLI::App* help = app.add_subcommand("help", "Help about any command");
  help->add_option("command", t.help_target);
  t.handlers[help] = [&t](Context& ctx) {
    if (t.help_target.empty()) {
      // The root's own page, with its list of commands: App::help() would show the page of
      // the command being run, `help` itself.
      *ctx.out << t.app.get_formatter()->make_help(&t.app, "", CLI::AppFormatMode::Normal);
      return;
    }
    for (const CLI::App* sub : t.app.get_subcommands({})) {
      if (sub->get_name() == t.help_target) {
        *ctx.out << sub->help("marbek");
        return;
      }
    }
    throw Error(fmt::format("unknown command \"{}\" for \"marbek\"", t.help_target), Error::Kind::kUsage);
  };
  CLI::App* completion =
      app.add_subcommand("completion", "Generate the completion script for bash or powershell (default: bash)");
  completion->add_option("shell", t.ignored, "bash or powershell");
  t.handlers[completion] = [&t](Context& ctx) { *ctx.out << CompletionScript(t.ignored); };
}

// Parses the arguments. Returns the subcommand to run, or null with `status` set when parsing
// alone ends the run (help, a parse error, no subcommand).
CLI::App* Parse(Tree& t, int argc, char** argv, int* status) {
  CLI::App& app = t.app;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    *status = app.exit(e);
    return nullptr;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << "\n";
    *status = 0;
    return nullptr;
  } catch (const CLI::ExtrasError& e) {
    auto extras = app.remaining();
    if (!extras.empty() && extras.front().rfind("-", 0) != 0 && app.get_subcommands().empty()) {
      *status = UnknownCommand(extras.front());
      return nullptr;
    }
    std::cerr << "Error: " << e.what() << "\n" << app.help();
    *status = 1;
    return nullptr;
  } catch (const CLI::ParseError& e) {
    CLI::App* where = app.get_subcommands().empty() ? &app : app.get_subcommands().front();
    std::cerr << "Error: " << e.what() << "\n" << where->help(where == &app ? "" : "marbek");
    *status = 1;
    return nullptr;
  }
  if (app.get_subcommands().empty()) {
    std::cout << app.help();
    *status = 0;
    return nullptr;
  }
  return app.get_subcommands().front();
}

// CLI11 ends the files of --install at the next flag, and takes the files after that flag
// ("--install a.xlsx --family beauty b.xlsx") for extra arguments: with --install given they
// are files to install all the same.
void TakeInstallFiles(Tree& t, Options& o) {
  if (t.install->count() == 0) return;
  o.install.insert(o.install.end(), t.ignored.begin(), t.ignored.end());
}

// Arguments no command takes: an unquoted path with blanks is split into several
// ("-o 新商品 リスト.csv" wrote 新商品), so each is an error that says how to quote.
void RefuseExtraArguments(const Tree& t, const CLI::App* selected) {
  const std::string& name = selected->get_name();
  if (t.ignored.empty() || name == "completion" || name == "help" || (name == "templates" && t.install->count() > 0))
    return;
  std::string list;
  for (const auto& a : t.ignored) list += fmt::format("{}\"{}\"", list.empty() ? "" : ", ", a);
  throw Error(
      fmt::format("unexpected argument{} {}: put a path with blanks in quotes, such as -i \"リサーチ 12月.csv\"",
                  t.ignored.size() == 1 ? "" : "s", list),
      Error::Kind::kUsage);
}

// "Error: <message>" on standard error, with the command's usage when the command line was
// wrong (a bad file or a failed step is no question of usage); status 1.
int Failed(const std::exception& e, CLI::App* selected) {
  std::cout << std::flush;
  const auto* ours = dynamic_cast<const Error*>(&e);
  bool usage = ours != nullptr && ours->kind() == Error::Kind::kUsage;
  // A message may quote a cell or a key of the seller's files as it stands.
  std::cerr << "Error: " << util::Printable(e.what()) << "\n" << (usage ? selected->help("marbek") : "");
  return 1;
}

}  // namespace

int Execute(int argc, char** argv) {
  PacedOutput paced(std::cout);
  Context ctx;
  ctx.cfg = config::DefaultConfig();
  ctx.version = g_version;
  ctx.update_public_key = g_update_public_key;
  ctx.out = &std::cout;
  ctx.err = &std::cerr;
  Tree tree;
  Build(tree, ctx.opts);
  int status = 0;
  CLI::App* selected = Parse(tree, argc, argv, &status);
  if (selected == nullptr) return status;
  TakeInstallFiles(tree, ctx.opts);
  try {
    RefuseExtraArguments(tree, selected);
  } catch (const Error& e) {
    return Failed(e, selected);
  }
  ctx.opts.profit_set = tree.profit->count() > 0;
  ctx.opts.profit = static_cast<int>(*util::ParseInt(tree.profit_text));
  ctx.opts.config_set = tree.config->count() > 0;
  ctx.opts.keep = static_cast<int>(*util::ParseInt(tree.keep_text));
  ctx.opts.market_set = tree.market != nullptr && tree.market->count() > 0;
  if (!tree.older_than_text.empty()) ctx.opts.older_than = static_cast<int>(*util::ParseInt(tree.older_than_text));
  std::vector<std::string> made;         // a run directory that stays empty is removed again at the end
  std::optional<util::DirLock> writing;  // `clean` leaves the run directory alone while it is held
  try {
    // The PowerShell script goes into $PROFILE as it is printed: no banner before it.
    bool script_only = selected->get_name() == "completion" && !tree.ignored.empty() &&
                       util::AsciiLower(tree.ignored.front()) != "bash";
    if (!script_only) PreRun(selected->get_name(), ctx, &made);
    if (IsStep(selected->get_name())) writing.emplace(ctx.run_dir, util::DirLock::Mode::kWriting);
    util::RemoveOnInterrupt(made);
    tree.handlers.at(selected)(ctx);
  } catch (const Error& e) {
    writing.reset();
    util::RemoveUnused(made);
    if (e.kind() != Error::Kind::kInterrupted) return Failed(e, selected);
    return kInterruptedStatus;
  } catch (const std::exception& e) {
    writing.reset();
    util::RemoveUnused(made);
    return Failed(e, selected);
  }
  writing.reset();
  util::RemoveUnused(made);
  return ctx.status;
}

}  // namespace marbek::cli
