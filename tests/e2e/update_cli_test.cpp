// Linux only: runs the Linux binary against fixture sites; tests/windows/e2e.py runs marbek.exe.
// `marbek update` end to end: a copy of a release build talks to an update service on
// 127.0.0.1 over HTTPS (the test certificate) and replaces itself.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "support/cli_runner.h"
#include "support/http_server.h"
#include "update/archive_builder.h"
#include "update/test_signing.h"
#include <fmt/format.h>

#include "util/files.h"
#include "util/sha256.h"
#include "util/text.h"

namespace marbek {
namespace {

using testing::ArchiveEntry;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::TempDir;

// Runs `update` as a child process from a private copy of the program and checks its messages, the
// exact requests it sends and what is left on disk. A test fills a Service and passes it to Serve,
// which starts the server and sets base_. Update then copies the binary, records its identity and
// runs it, and the remaining helpers read the server's log and the directory. Serve has to come
// before any use of base_ or Requests, and Update before ProgramUnchanged. Signatures cover
// archive, version and platform together, so the refusal tests change one of these, or the key, at
// a time.
constexpr const char* kMember = "marbek-linux-amd64";
// A shell script is program enough to be installed and run, and its output tells which build ran.
const std::string kNewProgram = "#!/bin/sh\necho new build\n";

// What the update service answers; "{BASE}" in the descriptor stands for the service's address.
struct Service {
  // The defaults describe a service with a newer release: the release binary is 1.9.0, so a test
  // that changes nothing here gets the offer of v1.10.0.
  int version_status = 200;
  std::string version_body = R"({"version":"v1.10.0"})";
  int token_status = 200;
  // Has no usable default: a test that answers "y" and gets as far as this request must fill it
  // in.
  std::string token_body;
  int download_status = 200;
  // Sent for each path under /dl/, so the file name in the descriptor affects only how the client
  // treats the archive.
  std::string archive;
};

// "{"url":"{BASE}/dl/<file>","version":"v1.10.0","file":"<file>"}" plus extra keys.
std::string Descriptor(const std::string& file, const std::string& extra = "") {
  // `extra` is pasted in just before the closing brace, so it must be empty or start with a comma,
  // as in ,"sha256":"...".
  return R"({"url":"{BASE}/dl/)" + file + R"(","version":"v1.10.0","file":")" + file + "\"" + extra + "}";
}

// The descriptor's "signature" for `archive` as release `version` of this platform, signed with
// the test key the release fixture embeds.
std::string Signed(const std::string& archive, const std::string& version = "1.10.0",
                   const std::string& target = "linux-amd64") {
  // Starts with a comma so that the result can be passed to Descriptor as `extra`. The version is
  // signed without the "v" that the descriptor shows.
  return R"(,"signature":")" + testing::OpensslSignRelease(archive, version, target) + "\"";
}

HttpResponse Json(int status, const std::string& body) { return testing::Text(status, body, "application/json"); }

// googletest makes a new fixture for each test, but the cases looped over inside one test share
// it. Serve then replaces the server, and with it the request log, while Update overwrites the
// program the last case left.
class UpdateCli : public ::testing::Test {
 protected:
  void Serve(Service service) {
    // Set before the server exists, because the handler reads service_ through `this` whenever a
    // request arrives.
    service_ = std::move(service);
    server_ = std::make_unique<testing::HttpServer>(
        [this](const HttpRequest& r) -> HttpResponse {
          if (r.path == "/api/version") return Json(service_.version_status, service_.version_body);
          // The address is filled in when the request is answered, since it is known only once the
          // server is up.
          if (r.path == "/api/update-token") {
            return Json(service_.token_status, util::ReplaceAll(service_.token_body, "{BASE}", base_));
          }
          if (util::StartsWith(r.path, "/dl/")) return testing::Text(service_.download_status, service_.archive, "application/octet-stream");
          return testing::Text(404, "not found");
        },
        /*tls=*/true);
    // The handler needs this for the descriptor; it is set in time because no client runs until
    // Serve has returned.
    base_ = server_->url();
  }

