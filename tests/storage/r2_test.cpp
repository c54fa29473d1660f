// Linux only: needs the npm S3 server (s3rver) and OpenSSL.
#include "storage/r2.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "net/http.h"
#include "storage/s3rver.h"
#include "storage/sigv4_verifier.h"
#include "support/cli_runner.h"
#include "support/http_server.h"
#include "util/error.h"
#include "util/sha256.h"
#include "util/text.h"

namespace marbek::storage {
namespace {

using testing::TempDir;

constexpr const char* kBucket = "photos";
// The key pair the tests sign with when s3rver should accept the request, both in the client and
// in Get.
constexpr const char* kAccessKey = "S3RVER";
constexpr const char* kSecretKey = "S3RVER";

// A complete set of settings, from which a test can spoil or clear the one it is about. Without an
// endpoint the setting stays empty, which suits tests that never send anything.
config::Config R2Config(const std::string& access_key, const std::string& secret_key, const std::string& public_url,
                        const std::string& endpoint = "") {
  config::Config cfg = config::DefaultConfig();
  cfg.R2Endpoint = endpoint;
  cfg.R2AccessKeyID = access_key;
  cfg.R2SecretAccessKey = secret_key;
  cfg.R2AccountID = "0123456789abcdef";
  cfg.R2Bucket = kBucket;
  cfg.R2PublicURL = public_url;
  return cfg;
}

struct StoredObject {
  long status;
  std::string body;
  std::string content_type;
};

// One s3rver serves the whole suite, so objects stay in the bucket from test to test. Each test
// therefore uses product IDs of its own; only the folder of local images is new for each.
class R2Upload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new testing::S3rver(kBucket); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so no test sends requests to a
    // server that did not start.
    if (!server_->running()) GTEST_SKIP() << "s3rver is not available: install node and run `cd tests && npm install`";
  }

  // A client of the test's store.
  static std::unique_ptr<R2Client> Client(const std::string& access_key, const std::string& secret_key,
                                          const std::string& public_url) {
    // The endpoint gets a trailing slash on purpose: the uploads must still land under the paths
    // that Get reads.
    return NewR2Client(R2Config(access_key, secret_key, public_url, server_->url() + "/"));
  }

  // Reads an object back with a signed request of its own instead of through R2Client, so a
  // mistake in the client's paths cannot hide itself. The key goes into the URL as it is and must
  // need no escaping.
  static StoredObject Get(const std::string& key) {
    net::Request req;
    req.url = server_->url() + "/" + kBucket + "/" + key;
    // A GET has no body, so the signed content hash is that of the empty string.
    req.headers = {{"x-amz-content-sha256", util::Sha256Hex("")}};
    req.aws_sigv4 = "aws:amz:us-east-1:s3";
    req.aws_access_key = kAccessKey;
    req.aws_secret_key = kSecretKey;
    net::Response resp = net::Send(req);
    return {resp.status, resp.body, resp.Header("content-type")};
  }

  static testing::S3rver* server_;
  TempDir dir_;
};

testing::S3rver* R2Upload::server_ = nullptr;

TEST_F(R2Upload, StoresCoverAndSubImagesUnderTheirKeys) {
  std::string main = dir_.Write("main.jpg", "main-bytes");
  std::string framed = dir_.Write("main_framed.jpg", "framed-bytes");
  // The number in a key comes from the position in this list, and the extension from the file name
  // with its case kept. A file without one gets a key without one.
  std::vector<std::string> subs = {dir_.Write("sub_1_resized.jpg", "sub-one"), dir_.Write("sub_2_resized.PNG", "sub-two"),
                                   dir_.Write("sub_3_resized.webp", "sub-three"), dir_.Write("notes", "sub-four")};
  // The slashes at the end of the public address must not be doubled in the image addresses
  // returned.
  auto client = Client(kAccessKey, kSecretKey, "https://img.example.com//");
  ProductUpload up = client->UploadProductImages("B0ABCDE123", main, framed, subs);

  EXPECT_EQ(up.cover_url, "https://img.example.com/images/B0ABCDE123/cover.jpg");
  EXPECT_EQ(up.sub_urls, (std::vector<std::string>{"https://img.example.com/images/B0ABCDE123/sub_1.jpg",
                                                   "https://img.example.com/images/B0ABCDE123/sub_2.PNG",
                                                   "https://img.example.com/images/B0ABCDE123/sub_3.webp",
                                                   "https://img.example.com/images/B0ABCDE123/sub_4"}));
  // With both a main and a framed image given, the cover holds the framed bytes. The content type
  // is the one the store returns, so it must have been sent with the upload.
  struct {
    std::string key, body, content_type;
  } want[] = {
      {"images/B0ABCDE123/cover.jpg", "framed-bytes", "image/jpeg"},
      {"images/B0ABCDE123/sub_1.jpg", "sub-one", "image/jpeg"},
      {"images/B0ABCDE123/sub_2.PNG", "sub-two", "image/png"},
      {"images/B0ABCDE123/sub_3.webp", "sub-three", "image/webp"},
      {"images/B0ABCDE123/sub_4", "sub-four", "application/octet-stream"},
  };
  for (const auto& w : want) {
    StoredObject got = Get(w.key);
    EXPECT_EQ(got.status, 200) << w.key;
    EXPECT_EQ(got.body, w.body) << w.key;
    EXPECT_EQ(got.content_type, w.content_type) << w.key;
  }
}

