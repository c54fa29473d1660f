// Linux only: serves the snapshot from the in-process HTTPS fixture server (POSIX sockets, OpenSSL).
// Discovery falling back to the pinned snapshot build, served by a local HTTPS server.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "browser/browser.h"
#include "browser/chromium_support.h"
#include "config/config.h"
#include "support/cli_runner.h"
#include "support/http_server.h"
#include "util/error.h"
#include "util/files.h"
#include "util/sha256.h"
#include "support/error_text.h"

namespace marbek::browser {
namespace {

namespace fs = std::filesystem;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::HttpServer;

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  // Sets the variable, or removes it when `value` is nullopt. Only the first call for a name
  // records the old value; later calls, such as those for each case of a loop, must not overwrite
  // it with a value the test itself set.
  void Set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      // The text is copied at once, because the setenv below may invalidate the pointer from
      // getenv.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }

 private:
  // A name mapped to nullopt was unset before the test and is removed again; a name that is
  // missing was never touched.
  std::map<std::string, std::optional<std::string>> saved_;
};

struct ZipEntry {
  std::string name;
  unsigned mode;  // file type and permission bits
  std::string content;  // the target for links
};

// Builds a zip archive in memory and returns its bytes. Names and link targets are written as
// given, so the tests can also make archives with entries that lead out of the folder. The
// finished archive must fit into the 1 MiB buffer.
std::string Zip(const std::vector<ZipEntry>& entries) {
  std::string buffer(1 << 20, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const ZipEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_mode(entry, e.mode);
    // A link carries its target in the entry itself; only a regular file gets a size here and data
    // after the header. A folder needs neither.
    if ((e.mode & AE_IFMT) == AE_IFLNK) {
      archive_entry_set_symlink(entry, e.content.c_str());
    } else if ((e.mode & AE_IFMT) == AE_IFREG) {
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    if ((e.mode & AE_IFMT) == AE_IFREG) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the zip's central directory, so `used` is final only afterwards. The buffer
  // must not be resized before that, as libarchive writes straight into its memory.
  archive_write_close(a);
  archive_write_free(a);
  buffer.resize(used);
  return buffer;
}

// Stands in for a snapshot build: it runs the machine's Chromium, so the headless check is real.
constexpr const char* kChromeScript = "#!/bin/sh\nexec /usr/lib/chromium/chromium \"$@\"\n";

// These three build entries with the file type and the permissions joined in one mode, as Zip()
// expects. Exe() sets the execute bits, which the unpacked browser must keep to be accepted.
ZipEntry Dir(const std::string& name) { return {name, AE_IFDIR | 0755, ""}; }
ZipEntry Exe(const std::string& name, const std::string& content) { return {name, AE_IFREG | 0755, content}; }
ZipEntry Link(const std::string& name, const std::string& target) { return {name, AE_IFLNK | 0777, target}; }

// The archive that should be accepted. Its link climbs with "..", but from chrome-linux/lib that
// leads to chrome-linux/chrome, still inside the folder; this shows that only links leaving the
// folder are refused.
std::string GoodZip() {
  return Zip({Dir("chrome-linux/"), Exe("chrome-linux/chrome", kChromeScript),
              Link("chrome-linux/lib/chrome-link", "../chrome")});
}

class SnapshotTest : public ::testing::Test {
 protected:
  // Shuts off what FindChromium() would find before it turns to the snapshot: the PATH, the cache
  // and CHROMIUM_PATH. SSL_CERT_FILE makes the local server's certificate acceptable. The checksum
  // starts unset, so a test that wants a download must pin one itself.
  void SetUp() override {
    env_.Set("PATH", tmp_.Path("empty-bin"));  // no chromium to be found there
    env_.Set("XDG_CACHE_HOME", tmp_.Path("cache"));
    env_.Set("SSL_CERT_FILE", testing::TestCertPath());
    env_.Set("CURL_CA_BUNDLE", std::nullopt);
    env_.Set("CHROMIUM_PATH", std::nullopt);
    env_.Set("MARBEK_CHROMIUM_SNAPSHOT_SHA256", std::nullopt);
  }

  // Serves `zip` with this status at /chrome-linux.zip and points the snapshot address there.
  void Serve(const std::string& zip, int status = 200) {
    // The handler outlives this call, so it holds copies of the archive and the status. Every call
    // starts a new server, whose list of requests begins empty; the tests rely on this when they
    // count downloads.
    server_ = std::make_unique<HttpServer>(
        [zip, status](const HttpRequest&) { return testing::Text(status, zip, "application/zip"); }, true);
    url_ = server_->url() + "/chrome-linux.zip";
    env_.Set("MARBEK_CHROMIUM_SNAPSHOT_URL", url_);
  }

  std::string Cache() const { return tmp_.Path("cache/marbek/chromium-1181205"); }
  std::string Binary() const { return Cache() + "/chrome-linux/chrome"; }
  // The whole message expected when no cached build exists and the snapshot fails too. Only the
  // address and the last reason vary, so the tests also check that the earlier attempts are listed
  // in order.
  std::string Failure(const std::string& url, const std::string& why) const {
    return "no browser found: install Chromium (apt-get install chromium) or Google Chrome, or set chromium_path in "
           "config.yaml to the browser. Tried: CHROMIUM_PATH and chromium_path are not set; no cached build in " +
           Cache() + "; none of chromium, chromium-browser, google-chrome is on the PATH; the snapshot " + url + ": " +
           why;
  }

  // The order of the members matters: browser_env_ is built from the path of tmp_, so tmp_ comes
  // first. Destruction runs backwards, so the server stops and the environment is restored before
  // the temporary folder goes.
  testing::TempDir tmp_;
  testing::BrowserTestEnv browser_env_{tmp_.path()};
  ScopedEnv env_;
  std::unique_ptr<HttpServer> server_;
  std::string url_;
};

TEST_F(SnapshotTest, UnsafeOrUnverifiedDownloadsAreNeverUnpacked) {
  const std::string good = GoodZip();
  const std::string wrong(64, 'a');
  struct Case {
    const char* name;
    std::string zip;
    int status;
    std::optional<std::string> sha;  // nullopt: the served zip's own digest
    bool plain_http;
    std::string why;  // "$URL" and "$SHA" stand for the address and the served zip's digest
    // 0 means the snapshot was refused before any connection; 1 means it was requested and then
    // rejected.
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"no checksum pinned", good, 200, "", false,
       "no checksum is pinned for it (MARBEK_CHROMIUM_SNAPSHOT_SHA256 is unset), so it was not downloaded", 0},
      {"plain http address", good, 200, std::nullopt, true,
       "refusing to connect to $URL: only https addresses are allowed", 0},
      {"checksum is not a digest", good, 200, "abc", false,
       "the pinned checksum \"abc\" is not a SHA-256 (64 hex digits)", 0},
      {"wrong checksum", good, 200, wrong, false,
       "its SHA-256 is $SHA, not the pinned " + wrong + ", so it was not unpacked", 1},
      {"server error", good, 404, std::nullopt, false, "download failed: HTTP 404", 1},
      {"entry climbing out", Zip({Exe("chrome-linux/chrome", kChromeScript), Exe("../evil", "x")}), 200,
       std::nullopt, false, "unpacking: unsafe entry \"../evil\" in the archive: path leads out of the folder", 1},
      {"absolute entry", Zip({Exe(tmp_.Path("evil"), "x")}), 200, std::nullopt, false,
       "unpacking: unsafe entry \"" + tmp_.Path("evil") + "\" in the archive: absolute path", 1},
      {"link leading out", Zip({Link("chrome-linux/lib", "../../../evil-dir")}), 200, std::nullopt, false,
       "unpacking: unsafe entry \"chrome-linux/lib\" in the archive: link leads out of the folder", 1},
      {"no browser inside", Zip({Exe("chrome-linux/chromium", kChromeScript)}), 200, std::nullopt, false,
       "the archive holds no executable chrome-linux/chrome", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.zip, c.status);
    std::string url = url_;
    if (c.plain_http) {
      url = "http://" + url.substr(std::string("https://").size());
      env_.Set("MARBEK_CHROMIUM_SNAPSHOT_URL", url);
    }
    std::string digest = util::Sha256Hex(c.zip);
    // Three states come together here: nullopt pins the zip's real digest, an empty string leaves
    // the variable unset, and other text is pinned as it stands.
    std::string pin = c.sha.value_or(digest);
    env_.Set("MARBEK_CHROMIUM_SNAPSHOT_SHA256", pin.empty() ? std::nullopt : std::optional<std::string>(pin));
    std::string why = c.why;
    // Both placeholders are four characters long, hence the 4; only the first occurrence of each
    // is replaced.
    if (auto at = why.find("$URL"); at != std::string::npos) why.replace(at, 4, url);
    if (auto at = why.find("$SHA"); at != std::string::npos) why.replace(at, 4, digest);

    EXPECT_EQ(testing::ErrorText([] { FindChromium(config::DefaultConfig()); }), Failure(url, why));
    EXPECT_EQ(server_->requests().size(), c.requests);
    // Nothing may stay behind after a refusal. It also keeps the cases apart, since a leftover
    // build could be found by the next one.
    EXPECT_FALSE(util::Exists(Cache()));
    // Places where a hostile entry might land: the absolute entry names "evil" itself, and
    // "../evil" seen from the cache folder is cache/marbek/evil.
    for (const char* outside : {"evil", "cache/marbek/evil", "evil-dir"}) {
      EXPECT_FALSE(util::Exists(tmp_.Path(outside))) << outside;
    }
  }
}

TEST_F(SnapshotTest, ABuildThatDoesNotStartIsRemoved) {
  // The checksum of this archive is right and its program is executable, so it passes every check
  // up to the trial start. The script's exit code 3 must then show up in the message.
  std::string zip = Zip({Exe("chrome-linux/chrome", "#!/bin/sh\nexit 3\n")});
  Serve(zip);
  env_.Set("MARBEK_CHROMIUM_SNAPSHOT_SHA256", util::Sha256Hex(zip));
  std::string why = "the downloaded build failed to start (connecting to " + Binary() +
                    ": browser exited unexpectedly (exit status 3))";
  EXPECT_EQ(testing::ErrorText([] { FindChromium(config::DefaultConfig()); }), Failure(url_, why));
  EXPECT_FALSE(util::Exists(Cache()));
}

TEST_F(SnapshotTest, DownloadsIntoAClearedCacheOnceAndReusesIt) {
  std::string zip = GoodZip();
  Serve(zip);
  // The pin may be written in capitals and with blanks around it.
  std::string pin = util::Sha256Hex(zip);
  // toupper needs a value in the range of unsigned char; a negative char would be undefined
  // behaviour.
  for (char& ch : pin) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  env_.Set("MARBEK_CHROMIUM_SNAPSHOT_SHA256", " " + pin + "\n");
  // The cache folder exists but holds no browser, so it must not count as a cached build. The
  // download has to clear it rather than unpack over the old file.
  tmp_.Write("cache/marbek/chromium-1181205/stale.txt", "left from an older download");

  EXPECT_EQ(FindChromium(config::DefaultConfig()), Binary());
  EXPECT_EQ(server_->requests().size(), 1u);
  EXPECT_FALSE(util::Exists(Cache() + "/stale.txt"));
  struct stat st{};
  ASSERT_EQ(stat(Binary().c_str(), &st), 0);
  // All three execute bits of the entry's 0755 must survive unpacking.
  EXPECT_EQ(st.st_mode & 0111, 0111u);
  // The link stays a link with its relative target unchanged, instead of becoming a copy or an
  // absolute path.
  EXPECT_EQ(fs::read_symlink(Cache() + "/chrome-linux/lib/chrome-link"), "../chrome");

  // The second call returns the same path while the count of requests stays at 1, so the build
  // came from the cache.
  EXPECT_EQ(FindChromium(config::DefaultConfig()), Binary());
  EXPECT_EQ(server_->requests().size(), 1u);

  // Regression: a cached build in a folder others may write into was run as found.
  fs::permissions(tmp_.Path("cache/marbek"), fs::perms::all);
  // The same reason is expected twice, once for the cached build and once for the snapshot,
  // because both would use this folder.
  const std::string unsafe = tmp_.Path("cache/marbek") + ": others may write into it";
  // Written out because Failure() says that no cached build exists, while here one exists and is
  // refused.
  EXPECT_EQ(testing::ErrorText([] { FindChromium(config::DefaultConfig()); }),
            "no browser found: install Chromium (apt-get install chromium) or Google Chrome, or set chromium_path in "
            "config.yaml to the browser. Tried: CHROMIUM_PATH and chromium_path are not set; the cached build " +
                Binary() +
                " is not used: " + unsafe +
                "; none of chromium, chromium-browser, google-chrome is on the PATH; the snapshot " + url_ + ": " +
                unsafe);
  // Still the one request from the first call: the folder is refused before anything is
  // downloaded.
  EXPECT_EQ(server_->requests().size(), 1u);
}

}  // namespace
}  // namespace marbek::browser