  // Copies `binary` into a fresh directory and runs `marbek update` there.
  testing::CliResult Update(const std::string& stdin_text, const std::string& api_url,
                            const std::string& binary = MARBEK_RELEASE_BINARY) {
    program_ = dir_.Path("marbek");
    // Overwriting is needed from the second case on, when the directory already holds a program,
    // perhaps an updated one.
    std::filesystem::copy_file(binary, program_, std::filesystem::copy_options::overwrite_existing);
    // Taken after the copy and before the run, so that a later difference comes from the update
    // itself.
    original_ = Identity(program_);
    testing::CliOptions o;
    o.cwd = dir_.path();
    o.binary = program_;
    o.stdin_text = stdin_text;
    // The child trusts the local server only through this certificate file.
    o.env = {{"MARBEK_API_URL", api_url}, {"SSL_CERT_FILE", testing::TestCertPath()}};
    // A value inherited from the caller's environment could name other certificates and make the
    // result depend on the machine.
    o.unset_env = {"CURL_CA_BUNDLE"};
    return testing::RunCli({"update"}, o);
  }

  // Reads the log of the current server, so it needs an earlier Serve; until then server_ is null.
  std::vector<std::string> Requests() const {
    std::vector<std::string> seen;
    for (const auto& r : server_->requests()) seen.push_back(r.method + " " + r.target);
    return seen;
  }

  // The rename replaces the directory entry, a write in place changes size or time: either
  // shows here without reading the whole program.
  static std::string Identity(const std::string& path) {
    struct stat st {};
    // A deleted program gives a text that no existing file can give, so it counts as changed.
    if (stat(path.c_str(), &st) != 0) return "missing";
    // The mode is part of the identity, so losing the execute permission counts as a change too.
    return fmt::format("{}:{}:{}.{}:{:o}", st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_mode);
  }

  // Compares with the state saved by the latest Update, not with the binary that was copied.
  bool ProgramUnchanged() const { return Identity(program_) == original_; }

  // Directory order is unspecified, which does no harm while the tests expect a single name. A
  // temporary file left behind would appear as a second one.
  std::vector<std::string> DirEntries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
    return names;
  }

  // Members are destroyed in reverse order, so the server goes before service_ and base_, which
  // its handler reads.
  Service service_;
  std::string base_;
  std::unique_ptr<testing::HttpServer> server_;
  TempDir dir_;
  std::string program_;
  std::string original_;
};

const char kChecking[] = "アップデートを確認中...\n";
// Has no newline at the end: the answer comes through a pipe and is not echoed, so the next
// message continues on the same line.
const char kOffer[] = "新しいバージョン v1.10.0 があります（現在: 1.9.0）。更新しますか？(y/n): ";

