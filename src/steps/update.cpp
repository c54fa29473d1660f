#include <fmt/format.h>

#include <iostream>
#include <string>

#include "steps/progress.h"
#include "steps/steps.h"
#include "update/check.h"
#include "update/selfupdate.h"
#include "util/error.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::steps {

namespace {

// One line from standard input; only "y" and "yes" (any case, blanks around) agree.
bool UserAgrees() {
  std::string line;
  std::getline(std::cin, line);
  std::string answer = util::AsciiLower(util::TrimSpace(line));
  return answer == "y" || answer == "yes";
}

// curl's words for a service it never reached, said as what the seller checks first.
std::string Unreachable(const std::string& cause) {
  if (util::Contains(cause, "resolve host")) {
    return "更新サービスに接続できません。インターネットに接続されていないようです（サーバー名を解決できません）: " +
           cause;
  }
  if (util::Contains(cause, "connect to server") || util::Contains(cause, "Timeout was reached") ||
      util::Contains(cause, "timed out")) {
    return "更新サービスに接続できません。インターネット接続を確認してください: " + cause;
  }
  return cause;
}

}  // namespace

void runUpdate(Context& ctx) {
  std::ostream& err = *ctx.err;
  // A build without a version is no release: there is nothing to compare it with.
  if (ctx.version.empty() || ctx.version == "dev") {
    err << "開発版のビルド（dev）は更新しません。リリース版をダウンロードしてください。\n";
    return;
  }
  err << "アップデートを確認中...\n" << std::flush;
  update::Result result;
  try {
    result = update::Check(ctx.version);
  } catch (const std::exception& e) {
    throw Error(fmt::format("バージョン確認に失敗しました: {}", Unreachable(e.what())));
  }
  if (!result.UpdateAvailable) {
    err << fmt::format("現在のバージョン {} は最新です。\n", ctx.version);
    return;
  }
  std::string offer = fmt::format("新しいバージョン {} があります（現在: {}）。", result.LatestVersion, ctx.version);
  // Without the release key nothing downloaded could be trusted: no question that leads nowhere.
  if (ctx.update_public_key.empty()) {
    err << offer << "\n";
    throw Error(update::kNoPublicKeyText);
  }
  err << offer << "更新しますか？(y/n): " << std::flush;
  if (!UserAgrees()) {
    err << "更新をスキップしました。\n";
    return;
  }
  err << "ダウンロード中..." << std::flush;
  DownloadLine line(err, util::StderrIsTerminal());
  std::string installed;
  try {
    installed = update::SelfUpdate(ctx.update_public_key, ctx.version,
                                   [&](uint64_t received, uint64_t announced) { line.Show(received, announced); });
  } catch (const std::exception& e) {
    throw Wrap("更新に失敗しました", e);
  }
  err << fmt::format(" done\n更新完了しました。（{} → {}）\n", ctx.version, installed);
}

}  // namespace marbek::steps