TEST_F(R2Upload, MainImageIsTheCoverWithoutFramedImageAndReuploadReplaces) {
  std::string main = dir_.Write("main.GIF", "first");
  auto client = Client(kAccessKey, kSecretKey, "https://cdn.example");
  EXPECT_EQ(client->UploadProductImages("B0MAINONLY", main, "", {}).cover_url,
            "https://cdn.example/images/B0MAINONLY/cover.GIF");
  // Same path and same key as before, with other bytes: the second upload must overwrite the
  // object.
  dir_.Write("main.GIF", "second");
  client->UploadProductImages("B0MAINONLY", main, "", {});
  StoredObject got = Get("images/B0MAINONLY/cover.GIF");
  EXPECT_EQ(got.body, "second");
  EXPECT_EQ(got.content_type, "image/gif");

  // Without main and framed image there is no cover to upload; that is no error and gives an empty
  // address.
  ProductUpload none = client->UploadProductImages("B0NOCOVER", "", "", {});
  EXPECT_EQ(none.cover_url, "");
}

// Regression: a sub image that failed was a warning, the product counted as uploaded and
// --resume never uploaded the image again.
TEST(R2Client, AFailingSubImageFailsTheProductAndStopsItsUpload) {
  // The handler uses both of these by reference, so they are declared before the server and
  // outlive it.
  std::vector<std::string> puts;
  std::mutex mu;
  testing::HttpServer store([&](const testing::HttpRequest& r) {
    std::lock_guard<std::mutex> lock(mu);
    puts.push_back(r.path);
    // Only the second sub image fails. The empty answer leaves the client nothing but the status
    // to report.
    return testing::Text(util::Contains(r.path, "sub_2") ? 500 : 200, "");
  });
  TempDir dir;
  std::string cover = dir.Write("framed.jpg", "cover");
  std::vector<std::string> subs = {dir.Write("sub_1_resized.jpg", "one"), dir.Write("sub_2_resized.jpg", "two"),
                                   dir.Write("sub_3_resized.jpg", "three")};
  auto client = NewR2Client(R2Config("AK", "SK", "https://cdn.example", store.url()));
  try {
    client->UploadProductImages("B0SUBFAIL1", "", cover, subs);
    // FAIL records the failure and returns from the test; it does not throw, so the catch below
    // cannot swallow it.
    FAIL() << "a failed sub image passed as uploaded";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "uploading sub image 2: uploading to R2: status 500");
  }
  // The list proves two things: sub image 3 is not tried after the failure, and sub image 2 is
  // sent once, without a retry on status 500.
  EXPECT_EQ(puts, (std::vector<std::string>{"/photos/images/B0SUBFAIL1/cover.jpg", "/photos/images/B0SUBFAIL1/sub_1.jpg",
                                            "/photos/images/B0SUBFAIL1/sub_2.jpg"}));
}

TEST_F(R2Upload, UnknownAccessKeyFailsTheCoverAndUploadsNoSubImage) {
  std::string cover = dir_.Write("framed.jpg", "cover");
  std::string sub = dir_.Write("sub_1_resized.jpg", "one");
  auto client = Client("NOSUCHKEY", "very-secret-value", "https://cdn.example");
  try {
    client->UploadProductImages("B0BADKEY01", "", cover, {sub});
    FAIL() << "upload with an unknown access key succeeded";
  } catch (const Error& e) {
    // Here the store explains itself, so its error code and message follow the status. The exact
    // comparison also shows that the secret key is not in the text.
    EXPECT_EQ(std::string(e.what()),
              "uploading cover image: uploading to R2: status 403: InvalidAccessKeyId: "
              "The AWS Access Key Id you provided does not exist in our records.");
  }
  // Get signs with the valid key, so a 404 means that the object is absent and not that the read
  // was refused.
  EXPECT_EQ(Get("images/B0BADKEY01/sub_1.jpg").status, 404);
}

