#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "image/composer.h"
#include "image/raster.h"
#include "image/test_images.h"
#include "support/cli_runner.h"
#include "support/error_text.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"

namespace marbek::image {
namespace {

using testing::Rgba;

// A 16 x 8 picture whose left half is red and right half blue, so orientation and channel
// order both show.
Image TwoColour() {
  return testing::MakeImage(16, 8, [](int x, int) { return x < 8 ? Rgba{200, 30, 20} : Rgba{20, 40, 210}; });
}

void ExpectTwoColour(const Image& img, int tolerance) {
  ASSERT_EQ(img.width, 16);
  ASSERT_EQ(img.height, 8);
  const Image want = TwoColour();
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(img.at8(x, y)[c], want.at8(x, y)[c], tolerance) << x << "," << y << " ch " << c;
    }
  }
}

TEST(ImageDecode, ChoosesDecoderByExtensionOrContent) {
  testing::TempDir dir;
  const Image src = TwoColour();
  struct Case {
    std::string name;
    std::string bytes;
    int tolerance;
  };
  const std::vector<Case> cases = {
      {"a.jpg", testing::EncodeJPEG(src), 12},
      {"b.JPEG", testing::EncodeJPEG(src), 12},
      {"c.Png", testing::EncodePNG(src), 0},
      {"d.PNG", testing::EncodePNG(src), 0},
      {"e.gif.dat", testing::EncodeGIF(src), 0},  // GIF under an odd extension
      {"f", testing::EncodeBMP(src), 0},          // BMP without extension
      {"g.image", testing::EncodeTIFF(src, dir.Path("scratch.tif")), 0},
      {"h.tiff", testing::EncodeTIFF(src, dir.Path("scratch.tif")), 0},
      {"i.webp", testing::EncodePNG(src), 0},     // content wins over a misleading name
      {"dir.jpg/j", testing::EncodeGIF(src), 0},  // a dot in a folder name is no extension
      {"k.JpG.gif", testing::EncodeGIF(src), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.Write(c.name, c.bytes);
    ExpectTwoColour(loadImage(path), c.tolerance);
  }
}

TEST(ImageDecode, BadInputGivesTheDecodersError) {
  testing::TempDir dir;
  // A cut-off photo: enough noise that the cut falls inside the picture data.
  std::string noisy = testing::EncodeJPEG(testing::MakeImage(256, 256, [](int x, int y) {
    return Rgba{uint8_t(x * 7 ^ y * 13), uint8_t(x * y), uint8_t(x + y)};
  }));
  std::string many = testing::EncodeGIF(testing::MakeImage(64, 64, [](int x, int y) {
    return Rgba{uint8_t((x * 3 + y) % 200), 0, 0};
  }));
  std::string cut_bmp = testing::EncodeBMP(TwoColour());
  std::string vast_gif = testing::EncodeGIF(TwoColour());
  const char vast[] = {'\x00', '\x2B', 0, 0, '\x00', '\x0C', '\x00', '\x0A'};  // at 11008,0: 3072 x 2560
  vast_gif.replace(vast_gif.find(',') + 1, 8, vast, 8);
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"trunc.jpg", noisy.substr(0, noisy.size() * 2 / 3), "decoding JPEG: Premature end of JPEG file"},
      {"page.jpg", "<!DOCTYPE html><html><body>Robot check</body></html>", "unknown image format"},
      {"empty.jpg", "", "unknown image format"},
      {"empty", "", "unknown image format"},
      {"trunc.png", testing::EncodePNG(TwoColour()).substr(0, 60), "decoding PNG: unexpected end of file"},
      {"bomb.png", testing::PNGHeaderOnly(100000, 100000),
       "image too large: 100000x100000 pixels (at most 50 megapixels)"},
      {"wide.png", testing::PNGHeaderOnly(7072, 7071), "image too large: 7072x7071 pixels (at most 50 megapixels)"},
      {"photo.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "WebP images are not supported"},
      {"notes.txt", "just text", "unknown image format"},
      {"riff", "RIFF ", "unknown image format"},  // a short RIFF header ended in std::out_of_range
      // A cut-off BMP was decoded with black rows in place of the missing ones.
      {"cut.bmp", cut_bmp.substr(0, cut_bmp.size() - 10), "decoding BMP: premature end of file"},
      // A picture far larger than its data built a canvas of the declared size before failing.
      {"vast.gif", vast_gif, "decoding GIF: Image EOF detected before image complete"},
      {"half.gif", many.substr(0, many.size() - 100), "decoding GIF: Failed to read from given file"},
      {"header.gif", many.substr(0, 40), "decoding GIF: No screen descriptor detected"},
      // A file that ends just before the picture's LZW code size: giflib sets no error code, the
      // message was made from a null text and the program ended.
      {"codesize.gif",
       std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\0\0\0\xff\xff\xff,\0\0\0\0\x01\x00\x01\x00\x00", 29),
       "decoding GIF: damaged file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.Write(c.name, c.bytes);
    try {
      loadImage(path);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// Regression: every download is saved as "main.jpg" or "sub_N.jpg", and a PNG or GIF served
// at a ".jpg" address failed with "decoding JPEG: Not a JPEG file".
TEST(ImageDecode, PhotosAreDecodedByContentWhateverTheirName) {
  testing::TempDir dir;
  Image two = TwoColour();
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"png.jpg", testing::EncodePNG(two)},
           {"gif.jpg", testing::EncodeGIF(two)},
           {"jpeg.png", testing::EncodeJPEG(testing::Solid(8, 6, {90, 120, 30}))}}) {
    Image img = loadImage(dir.Write(name, bytes));
    EXPECT_EQ(img.width, name == "jpeg.png" ? 8 : two.width) << name;
  }
}

TEST(ImageDecode, RefusesBombsInEveryFormatBeforeAllocating) {
  testing::TempDir dir;
  // A GIF screen of 65535 x 65535 and a BMP of 30000 x 30000, both with almost no data.
  std::string gif = testing::EncodeGIF(testing::Solid(2, 2, {1, 2, 3}));
  gif[6] = gif[7] = gif[8] = gif[9] = '\xFF';
  std::string bmp = testing::EncodeBMP(testing::Solid(2, 2, {1, 2, 3}));
  const char dims[] = {'\x30', '\x75', 0, 0};  // 30000
  bmp.replace(18, 4, dims, 4);
  bmp.replace(22, 4, dims, 4);
  for (const auto& [name, bytes, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"g.gif", gif, "image too large: 65535x65535 pixels (at most 50 megapixels)"},
           {"b.bmp", bmp, "image too large: 30000x30000 pixels (at most 50 megapixels)"},
           // Sizes whose product overflows 64 bits passed the check (undefined behaviour).
           {"t.tif", testing::TIFFHeaderOnly(4143972340u, 4294901770u),
            "image too large: 4143972340x4294901770 pixels (at most 50 megapixels)"},
           {"w.tif", testing::TIFFHeaderOnly(50'000'001, 1),
            "image too large: 50000001x1 pixels (at most 50 megapixels)"},
       }) {
    SCOPED_TRACE(name);
    try {
      loadImage(dir.Write(name, bytes));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST(ImageDecode, ReadsColoursAsPremultiplied16Bit) {
  // 8-bit v reads as v * 257 and colour is scaled by alpha.
  struct Case {
    Rgba px;
    Color16 want;
  };
  const std::vector<Case> cases = {
      {{255, 255, 255, 255}, {65535, 65535, 65535, 65535}},
      {{250, 0, 1, 255}, {64250, 0, 257, 65535}},
      {{255, 255, 255, 128}, {32896, 32896, 32896, 32896}},
      {{200, 100, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Color16 got = PixelAt(testing::Solid(1, 1, c.px), 0, 0);
    EXPECT_EQ(got.r, c.want.r);
    EXPECT_EQ(got.g, c.want.g);
    EXPECT_EQ(got.b, c.want.b);
    EXPECT_EQ(got.a, c.want.a);
  }
}

TEST(ImageDecode, InnerPixelTestOnPngWithPartialAlphaAndSixteenBits) {
  testing::TempDir dir;
  // Row of 8-bit pixels: near-white bounds, and white whose alpha pulls it below 250.
  const std::vector<std::pair<Rgba, bool>> row8 = {
      {{250, 250, 250, 255}, true},  {{249, 255, 255, 255}, false}, {{255, 249, 255, 255}, false},
      {{255, 255, 249, 255}, false}, {{0, 0, 0, 0}, true},          {{12, 200, 40, 0}, true},
      {{255, 255, 255, 250}, true},  {{255, 255, 255, 249}, false}, {{255, 255, 255, 128}, false},
  };
  Image img8 = testing::MakeImage(static_cast<int>(row8.size()), 1, [&](int x, int) { return row8[x].first; });
  Image png8 = loadImage(dir.Write("alpha.png", testing::EncodePNG(img8)));
  for (size_t x = 0; x < row8.size(); ++x) EXPECT_EQ(isInnerArea(png8, static_cast<int>(x), 0), row8[x].second) << x;

  // 16-bit samples keep their full precision: 64250 counts, 64249 does not.
  Image img16;
  img16.width = 3, img16.height = 1, img16.bits = 16;
  img16.px16 = {64250, 64250, 64250, 65535, 64249, 65535, 65535, 65535, 65535, 65535, 65535, 0};
  Image png16 = loadImage(dir.Write("deep.png", testing::EncodePNG(img16)));
  ASSERT_EQ(png16.bits, 16);
  EXPECT_TRUE(isInnerArea(png16, 0, 0));
  EXPECT_FALSE(isInnerArea(png16, 1, 0));
  EXPECT_TRUE(isInnerArea(png16, 2, 0));
}

TEST(ImageDecode, GifTransparencyAndMissingFile) {
  testing::TempDir dir;
  Image src = testing::MakeImage(4, 1, [](int x, int) { return x % 2 ? Rgba{255, 0, 0, 0} : Rgba{0, 0, 255}; });
  Image gif = loadImage(dir.Write("t.gif", testing::EncodeGIF(src)));
  EXPECT_EQ(gif.at8(0, 0)[3], 255);
  EXPECT_EQ(gif.at8(1, 0)[3], 0);
  EXPECT_TRUE(isInnerArea(gif, 1, 0));
  try {
    loadImage(dir.Path("missing.jpg"));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), "open " + util::ShownPath(dir.Path("missing.jpg")) + ": no such file or directory");
  }
}

}  // namespace
}  // namespace marbek::image

namespace marbek::image {
namespace {

// Damaged files of every format must end in an Error, never a crash (run under ASan).
TEST(ImageDecode, DamagedFilesNeverCrash) {
  testing::TempDir dir;
  Image src = testing::MakeImage(24, 20, [](int x, int y) {
    return testing::Rgba{uint8_t(x % 6 * 40), uint8_t(y % 5 * 50), 90};
  });
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.jpg", testing::EncodeJPEG(src)},
      {"b.png", testing::EncodePNG(src)},
      {"c", testing::EncodeGIF(src)},
      {"d", testing::EncodeBMP(src)},
      {"e", testing::EncodeTIFF(src, dir.Path("scratch.tif"))},
  };
  for (const auto& [name, bytes] : files) {
    for (size_t step = 0; step < 40; ++step) {
      std::string damaged = bytes;
      size_t at = (step * 7919) % damaged.size();
      if (step % 2) {
        damaged.resize(at);
      } else {
        damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
        damaged[(at * 31) % damaged.size()] = '\xFF';
      }
      try {
        Image img = decodeImage(damaged);
        EXPECT_EQ(img.px8.size(), static_cast<size_t>(img.width) * img.height * 4) << name;
      } catch (const Error&) {
      }
    }
  }
}

}  // namespace
}  // namespace marbek::image

