#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "image/raster.h"
#include "image/reference.h"
#include "image/test_images.h"

namespace marbek::image {
namespace {

using testing::Rgba;

Image Reference(const Image& src, int w, int h) { return testing::ReferenceLanczos3(src, w, h); }

// Sharp edges, one-pixel lines, a fine checkerboard and noise: everything that rings.
Image SharpPattern(int w, int h) {
  std::mt19937 rng(7);
  std::vector<uint8_t> noise(size_t(w) * h);
  for (auto& v : noise) v = uint8_t(rng());
  return testing::MakeImage(w, h, [&](int x, int y) {
    if (x < w / 4) return (x / 3 + y / 3) % 2 ? Rgba{255, 255, 255} : Rgba{0, 0, 0};
    if (x < w / 2) return x % 7 == 0 ? Rgba{255, 40, 0} : Rgba{10, 20, 200};
    if (y < h / 2) return Rgba{noise[y * w + x], uint8_t(255 - noise[y * w + x]), 128};
    return x + y < (w + h) * 3 / 4 ? Rgba{0, 0, 0} : Rgba{255, 255, 255};
  });
}

int MaxDiff(const Image& a, const Image& b) {
  int d = 0;
  for (size_t i = 0; i < a.px8.size(); ++i) d = std::max(d, std::abs(int(a.px8[i]) - int(b.px8[i])));
  return d;
}

TEST(Lanczos3, MatchesHighPrecisionReference) {
  struct Case {
    int sw, sh, w, h;
  };
  const std::vector<Case> cases = {
      {211, 157, 80, 61},   // shrink in both directions, uneven factors
      {150, 150, 149, 37},  // barely narrower, much shorter
      {64, 48, 120, 90},    // enlarging
      {300, 9, 17, 3},
      {9, 300, 1, 31},
      {800, 700, 401, 333},  // large enough for two threads
  };
  // Both the eight-lane path (where the processor has it) and the baseline one.
  for (bool wide : {true, false}) {
    useWideVectors(wide);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.w) + "x" +
                   std::to_string(c.h) + (wide ? " wide" : " baseline"));
      Image src = SharpPattern(c.sw, c.sh);
      Image got = resampleLanczos3(src, c.w, c.h);
      ASSERT_EQ(got.width, c.w);
      ASSERT_EQ(got.height, c.h);
      EXPECT_LE(MaxDiff(got, Reference(src, c.w, c.h)), 1);
    }
  }
  useWideVectors(true);
}

TEST(Lanczos3, TransparentPixelsLendNoColour) {
  // Invisible red next to opaque green: the visible result must contain no red at all.
  Image src = testing::MakeImage(120, 40, [](int x, int) { return x < 60 ? Rgba{255, 0, 0, 0} : Rgba{0, 200, 0}; });
  for (bool wide : {true, false}) {
    useWideVectors(wide);
    Image got = resampleLanczos3(src, 47, 17);
    EXPECT_LE(MaxDiff(got, Reference(src, 47, 17)), 1);
    for (int x = 0; x < got.width; ++x) {
      const uint8_t* p = got.at8(x, 8);
      if (p[3] > 0) {
        EXPECT_LE(p[0], 1) << x << (wide ? " wide" : " baseline");
      }
    }
  }
  useWideVectors(true);
}

TEST(Lanczos3, KeepsColourAndPosition) {
  // A flat colour stays exactly that colour.
  Image flat = testing::Solid(600, 600, {201, 77, 13});
  Image small = resampleLanczos3(flat, 347, 347);
  for (size_t i = 0; i < small.px8.size(); i += 4) {
    ASSERT_EQ(small.px8[i], 201);
    ASSERT_EQ(small.px8[i + 1], 77);
    ASSERT_EQ(small.px8[i + 2], 13);
    ASSERT_EQ(small.px8[i + 3], 255);
  }
  // A mirror-symmetric picture stays mirror-symmetric: nothing moves by half a pixel.
  Image sym = testing::MakeImage(200, 100, [](int x, int y) {
    int d = std::min(x, 199 - x);
    return Rgba{uint8_t(d % 10 < 3 ? 250 : 5), uint8_t(y * 2), uint8_t(d)};
  });
  Image out = resampleLanczos3(sym, 73, 41);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(out.at8(x, y)[c], out.at8(72 - x, y)[c], 1) << x << "," << y;
    }
  }
  // The mean of an opaque photo is kept (no colour cast).
  Image photo = SharpPattern(333, 222);
  Image shrunk = resampleLanczos3(photo, 111, 74);
  for (int c = 0; c < 3; ++c) {
    double a = 0, b = 0;
    for (size_t i = c; i < photo.px8.size(); i += 4) a += photo.px8[i];
    for (size_t i = c; i < shrunk.px8.size(); i += 4) b += shrunk.px8[i];
    EXPECT_NEAR(a / (photo.px8.size() / 4), b / (shrunk.px8.size() / 4), 1.0) << "channel " << c;
  }
}

TEST(Fit, SizesFollowTheBox) {
  struct Case {
    int w, h, bw, bh;
    Size want;
  };
  const std::vector<Case> cases = {
      {2000, 1000, 936, 864, {936, 468}},
      {1000, 2000, 936, 864, {432, 864}},
      {1500, 1500, 936, 864, {864, 864}},
      {936, 864, 936, 864, {936, 864}},
      {937, 864, 936, 864, {936, 863}},
      {100, 50, 936, 864, {100, 50}},   // never enlarged
      {10000, 1, 936, 864, {936, 1}},   // a sliver keeps one pixel
      {1, 10000, 936, 864, {1, 864}},
      {0, 10, 936, 864, {0, 0}},
      {10, 10, 0, 864, {0, 0}},
      {10, 10, 936, -5, {0, 0}},
  };
  for (const Case& c : cases) {
    Size s = fitSize(c.w, c.h, c.bw, c.bh);
    EXPECT_EQ(s.width, c.want.width) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.want.height) << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace marbek::image