TEST(R2Client, RequiresAllFourSettings) {
  struct Case {
    const char* name;
    // The lambdas capture nothing and so convert to plain function pointers. Each clears one
    // setting of an otherwise complete set.
    void (*clear)(config::Config&);
  } cases[] = {
      {"access key", [](config::Config& c) { c.R2AccessKeyID.clear(); }},
      {"secret key", [](config::Config& c) { c.R2SecretAccessKey.clear(); }},
      {"account", [](config::Config& c) { c.R2AccountID.clear(); }},
      {"bucket", [](config::Config& c) { c.R2Bucket.clear(); }},
  };
  for (const auto& c : cases) {
    config::Config cfg = R2Config("AK", "SK", "https://cdn.example");
    c.clear(cfg);
    try {
      NewR2Client(cfg);
      // ADD_FAILURE, unlike FAIL, goes on with the loop, so one run reports every setting that is
      // not checked.
      ADD_FAILURE() << "no error without the " << c.name;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "R2 credentials not configured") << c.name;
    }
  }
}

TEST(R2Client, ContentTypeFollowsTheExtensionInAnyCase) {
  struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"a/cover.jpg", "image/jpeg"}, {"a/cover.JPEG", "image/jpeg"}, {"x.Png", "image/png"},
      {"x.gif", "image/gif"},        {"x.webp", "image/webp"},       {"x.bmp", "application/octet-stream"},
      {"dir.jpg/noext", "application/octet-stream"},
  };
  // The last case has its dot in the folder name: only a dot in the file name starts an extension.
  // Unknown ones such as .bmp fall back to the general binary type.
  for (const auto& c : cases) EXPECT_EQ(detectContentType(c.path), c.type) << c.path;
}

// A store that checks every request's Signature V4 as S3 does, which s3rver does not do for us.
TEST(R2Client, RequestsCarryAValidSignatureV4) {
  const std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  std::vector<std::string> rejections;
  std::mutex mu;
  testing::HttpServer store([&](const testing::HttpRequest& r) {
    std::string why = testing::VerifySigV4(r, "AKIDEXAMPLE", secret);
    // An empty answer from the verifier means that the signature holds; otherwise it is the
    // reason, which is kept with the path for the checks below.
    if (why.empty()) return testing::Text(200, "");
    std::lock_guard<std::mutex> lock(mu);
    rejections.push_back(r.path + ": " + why);
    return testing::Text(403,
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>SignatureDoesNotMatch</Code>"
                         "<Message>The request signature we calculated does not match the signature you provided."
                         "</Message></Error>",
                         "application/xml");
  });
  TempDir dir;
  // The explicit length carries the text past its embedded zero byte, where a plain literal would
  // end. The 17 bytes are 4 + 7 + 1 + 4 and the literal's closing zero. The signature must hold
  // for binary content too.
  std::string image = dir.Write("cover.jpg", std::string("\xff\xd8\xff\xe0 binary\0body", 17));

  auto good = NewR2Client(R2Config("AKIDEXAMPLE", secret, "https://cdn.example", store.url()));
  // Space, plus and tilde are where URL escaping rules differ. The path sent and the path signed
  // must be escaped alike, or the signature fails. The address returned carries the key as given.
  EXPECT_EQ(good->UploadFile(image, "images/B0 A+B~C/cover.jpg"), "https://cdn.example/images/B0 A+B~C/cover.jpg");
  good->UploadProductImages("B0SIGNED01", image, "", {image});
  // Must come before the client with the wrong secret, which adds a rejection to the same list.
  EXPECT_EQ(rejections, std::vector<std::string>{});

  auto wrong = NewR2Client(R2Config("AKIDEXAMPLE", "not-the-secret", "https://cdn.example", store.url()));
  try {
    wrong->UploadFile(image, "images/B0SIGNED01/cover.jpg");
    FAIL() << "a wrong secret was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "uploading to R2: status 403: SignatureDoesNotMatch: "
              "The request signature we calculated does not match the signature you provided.");
    EXPECT_EQ(std::string(e.what()).find("not-the-secret"), std::string::npos);
  }
  // Exactly one entry: an upload refused with 403 is not sent again. The assertion also guards the
  // index below.
  ASSERT_EQ(rejections.size(), 1u);
  EXPECT_EQ(rejections[0], "/photos/images/B0SIGNED01/cover.jpg: signature does not match");
}

}  // namespace
}  // namespace marbek::storage