namespace marbek::image {
namespace {

// Print-shop JPEGs store inverted CMYK; they must come out in their real colours.
TEST(ImageDecode, CmykJpegBecomesRgb) {
  std::vector<unsigned char> cmyk;
  for (int i = 0; i < 16 * 16; ++i) cmyk.insert(cmyk.end(), {255, 0, 128, 255});  // stored (inverted) values
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(tj, cmyk.data(), 16, 0, 16, TJPF_CMYK, &buf, &size, TJSAMP_444, 100, 0), 0);
  std::string jpeg(reinterpret_cast<char*>(buf), size);
  tjFree(buf);
  tjDestroy(tj);
  Image img = decodeImage(jpeg);
  EXPECT_NEAR(img.at8(8, 8)[0], 255, 3);
  EXPECT_NEAR(img.at8(8, 8)[1], 0, 3);
  EXPECT_NEAR(img.at8(8, 8)[2], 128, 3);
  EXPECT_EQ(img.at8(8, 8)[3], 255);
}

}  // namespace
}  // namespace marbek::image

namespace marbek::image {
namespace {

// A header that declared width or height 0 gave a framed listing image without the photo.
TEST(ImageDecode, PictureWithoutPixelsIsAnError) {
  testing::TempDir dir;
  std::string frame = dir.Write("frame.png", testing::EncodePNG(testing::Solid(40, 40, {255, 255, 255})));
  std::string gif = testing::EncodeGIF(testing::Solid(1, 1, {0, 0, 0}));
  gif[6] = gif[7] = gif[8] = gif[9] = 0;  // screen 0 x 0
  gif[gif.find(',') + 5] = 0;             // picture width 0
  const std::vector<std::pair<std::string, std::string>> files = {
      {"wide0.bmp", testing::EncodeBMP(testing::Solid(0, 4, {1, 2, 3}))},
      {"high0.bmp", testing::EncodeBMP(testing::Solid(4, 0, {1, 2, 3}))},
      {"zero.gif", gif},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    std::string path = dir.Write(name, bytes);
    EXPECT_EQ(testing::ErrorText([&] { loadImage(path); }), "image has no pixels");
    EXPECT_EQ(testing::ErrorText([&] { ComposeFrame(path, frame, dir.Path("out.jpg")); }),
              "loading main image: image has no pixels");
    EXPECT_FALSE(util::Exists(dir.Path("out.jpg")));
  }
}

}  // namespace
}  // namespace marbek::image

namespace marbek::image {
namespace {

// Regression: a 220 KB progressive JPEG of 20,000 scans kept framing busy for minutes, and
// Ctrl-C did not stop it.
TEST(ImageDecode, ScansAreBoundedAndCtrlCStopsADecode) {
  struct Case {
    std::string name;
    std::string bytes;
    bool interrupted;
    std::string message;  // empty: decodes
  };
  const std::vector<Case> cases = {
      {"500 scans", testing::ManyScanJPEG(500), false, ""},
      {"501 scans", testing::ManyScanJPEG(501), false, "decoding JPEG: more than 500 scans in a progressive JPEG"},
      {"Ctrl-C, baseline", testing::EncodeJPEG(TwoColour()), true, "interrupted"},
      {"Ctrl-C, progressive", testing::ManyScanJPEG(20), true, "interrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    util::SetInterrupted(c.interrupted);
    try {
      EXPECT_EQ(decodeImage(c.bytes).width, 8);
      EXPECT_EQ(c.message, "");
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.message);
      EXPECT_EQ(e.kind() == Error::Kind::kInterrupted, c.interrupted);
    }
    util::SetInterrupted(false);
  }
}

}  // namespace
}  // namespace marbek::image
