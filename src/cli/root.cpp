#include <CLI/CLI.hpp>

#include <ctime>
#include <functional>
#include <iostream>
#include <map>

#include "cli/cli.h"
#include "util/error.h"
#include "util/files.h"

namespace marbek::cli {

namespace {

std::string g_version = "dev";

using Handler = std::function<void(Context&)>;

struct Command {
  const char* name;
  const char* short_help;
  const char* long_help;  // empty: the short help serves
  Handler handler;
};

void runVersion(Context& ctx) { *ctx.out << "marbek " << ctx.version << "\n"; }

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"convert", "リサーチCSVをmarbekの入力CSVに変換する",
       "Chrome拡張が出力するリサーチCSVを、marbekの入力CSV形式に変換する", runConvert},
      {"images", "Amazon商品画像をダウンロードしフレーム合成する", "", runImages},
      {"jan", "ASINからJANコードを検索サイトで取得する", "", runJAN},
      {"price", "外部ツール経由で価格計算を実行する", "", runPrice},
      {"price-local", "自前エンジンで価格計算（7カ国対応、ブラウザ不要）", "", runPriceLocal},
      {"title", "商品タイトルを生成する", "", runTitle},
      {"export", "Excel/Mass Uploadファイルを出力する", "", runExport},
      {"run", "全ステップを一括実行する",
       "Chrome拡張のリサーチCSVから、convert → images → jan → price → title → export を一括実行する", runAll},
      {"report", "実行結果のレポート(report.html)を作成する", "", runReport},
      {"version", "バージョン情報を表示", "", runVersion},
      {"update", "ツールを最新バージョンに更新", "", runUpdate},
  };
  return commands;
}

constexpr const char* kRootShort = "Shopee商品登録準備ツール";
constexpr const char* kRootLong =
    "Amazon JPの商品データからShopee登録用データ（画像・価格・タイトル・CSV・Word）を自動生成するツール";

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
    if (root == nullptr) return text;
    std::string globals;
    for (const CLI::Option* opt : root->get_options()) {
      if (opt->get_name() != "--help") globals += make_option(opt, false);
    }
    if (globals.empty()) return text;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    while (!globals.empty() && globals.back() == '\n') globals.pop_back();
    return text + "\n\nGlobal Flags:" + (globals.front() == '\n' ? "" : "\n") + globals + "\n";
  }
};

// The run directory: the output directory joined with the local start time as 14 digits.
std::string RunDirectory(const std::string& output_dir) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  return util::JoinPath(output_dir, stamp);
}

void PreRun(const std::string& command, Context& ctx) {
  if (command == "update") return;
  *ctx.out << "Kolvane " << ctx.version << "\n\n" << std::flush;
  try {
    ctx.cfg = config::Load(ctx.opts.config);
  } catch (const std::exception& e) {
    throw Wrap("loading config", e);
  }
  if (!ctx.opts.frame.empty()) ctx.cfg.FrameImagePath = ctx.opts.frame;
  if (ctx.opts.profit_set) ctx.cfg.TargetProfitRate = ctx.opts.profit;
  ctx.cfg.OutputDir = RunDirectory(ctx.cfg.OutputDir);
}

size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

int UnknownCommand(const std::string& name) {
  std::string text = fmt::format("Error: unknown command \"{}\" for \"marbek\"\n", name);
  std::vector<std::string> names;
  for (const auto& c : Commands()) names.push_back(c.name);
  names.insert(names.end(), {"help", "completion"});
  std::string suggestions;
  for (const auto& n : names) {
    if (EditDistance(name, n) <= 2 || (name.size() > 0 && n.rfind(name, 0) == 0)) suggestions += "\t" + n + "\n";
  }
  if (!suggestions.empty()) text += "\nDid you mean this?\n" + suggestions;
  text += "\nRun 'marbek --help' for usage.\n";
  std::cerr << text;
  return 1;
}