// The first archive hides the wanted member in a subdirectory among a document, a directory entry
// and another platform's build. The second has it at the top level, and its answer has spaces and
// capitals that must not matter.
TEST_F(UpdateCli, InstallsTheNewBuildFromEitherArchiveKind) {
  struct Case {
    const char* name;
    std::string stdin_text;
    std::string file;
    std::string archive;
  } cases[] = {
      {"tar.gz, member in bin/", "y\n", "marbek_1.10.0_linux_amd64.tar.gz",
       testing::MakeTarGz({{"README.md", "docs"},
                           {"bin/", "", true},
                           {"bin/marbek-windows-amd64.exe", "windows build"},
                           {std::string("bin/") + kMember, kNewProgram}})},
      {"zip, answer in capitals", "  YES \n", "marbek.zip", testing::MakeZip({{kMember, kNewProgram}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service s;
    s.archive = c.archive;
    s.token_body = Descriptor(c.file, R"(,"sha256":")" + util::Sha256Hex(c.archive) + "\"" + Signed(c.archive));
    Serve(s);
    // The extra slashes must be dropped when paths are joined: the log below expects /api/version,
    // not ///api/version.
    testing::CliResult r = Update(c.stdin_text, base_ + "//");
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole dialogue, prompt included, goes to stderr.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(kChecking) + kOffer + "ダウンロード中... done\n更新完了しました。（1.9.0 → v1.10.0）\n");
    EXPECT_EQ(Requests(), (std::vector<std::string>{"GET /api/version", "POST /api/update-token", "GET /dl/" + c.file}));
    // Index 1 is the token request, after the version check at index 0.
    auto token = server_->requests().at(1);
    EXPECT_EQ(token.body, R"({"platform":"linux-amd64"})");
    EXPECT_EQ(token.headers["content-type"], "application/json");
    EXPECT_EQ(util::ReadFile(program_), kNewProgram);
    // The program's own name alone: neither the archive nor a temporary file stays.
    EXPECT_EQ(DirEntries(), std::vector<std::string>{"marbek"});
    // The new build runs in place of the old one.
    EXPECT_EQ(testing::RunCli({}, {.cwd = dir_.path(), .binary = program_}).out, "new build\n");
  }
}

// Versions compare number by number. For 1.8.12 against 1.9.0 the second part decides, 8 < 9, and
// the 12 has no say. For v1.10.0 it is 10 > 9, although as plain text "1.10.0" sorts before
// "1.9.0". A reply without a version counts as up to date, and end of input counts as "no".
TEST_F(UpdateCli, NoUpdateWhenNotNewerOrDeclined) {
  struct Case {
    const char* name;
    std::string reported;
    std::string stdin_text;
    std::string want_err;
  } cases[] = {
      {"same version with v", R"({"version":"v1.9.0"})", "y\n", "現在のバージョン 1.9.0 は最新です。\n"},
      {"older by number", R"({"version":"1.8.12","notes":"ignored"})", "y\n", "現在のバージョン 1.9.0 は最新です。\n"},
      {"no version", R"({})", "y\n", "現在のバージョン 1.9.0 は最新です。\n"},
      {"declined", R"({"version":"v1.10.0"})", "n\n", std::string(kOffer) + "更新をスキップしました。\n"},
      {"end of input", R"({"version":"v1.10.0"})", "", std::string(kOffer) + "更新をスキップしました。\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service s;
    s.version_body = c.reported;
    Serve(s);
    testing::CliResult r = Update(c.stdin_text, base_);
    // Having nothing to install and declining are both normal outcomes, not errors.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kChecking + c.want_err);
    // No token is asked for until the user has agreed.
    EXPECT_EQ(Requests(), std::vector<std::string>{"GET /api/version"});
    EXPECT_TRUE(ProgramUnchanged());
  }
}

TEST_F(UpdateCli, FailuresLeaveTheProgramAndNoTemporaryFile) {
  std::string good = testing::MakeTarGz({{kMember, kNewProgram}});
  // The output shared by the cases that get past the prompt. It stops before " done", so the error
  // follows on the same line.
  std::string offered = std::string(kChecking) + kOffer + "ダウンロード中...";
  struct Case {
    const char* name;
    // Each case starts from the default Service and changes only what it needs for its failure.
    std::function<void(Service&)> setup;
    std::string want_err;  // ending with the "Error:" line
    // Shows how far the update got before it stopped.
    std::vector<std::string> want_requests;
  } cases[] = {
      {"version service down", [](Service& s) { s.version_status = 503; },
       std::string(kChecking) + "Error: バージョン確認に失敗しました: version check returned status 503\n",
       {"GET /api/version"}},
      {"refused with a reason",
       [](Service& s) {
         s.token_status = 403;
         s.token_body = R"({"error":"ライセンスが無効です"})";
       },
       offered + "Error: 更新に失敗しました: ライセンスが無効です\n", {"GET /api/version", "POST /api/update-token"}},
      {"refused without a reason",
       [](Service& s) {
         s.token_status = 403;
         // With no "error" text to quote, the message falls back to the HTTP status.
         s.token_body = R"({"url":""})";
       },
       offered + "Error: 更新に失敗しました: HTTP 403\n", {"GET /api/version", "POST /api/update-token"}},
      {"HTML error page",
       [](Service& s) {
         s.token_status = 502;
         // The body is not JSON, so the user sees the parser's complaint and not the status 502.
         s.token_body = "<html><body>Bad Gateway</body></html>";
       },
       offered + "Error: 更新に失敗しました: parse error at line 1, column 1: syntax error while parsing value - "
                 "invalid literal; last read: '<'\n",
       {"GET /api/version", "POST /api/update-token"}},
      {".tgz name",
       [&](Service& s) {
         s.archive = good;
         // Archive and signature are both valid, so the name alone causes the refusal. The log
         // shows that this comes after the download.
         s.token_body = Descriptor("marbek.tgz", Signed(s.archive));
       },
       offered + "Error: 更新に失敗しました: 未対応のアーカイブ形式: marbek.tgz\n",
       {"GET /api/version", "POST /api/update-token", "GET /dl/marbek.tgz"}},
      {".ZIP name",
       [&](Service& s) {
         // A real zip, refused because the ending is matched with regard to case.
         s.archive = testing::MakeZip({{kMember, kNewProgram}});
         s.token_body = Descriptor("marbek.ZIP", Signed(s.archive));
       },
       offered + "Error: 更新に失敗しました: 未対応のアーカイブ形式: marbek.ZIP\n",
       {"GET /api/version", "POST /api/update-token", "GET /dl/marbek.ZIP"}},
      {"member missing",
       [](Service& s) {
         // The expected name exists only as a directory, which does not count as the program, and
         // the one regular file has another name.
         s.archive = testing::MakeTarGz({{std::string(kMember) + "/", "", true}, {"marbek", "other"}});
         s.token_body = Descriptor("m.tar.gz", Signed(s.archive));
       },
       offered + "Error: 更新に失敗しました: アーカイブ内にバイナリが見つかりません: marbek-linux-amd64\n",
       {"GET /api/version", "POST /api/update-token", "GET /dl/m.tar.gz"}},
      {"empty member",
       [](Service& s) {
         // The member is found but has no bytes; installing it would leave the user without a
         // working program.
         s.archive = testing::MakeZip({{kMember, ""}});
         s.token_body = Descriptor("m.zip", Signed(s.archive));
       },
       offered + "Error: 更新に失敗しました: アーカイブ内のバイナリが空です: marbek-linux-amd64\n",
       {"GET /api/version", "POST /api/update-token", "GET /dl/m.zip"}},
      {"wrong checksum",
       [&](Service& s) {
         // The signature is right, so the checksum of 64 zeros is the only thing that can fail.
         s.token_body = Descriptor("m.tar.gz", R"(,"sha256":")" + std::string(64, '0') + "\"" + Signed(good));
         s.archive = good;
       },
       offered + "Error: 更新に失敗しました: SHA-256が一致しません（期待値: " + std::string(64, '0') +
           "、実際: " + util::Sha256Hex(good) + "）\n",
       {"GET /api/version", "POST /api/update-token", "GET /dl/m.tar.gz"}},
      {"download missing",
       [&](Service& s) {
         s.token_body = Descriptor("m.tar.gz", Signed(good));
         // The descriptor is in order; only the download itself answers with an error.
         s.download_status = 404;
       },
       offered + "Error: 更新に失敗しました: ダウンロード失敗: HTTP 404\n",
       {"GET /api/version", "POST /api/update-token", "GET /dl/m.tar.gz"}},
      {"download over http",
       [&](Service& s) {
         // Filling in {BASE} here leaves Serve nothing to replace, so the descriptor keeps an http
         // address while the service itself is reached over https.
         s.token_body = util::ReplaceAll(Descriptor("m.tar.gz", Signed(good)), "{BASE}", "http://127.0.0.1:9");
       },
       offered + "Error: 更新に失敗しました: refusing to connect to http://127.0.0.1:9/dl/m.tar.gz: only https "
                 "addresses are allowed\n",
       {"GET /api/version", "POST /api/update-token"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service s;
    c.setup(s);
    Serve(s);
    testing::CliResult r = Update("y\n", base_ + "/");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.want_err) << "a failed update is no question of usage";
    EXPECT_EQ(Requests(), c.want_requests);
    // Together with the next check: a failure at any of these stages leaves the old program
    // untouched and alone in its directory.
    EXPECT_TRUE(ProgramUnchanged());
    EXPECT_EQ(DirEntries(), std::vector<std::string>{"marbek"});
  }
}

TEST_F(UpdateCli, ArchivesWithoutTheReleaseSignatureAreRefused) {
  std::string good = testing::MakeTarGz({{kMember, kNewProgram}});
  std::string forged = testing::MakeTarGz({{kMember, "#!/bin/sh\necho forged build\n"}});
  // The key gets a directory of its own, as a file beside the program would show up in DirEntries.
  TempDir keys;
  std::string other_key = keys.Path("other.pem");
  testing::OpensslNewKey(other_key);
  std::string offered = std::string(kChecking) + kOffer + "ダウンロード中...Error: 更新に失敗しました: ";
  // A missing or malformed signature is noticed from the descriptor alone, before the archive is
  // fetched.
  const std::vector<std::string> not_downloaded = {"GET /api/version", "POST /api/update-token"};
  // A well-formed signature can be judged only against the archive's bytes, so these cases do
  // download it.
  const std::vector<std::string> downloaded = {"GET /api/version", "POST /api/update-token", "GET /dl/m.tar.gz"};
  const std::string mismatch = "署名が一致しません（アーカイブが改ざんされたか、別の鍵で署名されています）\n";
  struct Case {
    const char* name;
    std::string archive;  // served
    // Hex digits are all valid Base64 characters, so a SHA-256 in hex does decode, but its 64
    // characters of 6 bits give 48 bytes, not the 64 required. "signed-by-us" fails earlier, on
    // its hyphens.
    std::string extra;    // descriptor keys besides url, version and file
    std::string want_err;
    std::vector<std::string> want_requests;
  } cases[] = {
      {"no signature", good, R"(,"sha256":")" + util::Sha256Hex(good) + "\"",
       offered + "署名がありません（更新サービスの応答に signature がありません）\n", not_downloaded},
      {"null signature", good, R"(,"signature":null)",
       offered + "署名がありません（更新サービスの応答に signature がありません）\n", not_downloaded},
      {"not Base64", good, R"(,"signature":"signed-by-us")",
       offered + "署名の形式が不正です（64バイトのBase64ではありません）\n", not_downloaded},
      {"a SHA-256 in hex", good, R"(,"signature":")" + util::Sha256Hex(good) + "\"",
       offered + "署名の形式が不正です（64バイトのBase64ではありません）\n", not_downloaded},
      {"signed by another key", good,
       R"(,"signature":")" + testing::OpensslSignRelease(good, "1.10.0", "linux-amd64", other_key) + "\"",
       offered + mismatch, downloaded},
      // The server's SHA-256 matches the forged archive: only the signature tells.
      {"tampered archive", forged,
       R"(,"sha256":")" + util::Sha256Hex(forged) + "\"" + Signed(good), offered + mismatch, downloaded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service s;
    s.archive = c.archive;
    s.token_body = Descriptor("m.tar.gz", c.extra);
    Serve(s);
    testing::CliResult r = Update("y\n", base_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.want_err);
    EXPECT_EQ(Requests(), c.want_requests);
    EXPECT_TRUE(ProgramUnchanged());
    EXPECT_EQ(DirEntries(), std::vector<std::string>{"marbek"});
  }
}

