#include <iostream>
#include <string>

#include "steps/steps.h"
#include "update/check.h"
#include "update/selfupdate.h"
#include "util/error.h"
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

}  // namespace

void runUpdate(Context& ctx) {
  std::ostream& err = *ctx.err;
  err << "アップデートを確認中...\n" << std::flush;
  update::Result result;
  try {
    result = update::Check(ctx.version);
  } catch (const std::exception& e) {
    throw Wrap("バージョン確認に失敗しました", e);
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
  std::string installed;
  try {
    installed = update::SelfUpdate(ctx.update_public_key, ctx.version);
  } catch (const std::exception& e) {
    throw Wrap("更新に失敗しました", e);
  }
  err << fmt::format(" done\n更新完了しました。（{} → {}）\n", ctx.version, installed);
}

}  // namespace marbek::steps
