#include "image/composer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "assets/assets.h"
#include "image/raster.h"
#include "image/reference.h"
#include "image/test_images.h"
#include "support/cli_runner.h"
#include "support/linux_only.h"
#include "util/error.h"
#include "util/files.h"
#include "support/error_text.h"

namespace marbek::image {
namespace {

using testing::Rgba;

constexpr Rgba kDark{40, 40, 40};

std::string BuiltInFrame(const testing::TempDir& dir) {
  std::string path = dir.Path("frame.png");
  assets::materializeBundledFile(assets::kBundledFramePath, path);
  return path;
}

// The first and last index along a line where the output is dark (the photo), or -1. Only
// the part of the line inside `inner` is looked at: the crimson border is dark too.
struct Span {
  int first = -1, last = -1;
};
Span DarkSpan(const Image& img, bool along_x, int fixed, Rect inner = {0, 0, 1 << 20, 1 << 20}) {
  Span s;
  int lo = along_x ? inner.left : inner.top;
  int hi = std::min(along_x ? inner.right : inner.bottom, along_x ? img.width : img.height);
  for (int i = lo; i < hi; ++i) {
    const uint8_t* p = along_x ? img.at8(i, fixed) : img.at8(fixed, i);
    if (p[0] < 128 && p[1] < 128 && p[2] < 128) {
      if (s.first < 0) s.first = i;
      s.last = i;
    }
  }
  return s;
}

// A photo that rings when resampled: a fine checkerboard, thin lines, noise and gradients;
// with alpha, transparent holes and every degree of transparency.
Image BusyPhoto(int w, int h, bool alpha) {
  std::mt19937 rng(w * 31 + h);
  return testing::MakeImage(w, h, [&](int x, int y) {
    uint8_t n = uint8_t(rng());
    Rgba c = x < w / 3       ? ((x / 3 + y / 3) % 2 ? Rgba{250, 250, 250} : Rgba{5, 5, 5})
             : y < h / 2     ? Rgba{n, uint8_t(x * 255 / w), uint8_t(255 - n)}
                             : Rgba{uint8_t(y * 255 / h), 128, uint8_t(x % 9 == 0 ? 255 : 30)};
    if (alpha) c.a = (x / 50 + y / 50) % 3 == 0 ? 0 : uint8_t(std::min(255, (x + y) % 300));
    return c;
  });
}

int MaxDiff(const Image& a, const Image& b) {
  int d = 0;
  for (size_t i = 0; i < a.px8.size(); ++i) d = std::max(d, std::abs(int(a.px8[i]) - int(b.px8[i])));
  return d;
}

// Framing takes shortcuts for speed (the frame decoded once, float arithmetic, two threads
// for large photos); none may move any channel of any canvas pixel by more than 1 from
// framing done the plain way in double precision.
TEST(ComposeFrame, CanvasMatchesDoublePrecisionFraming) {
  testing::TempDir dir;
  std::string frame_path = BuiltInFrame(dir);
  Image frame = loadImage(frame_path);
  enum Kind { kJpeg, kGreyJpeg, kPng };
  struct Case {
    const char* name;
    int w, h;
    Kind kind;
    bool alpha;
  };
  const std::vector<Case> cases = {
      {"large and wider than the area: two threads", 1000, 600, kJpeg, false},
      {"tall", 450, 1200, kJpeg, false},
      {"grey JPEG", 700, 900, kGreyJpeg, false},
      {"smaller than the area: not resampled", 400, 300, kPng, false},
      {"with alpha: two threads", 940, 600, kPng, true},
      {"one pixel too wide", 937, 300, kPng, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    Image photo = BusyPhoto(c.w, c.h, c.alpha);
    std::string name = "photo" + std::to_string(i) + (c.kind == kPng ? ".png" : ".jpg");
    std::string path = dir.Write(name, c.kind == kPng       ? testing::EncodePNG(photo)
                                       : c.kind == kJpeg ? testing::EncodeJPEG(photo)
                                                         : testing::EncodeGreyJPEG(photo));
    Image got = framedCanvas(path, frame_path);
    Image want = testing::ReferenceCanvas(loadImage(path), frame);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    EXPECT_LE(MaxDiff(got, want), 1);
  }
}

// Regression: a frame file rewritten in place (same path and size, later modification time)
// was framed as the frame decoded before it.
TEST(ComposeFrame, FrameFileRewrittenInPlaceIsReadAgain) {
  testing::TempDir dir;
  auto frame = [](Rgba border) {
    return testing::EncodeBMP(testing::MakeImage(64, 64, [&](int x, int y) {
      return x < 8 || y < 8 || x >= 56 || y >= 56 ? border : Rgba{255, 255, 255};
    }));
  };
  std::string photo = dir.Write("photo.png", testing::EncodePNG(testing::Solid(20, 20, kDark)));
  std::string path = dir.Write("frame.bmp", frame({200, 0, 0}));
  EXPECT_EQ(framedCanvas(photo, path).at8(2, 2)[0], 200);
  auto written = std::filesystem::last_write_time(path);
  dir.Write("frame.bmp", frame({0, 0, 200}));
  std::filesystem::last_write_time(path, written + std::chrono::seconds(2));
  Image again = framedCanvas(photo, path);
  EXPECT_EQ(again.at8(2, 2)[0], 0);
  EXPECT_EQ(again.at8(2, 2)[2], 200);
}

TEST(ComposeFrame, BuiltInFrameInnerAreaAndDecoration) {
  testing::TempDir dir;
  Image frame = loadImage(BuiltInFrame(dir));
  ASSERT_EQ(frame.width, 1024);
  ASSERT_EQ(frame.height, 1024);
  Rect r = findInnerRect(frame);
  EXPECT_EQ(r.left, 36);
  EXPECT_EQ(r.top, 66);
  EXPECT_EQ(r.right, 972);
  EXPECT_EQ(r.bottom, 930);
  Image overlay = makeInnerTransparent(frame, r);
  int covering = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) covering += overlay.at8(x, y)[3] != 0;
  }
  // The badges and the ribbon reach into the photo area and stay drawn over the photo.
  EXPECT_GT(covering, 100000);
  EXPECT_LT(covering, 120000);
  EXPECT_EQ(overlay.at8(0, 0)[3], 255);
  EXPECT_EQ(overlay.at8(512, 500)[3], 0);
}

TEST(ComposeFrame, PlacesPhotosInTheBuiltInFrame) {
  testing::TempDir dir;
  std::string frame = BuiltInFrame(dir);
  using Op = void (*)(const std::string&, const std::string&, const std::string&);
  struct Case {
    Op op;
    int w, h;
    Span x, y;  // where the photo lands, inclusive
  };
  const std::vector<Case> cases = {
      {&ComposeFrame, 2000, 1000, {36, 971}, {264, 731}},   // 936 x 468 at (36, 264)
      {&ComposeFrame, 1000, 2000, {288, 719}, {66, 929}},   // 432 x 864 at (288, 66)
      {&ResizeToFrame, 940, 470, {36, 971}, {264, 731}},
      {&ResizeToFrame, 470, 940, {288, 719}, {66, 929}},
      {&ComposeFrame, 900, 900, {72, 935}, {66, 929}},      // 864 x 864 at (72, 66)
      {&ComposeFrame, 100, 50, {454, 553}, {473, 522}},     // small: centred, never enlarged
      {&ResizeToFrame, 101, 51, {453, 553}, {472, 522}},    // odd leftover pixel goes right and down
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::string photo = dir.Write("photo.jpg", testing::EncodeJPEG(testing::Solid(c.w, c.h, kDark)));
    c.op(photo, frame, dir.Path("out/final.jpg"));
    Image out = loadImage(dir.Path("out/final.jpg"));
    ASSERT_EQ(out.width, 1024);
    ASSERT_EQ(out.height, 1024);
    // Column 500 and row 500 are free of decoration in the built-in frame.
    const Rect inner{36, 66, 972, 930};
    Span x = DarkSpan(out, true, 500, inner), y = DarkSpan(out, false, 500, inner);
    EXPECT_EQ(x.first, c.x.first);
    EXPECT_EQ(x.last, c.x.last);
    EXPECT_EQ(y.first, c.y.first);
    EXPECT_EQ(y.last, c.y.last);
  }
}

TEST(ComposeFrame, FrameDrawnOverPhotoOnlyOutsideInnerPixels) {
  testing::TempDir dir;
  // 96 x 96 frame: black border of 16, white inside, with an 8 x 8 block of (250,250,250)
  // that counts as blank and one of (249,255,255) that stays on top of the photo.
  Image frame = testing::MakeImage(96, 96, [](int x, int y) {
    if (x < 16 || y < 16 || x >= 80 || y >= 80) return Rgba{0, 0, 0};
    if (x >= 24 && x < 32 && y >= 24 && y < 32) return Rgba{250, 250, 250};
    if (x >= 56 && x < 64 && y >= 56 && y < 64) return Rgba{249, 255, 255};
    return Rgba{255, 255, 255};
  });
  std::string frame_path = dir.Write("frame.png", testing::EncodePNG(frame));
  std::string photo = dir.Write("photo.png", testing::EncodePNG(testing::Solid(64, 64, {0, 0, 160})));
  ComposeFrame(photo, frame_path, dir.Path("out.jpg"));
  Image out = loadImage(dir.Path("out.jpg"));
  auto near = [&](int x, int y, Rgba want) {
    const uint8_t* p = out.at8(x, y);
    EXPECT_NEAR(p[0], want.r, 12) << x << "," << y;
    EXPECT_NEAR(p[1], want.g, 12) << x << "," << y;
    EXPECT_NEAR(p[2], want.b, 12) << x << "," << y;
  };
  near(28, 28, {0, 0, 160});    // (250,250,250) became transparent
  near(60, 60, {249, 255, 255}); // (249,255,255) covers the photo
  near(44, 44, {0, 0, 160});
  near(4, 4, {0, 0, 0});

  Image overlay = makeInnerTransparent(frame, findInnerRect(frame));
  EXPECT_EQ(overlay.at8(28, 28)[3], 0);
  EXPECT_EQ(overlay.at8(60, 60)[3], 255);
  EXPECT_EQ(overlay.at8(60, 60)[0], 249);
}

TEST(ComposeFrame, TransparentPhotoPixelsShowWhite) {
  testing::TempDir dir;
  std::string frame = BuiltInFrame(dir);
  // Left third invisible red, middle third half-transparent black, right third opaque blue.
  Image photo = testing::MakeImage(300, 300, [](int x, int) {
    return x < 100 ? Rgba{255, 0, 0, 0} : x < 200 ? Rgba{0, 0, 0, 128} : Rgba{0, 0, 255};
  });
  std::string path = dir.Write("photo.png", testing::EncodePNG(photo));
  ResizeToFrame(path, frame, dir.Path("out.jpg"));
  Image out = loadImage(dir.Path("out.jpg"));
  // The photo sits at (354, 348).
  const uint8_t* white = out.at8(354 + 50, 348 + 150);
  const uint8_t* grey = out.at8(354 + 150, 348 + 150);
  const uint8_t* blue = out.at8(354 + 250, 348 + 150);
  EXPECT_GE(white[0], 250);
  EXPECT_GE(white[1], 250);
  EXPECT_GE(white[2], 250);
  EXPECT_NEAR(grey[0], 127, 4);
  EXPECT_NEAR(blue[2], 255, 4);
  EXPECT_LE(blue[0], 4);
}

TEST(ComposeFrame, FramesWithoutBlankCentreLines) {
  testing::TempDir dir;
  std::string photo = dir.Write("p.jpg", testing::EncodeJPEG(testing::Solid(40, 40, kDark)));
  // No inner pixel on either centre line: the inner area is the whole frame.
  Image grey = testing::Solid(100, 60, {128, 128, 128});
  EXPECT_EQ(findInnerRect(grey).width(), 100);
  EXPECT_EQ(findInnerRect(grey).height(), 60);
  std::string grey_path = dir.Write("grey.png", testing::EncodePNG(grey));
  ComposeFrame(photo, grey_path, dir.Path("framed.jpg"));
  Image framed = loadImage(dir.Path("framed.jpg"));
  EXPECT_NEAR(framed.at8(50, 30)[0], 128, 6);  // only the frame shows

  // Zero-size frame: it does not even load, so framing refuses and no file is made.
  Image empty;
  EXPECT_EQ(findInnerRect(empty).width(), 0);
  std::string gif = testing::EncodeGIF(testing::Solid(1, 1, {0, 0, 0}));
  gif[6] = gif[7] = gif[8] = gif[9] = 0;  // screen 0 x 0
  gif[gif.find(',') + 5] = 0;             // picture width 0
  std::string zero = dir.Write("zero.gif", gif);
  EXPECT_EQ(testing::ErrorText([&] { ComposeFrame(photo, zero, dir.Path("none.jpg")); }),
            "loading frame image: image has no pixels");
  EXPECT_FALSE(util::Exists(dir.Path("none.jpg")));
}

TEST(ResizeToFrame, FrameWithoutBlankArea) {
  testing::TempDir dir;
  std::string photo = dir.Write("p.jpg", testing::EncodeJPEG(testing::Solid(400, 400, kDark)));
  std::string frame = dir.Write("f.png", testing::EncodePNG(testing::Solid(100, 60, {128, 128, 128})));
  ResizeToFrame(photo, frame, dir.Path("r.jpg"));
  Image out = loadImage(dir.Path("r.jpg"));
  // Whole frame (100 x 60) is the inner area; the photo becomes 60 x 60 at (20, 0).
  EXPECT_EQ(DarkSpan(out, true, 30).first, 20);
  EXPECT_EQ(DarkSpan(out, true, 30).last, 79);

  // A frame of zero size does not load.
  std::string gif = testing::EncodeGIF(testing::Solid(1, 1, {0, 0, 0}));
  gif[6] = gif[7] = gif[8] = gif[9] = 0;
  gif[gif.find(',') + 5] = 0;
  std::string zero = dir.Write("zero.gif", gif);
  EXPECT_EQ(testing::ErrorText([&] { ResizeToFrame(photo, zero, dir.Path("z.jpg")); }),
            "loading frame image: image has no pixels");
  EXPECT_FALSE(util::Exists(dir.Path("z.jpg")));
}

TEST(ComposeFrame, ErrorsNameTheStepThatFailed) {
  MARBEK_LINUX_ONLY("the system's words for a directory in the way differ");
  testing::TempDir dir;
  std::string good = dir.Write("p.jpg", testing::EncodeJPEG(testing::Solid(8, 8, kDark)));
  std::string html = dir.Write("main.jpg", "<html>sorry</html>");
  std::string frame = BuiltInFrame(dir);
  std::string blocker = dir.Write("file", "x");
  struct Case {
    std::function<void()> run;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[&] { ComposeFrame(html, frame, dir.Path("o.jpg")); },
       "loading main image: unknown image format"},
      {[&] { ResizeToFrame(html, frame, dir.Path("o.jpg")); },
       "loading image: unknown image format"},
      {[&] { ComposeFrame(good, html, dir.Path("o.jpg")); },
       "loading frame image: unknown image format"},
      {[&] { ComposeFrame(good, dir.path(), dir.Path("o.jpg")); },
       "loading frame image: read " + dir.path() + ": is a directory"},
      {[&] { ComposeFrame(good, frame, blocker + "/sub/o.jpg"); },
       "creating output dir: mkdir " + blocker + ": not a directory"},
      {[&] { ResizeToFrame(good, frame, dir.path()); },
       "creating output file: open " + dir.path() + ": is a directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(testing::ErrorText(c.run), c.message);
}

TEST(ComposeFrame, OutputIsJpegWhateverTheNameSays) {
  MARBEK_LINUX_ONLY("POSIX permission bits, which reduce to Windows' defaults");
  testing::TempDir dir;
  std::string photo = dir.Write("p.jpg", testing::EncodeJPEG(testing::Solid(30, 30, kDark)));
  ComposeFrame(photo, BuiltInFrame(dir), dir.Path("a/b/out.png"));
  std::string bytes = util::ReadFile(dir.Path("a/b/out.png"));
  EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");
  struct stat st;
  ASSERT_EQ(::stat(dir.Path("a/b").c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);
}

}  // namespace
}  // namespace marbek::image