// Regression: a correctly signed older release installed when the service claimed it was newer.
TEST_F(UpdateCli, SignedReleasesOfAnotherVersionOrPlatformAreRefused) {
  // The same archive is served in each case; only the claims made about it differ.
  std::string old_build = testing::MakeTarGz({{kMember, "#!/bin/sh\necho old build\n"}});
  std::string offered = std::string(kChecking) + kOffer + "ダウンロード中...Error: 更新に失敗しました: ";
  const std::string mismatch = "署名が一致しません（アーカイブが改ざんされたか、別の鍵で署名されています）\n";
  const std::vector<std::string> not_downloaded = {"GET /api/version", "POST /api/update-token"};
  const std::vector<std::string> downloaded = {"GET /api/version", "POST /api/update-token", "GET /dl/m.tar.gz"};
  struct Case {
    const char* name;
    // Independent of the version check, which here still reports v1.10.0, so the prompt appears in
    // each case and the descriptor's version has to be tested again after it.
    std::string offered_version;  // the descriptor's "version"
    // What the signature was really made for. With 1.0.0 signed and v1.10.0 claimed, the check
    // runs against the claim and fails. With v1.0.0 claimed, the version is refused as not newer
    // before any download.
    std::string signed_version;
    std::string signed_target;
    std::string want_err;
    std::vector<std::string> want_requests;
  } cases[] = {
      {"older release claimed newer", "v1.10.0", "1.0.0", "linux-amd64", offered + mismatch, downloaded},
      {"older release as itself", "v1.0.0", "1.0.0", "linux-amd64",
       offered + "提供されたバージョン v1.0.0 は現在のバージョン 1.9.0 より新しくありません\n", not_downloaded},
      {"the running version", "1.9.0", "1.9.0", "linux-amd64",
       offered + "提供されたバージョン 1.9.0 は現在のバージョン 1.9.0 より新しくありません\n", not_downloaded},
      {"another platform's build", "v1.10.0", "1.10.0", "windows-amd64", offered + mismatch, downloaded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service s;
    s.archive = old_build;
    // Descriptor always writes v1.10.0, so the claimed version is swapped in afterwards. The
    // signature is unaffected, as it covers the archive, version and platform given to Signed and
    // not the descriptor's text.
    s.token_body = util::ReplaceAll(Descriptor("m.tar.gz", Signed(old_build, c.signed_version, c.signed_target)),
                                    R"("version":"v1.10.0")", R"("version":")" + c.offered_version + "\"");
    Serve(s);
    testing::CliResult r = Update("y\n", base_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.want_err);
    EXPECT_EQ(Requests(), c.want_requests);
    EXPECT_TRUE(ProgramUnchanged());
    EXPECT_EQ(DirEntries(), std::vector<std::string>{"marbek"});
  }
}