std::string CompletionScript() {
  std::string words;
  for (const auto& c : Commands()) words += std::string(c.name) + " ";
  words += "help completion";
  return fmt::format(R"(# bash completion for marbek                              -*- shell-script -*-
# Load it with:  source <(marbek completion 2>/dev/null | sed -n '/^# bash completion/,$p')
_marbek() {{
  local cur prev
  cur="${{COMP_WORDS[COMP_CWORD]}}"
  prev="${{COMP_WORDS[COMP_CWORD-1]}}"
  case "$prev" in
    -i|--input|-c|--config|-f|--frame|-o|--output|--fees)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "--input --config --frame --profit --output --fees --help" -- "$cur"))
    return
  fi
  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "{}" -- "$cur"))
  fi
}}
complete -o default -F _marbek marbek
)",
                     words);
}

}  // namespace

void SetVersion(std::string version) { g_version = std::move(version); }
const std::string& Version() { return g_version; }

void RequireInput(const Context& ctx) {
  if (ctx.opts.input.empty()) throw Error("--input is required");
}

namespace {

// The command tree, its flags bound to the options, and a handler per subcommand.
struct Tree {
  CLI::App app{kRootShort, "marbek"};
  CLI::Option* profit = nullptr;
  std::map<const CLI::App*, Handler> handlers;
  std::vector<std::string> ignored;  // extra positional arguments
  std::string help_target;
};

void Build(Tree& t, Options& o) {
  CLI::App& app = t.app;
  app.formatter(std::make_shared<Formatter>());
  app.fallthrough();
  app.require_subcommand(0, 1);
  app.add_option("-i,--input", o.input, "入力CSVファイルパス (required)");
  app.add_option("-c,--config", o.config, "設定ファイルパス")->capture_default_str();
  app.add_option("-f,--frame", o.frame, "フレーム画像パス");
  t.profit = app.add_option("-p,--profit", o.profit, "目標利益率(%)")->capture_default_str();
  for (const auto& c : Commands()) {
    CLI::App* sub = app.add_subcommand(c.name, c.short_help);
    sub->add_option("args", t.ignored)->group("");
    if (std::string(c.name) == "convert") sub->add_option("-o,--output", o.output, "出力CSVファイルパス（省略時は自動生成）");
    if (std::string(c.name) == "price-local" || std::string(c.name) == "run") sub->add_option("--fees", o.fees, "手数料設定ファイルパス")->capture_default_str();
    if (std::string(c.name) == "report") sub->add_option("--run", o.run_dir, "実行ディレクトリ（省略時は最新）");
    t.handlers[sub] = c.handler;
  }
  CLI::App* help = app.add_subcommand("help", "Help about any command");
  help->add_option("command", t.help_target);
  t.handlers[help] = [&t](Context& ctx) {
    if (t.help_target.empty()) {
      *ctx.out << t.app.help();
      return;
    }
    for (const CLI::App* sub : t.app.get_subcommands({})) {
      if (sub->get_name() == t.help_target) {
        *ctx.out << sub->help("marbek");
        return;
      }
    }
    throw Error(fmt::format("unknown command \"{}\" for \"marbek\"", t.help_target));
  };
  CLI::App* completion = app.add_subcommand("completion", "Generate the bash completion script");
  completion->add_option("args", t.ignored)->group("");
  t.handlers[completion] = [](Context& ctx) { *ctx.out << CompletionScript(); };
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

}  // namespace

int Execute(int argc, char** argv) {
  std::cout << std::unitbuf;
  Context ctx{Options{}, config::DefaultConfig(), g_version, &std::cout, &std::cerr};
  Tree tree;
  Build(tree, ctx.opts);
  int status = 0;
  CLI::App* selected = Parse(tree, argc, argv, &status);
  if (selected == nullptr) return status;
  ctx.opts.profit_set = tree.profit->count() > 0;
  try {
    PreRun(selected->get_name(), ctx);
    tree.handlers.at(selected)(ctx);
  } catch (const std::exception& e) {
    std::cout << std::flush;
    std::cerr << "Error: " << e.what() << "\n" << selected->help("marbek");
    return 1;
  }
  return ctx.status;
}

}  // namespace marbek::cli
