// Which R2 settings the upload accepts, before it contacts anything.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/config.h"
#include "storage/r2.h"
#include "util/error.h"

namespace marbek::storage {
namespace {

// Regression: without R2_PUBLIC_URL the workbooks listed addresses that do not exist, and a
// shared folder's .env sent uploads signed with the seller's keys over plain http elsewhere.
TEST(R2Client, RefusesSettingsThatPublishNothingOrSendTheKeysElsewhere) {
  struct Case {
    const char* public_url;
    const char* endpoint;
    std::set<std::string> from_dotenv;
    const char* error;  // empty: accepted
  } cases[] = {
      {"",
       "",
       {},
       "R2_PUBLIC_URL is not set: the workbooks need the public address of the uploaded images (set it "
       "to the bucket's public address)"},
      {"https://cdn.example", "http://store.example", {}, "R2_ENDPOINT must be an https address: http://store.example"},
      {"https://cdn.example",
       "http://127.0.0.1.example:80",
       {},
       "R2_ENDPOINT must be an https address: "
       "http://127.0.0.1.example:80"},
      {"https://cdn.example",
       "https://store.example",
       {"R2_ENDPOINT"},
       "R2_ENDPOINT comes from .env but R2_ACCESS_KEY_ID from the environment: set the R2 settings in one place"},
      {"https://cdn.example",
       "",
       {"R2_PUBLIC_URL"},
       "R2_PUBLIC_URL comes from .env but R2_ACCESS_KEY_ID from the environment: set the R2 settings in one place"},
      {"https://cdn.example",
       "https://store.example",
       {"R2_ACCESS_KEY_ID"},
       "R2_SECRET_ACCESS_KEY comes from the environment but R2_ACCESS_KEY_ID from .env: set the R2 settings in one "
       "place"},
      {"https://cdn.example", "http://127.0.0.1:9000", {}, ""},
      {"https://cdn.example", "http://[::1]:9000", {}, ""},
      {"https://cdn.example",
       "https://store.example",
       {"R2_ACCESS_KEY_ID", "R2_SECRET_ACCESS_KEY", "R2_ACCOUNT_ID", "R2_BUCKET", "R2_ENDPOINT", "R2_PUBLIC_URL"},
       ""},
      {"https://cdn.example", "", {}, ""},
  };
  for (const auto& c : cases) {
    config::Config cfg = config::DefaultConfig();
    // The four credentials are always filled in, so that a refusal comes from the addresses or
    // their source and not from a missing key.
    cfg.R2AccessKeyID = "AK";
    cfg.R2SecretAccessKey = "SK";
    cfg.R2AccountID = "0123456789abcdef";
    cfg.R2Bucket = "photos";
    cfg.R2PublicURL = c.public_url;
    cfg.R2Endpoint = c.endpoint;
    cfg.R2FromDotEnv = c.from_dotenv;
    std::string error;
    try {
      // Building the client is the whole test: the settings are judged here, before any upload,
      // and the client is dropped at once.
      NewR2Client(cfg);
    } catch (const Error& e) {
      error = e.what();
    }
    // Comparing the full text covers both outcomes: an accepted case must leave error empty, and a
    // refused one must fail for the expected reason, not just any.
    EXPECT_EQ(error, c.error) << c.public_url << " " << c.endpoint;
  }
}

}  // namespace
}  // namespace marbek::storage