// The service offers a correctly signed archive, so the missing key is the only reason to stop.
TEST_F(UpdateCli, ABuildWithoutAKeyTellsOfTheNewVersionAndInstallsNothing) {
  Service s;
  s.archive = testing::MakeTarGz({{kMember, kNewProgram}});
  s.token_body = Descriptor("m.tar.gz", Signed(s.archive));
  Serve(s);
  testing::CliResult r = Update("y\n", base_, MARBEK_UNKEYED_BINARY);
  EXPECT_EQ(r.status, 1);
  // The notice ends here with a full stop and a newline in place of the question, and the "y" on
  // stdin has nothing to answer.
  EXPECT_EQ(r.err, std::string(kChecking) +
                       "新しいバージョン v1.10.0 があります（現在: 1.9.0）。\n"
                       "Error: このビルドは更新の署名を確認できないため、自動更新できません。"
                       "新しいバージョンを手動でダウンロードしてください\n");
  // The run ends before a token is requested.
  EXPECT_EQ(Requests(), std::vector<std::string>{"GET /api/version"});
  EXPECT_TRUE(ProgramUnchanged());
}

TEST_F(UpdateCli, PlainHttpServiceIsNeverContacted) {
  // The server runs only to supply a real address and a log that must stay empty.
  Serve(Service{});
  // Same host and port, with only the scheme changed, so the refusal can come from nothing else.
  std::string http_base = util::ReplaceAll(base_, "https://", "http://");
  testing::CliResult r = Update("y\n", http_base);
  EXPECT_EQ(r.status, 1);
  std::string want = std::string(kChecking) + "Error: バージョン確認に失敗しました: refusing to connect to " + http_base +
                     "/api/version: only https addresses are allowed\n";
  EXPECT_EQ(r.err.substr(0, want.size()), want);
  EXPECT_EQ(Requests(), std::vector<std::string>{});
}

