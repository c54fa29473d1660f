// `marbek doctor --bundle FILE.zip`: what a seller sends us when a run went wrong.

#include <algorithm>
#include <filesystem>
#include <ostream>

#include <fmt/format.h>
#include <re2/re2.h>

#include "steps/doctor.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"
#include "util/run_dir.h"
#include "util/text.h"
#include "xlsx/zip.h"

namespace marbek::steps {

namespace {

// Evidence is capped per run; this only guards against a folder that is something else.
constexpr uint64_t kMaxFileBytes = uint64_t{64} << 20;

// The files below `dir` that the bundle takes, as zip entries under `prefix`.
void AddTree(const std::string& dir, const std::string& prefix, bool (*wanted)(const std::string& name),
             std::vector<xlsx::ZipEntry>* entries) {
  namespace fs = std::filesystem;
  // Errors land in ec instead of being thrown, so a run without this folder leaves the loop
  // unentered and adds nothing to the bundle.
  std::error_code ec;
  fs::recursive_directory_iterator it(util::FsPath(dir), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string rel = util::PathText(fs::relative(it->path(), util::FsPath(dir), ec));
    // Zip entry names use forward slashes, so a Windows path is turned round before the filter
    // sees it: sub\page.html under evidence becomes evidence/sub/page.html.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (!wanted(rel)) continue;
    entries->push_back({prefix + rel, util::ReadFile(util::PathText(it->path()), kMaxFileBytes)});
  }
}

bool Anything(const std::string&) { return true; }
// Matches anywhere in the relative path, so jan_failed.csv is taken and jan.csv is not.
bool FailureRecord(const std::string& name) { return util::Contains(name, "_failed."); }

}  // namespace

// Works on the text line by line, in any letter case: a setting whose name contains key, secret,
// token or password keeps its name and loses the rest of its line. So "r2_secret_access_key: abc"
// becomes "r2_secret_access_key: (removed)", and other lines stay as they are.
std::string WithoutSecrets(const std::string& yaml) {
  static const RE2 kSecret(R"((?im)^(\s*[\w.-]*(?:key|secret|token|password)[\w.-]*\s*:)[^\n]*$)");
  std::string out = yaml;
  RE2::GlobalReplace(&out, kSecret, "\\1 (removed)");
  return out;
}

void WriteBundle(Context& ctx) {
  config::Config cfg;
  try {
    // Read here only for OutputDir, which tells where the runs lie.
    cfg = config::Load(ctx.opts.config);
  } catch (const std::exception& e) {
    throw Wrap("loading config", e);
  }
  std::vector<xlsx::ZipEntry> entries;
  entries.push_back({"version.txt", fmt::format("marbek {}\n", ctx.version)});
  if (util::Exists(ctx.opts.config))
    entries.push_back({"config.yaml", WithoutSecrets(util::ReadFile(ctx.opts.config))});
  std::vector<std::string> runs = util::RunDirsNewestFirst(cfg.OutputDir);
  // With no run yet this stays empty, and the bundle holds just the version and, if the file
  // exists, the configuration.
  std::string run = runs.empty() ? "" : util::JoinPath(cfg.OutputDir, runs.front());
  if (!run.empty()) {
    AddTree(util::JoinPath(run, "evidence"), "evidence/", Anything, &entries);
    AddTree(util::JoinPath(run, "intermediate"), "intermediate/", FailureRecord, &entries);
  }
  util::WriteFile(ctx.opts.bundle, xlsx::WriteZip(entries));
  *ctx.out << fmt::format("Bundle written: {} ({}, {} files)\n", util::ShownPath(ctx.opts.bundle),
                          run.empty() ? "no run yet" : "run " + runs.front(), entries.size());
}

}  // namespace marbek::steps
