#include "util/clock.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_clock.h"

namespace marbek::util {
namespace {

using std::chrono::milliseconds;

TEST(PollUntil, AsksEveryStepAndNeverWaitsPastTheLimit) {
  struct Case {
    int ready_at;  // the ask that answers yes; 0 for none
    bool want;
    std::vector<milliseconds> pauses;
    std::vector<milliseconds> left;  // what each ask was told
  } cases[] = {
      {1, true, {}, {milliseconds(250)}},
      {3, true, {milliseconds(100), milliseconds(100)}, {milliseconds(250), milliseconds(150), milliseconds(50)}},
      // The last pause is cut to what remains of the limit, and nobody is asked after it.
      {0, false, {milliseconds(100), milliseconds(100), milliseconds(50)},
       {milliseconds(250), milliseconds(150), milliseconds(50)}},
  };
  for (const auto& c : cases) {
    testing::FakeClock clock;
    std::vector<milliseconds> left;
    bool got = PollUntil(clock, milliseconds(250), milliseconds(100), [&](milliseconds l) {
      left.push_back(l);
      return static_cast<int>(left.size()) == c.ready_at;
    });
    EXPECT_EQ(got, c.want) << c.ready_at;
    EXPECT_EQ(clock.pauses(), c.pauses) << c.ready_at;
    EXPECT_EQ(left, c.left) << c.ready_at;
  }
}

}  // namespace
}  // namespace marbek::util