// Offline, the seller read curl's "Could not resolve host".
TEST_F(UpdateCli, AnUnreachableServiceIsSaidInPlainWords) {
  // The .invalid domain is reserved and never resolves, so the lookup fails with or without a
  // network. Serve is not called, so Requests must not be used here.
  testing::CliResult r = Update("y\n", "https://update.invalid");
  EXPECT_EQ(r.status, 1);
  std::string want =
      std::string(kChecking) +
      "Error: バージョン確認に失敗しました: 更新サービスに接続できません。インターネットに接続されていない"
      "ようです（サーバー名を解決できません）: ";
  // The technical detail after the last colon is left unchecked.
  EXPECT_EQ(r.err.substr(0, want.size()), want) << r.err;
}

// Both release runs share one server, so its log adds up. Two version requests show that the first
// refusal was not remembered.
TEST_F(UpdateCli, EveryRunAsksAgainAndADevBuildNeverAsks) {
  Serve(Service{});
  Update("n\n", base_);
  Update("n\n", base_);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"GET /api/version", "GET /api/version"}));

  testing::CliResult dev = Update("y\n", base_, MARBEK_BINARY);
  // Declining to update a development build is not an error, even though the answer was "y".
  EXPECT_EQ(dev.status, 0);
  EXPECT_EQ(dev.out, "");  // no banner
  // A development build said "up to date" without checking.
  EXPECT_EQ(dev.err, "開発版のビルド（dev）は更新しません。リリース版をダウンロードしてください。\n");
  // Still the two requests from before, so the development build sent none.
  EXPECT_EQ(Requests().size(), 2u);
}

}  // namespace
}  // namespace marbek
