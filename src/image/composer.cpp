#include "image/composer.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "image/raster.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"

namespace marbek::image {

namespace {

constexpr uint32_t kNearWhite = 64250;  // 250 of 255, as 16-bit
constexpr int kJPEGQuality = 90;

// Outside the picture every colour reads as fully transparent.
Color16 pixel16(const Image& img, int x, int y) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height) return {0, 0, 0, 0};
  size_t i = (static_cast<size_t>(y) * img.width + x) * 4;
  uint32_t r, g, b, a;
  if (img.bits == 16) {
    r = img.px16[i], g = img.px16[i + 1], b = img.px16[i + 2], a = img.px16[i + 3];
  } else {
    r = img.px8[i] * 257u, g = img.px8[i + 1] * 257u, b = img.px8[i + 2] * 257u, a = img.px8[i + 3] * 257u;
  }
  return {r * a / 65535, g * a / 65535, b * a / 65535, a};
}

Image whiteCanvas(int w, int h) {
  Image canvas = Image::Rgba8(w, h);
  std::fill(canvas.px8.begin(), canvas.px8.end(), 255);
  return canvas;
}

// The photo fitted into `inner` and drawn centred there.
void placePhoto(Image& canvas, const Image& photo, Rect inner) {
  Image fitted = fitImage(photo, inner.width(), inner.height());
  if (fitted.empty()) return;
  int x0 = inner.left + (inner.width() - fitted.width) / 2;
  int y0 = inner.top + (inner.height() - fitted.height) / 2;
  drawOver(canvas, fitted, x0, y0);
}

Image loadWrapped(const std::string& path, const char* context) {
  try {
    return loadImage(path);
  } catch (const std::exception& e) {
    throw Wrap(context, e);
  }
}

// Source-over of one pixel onto an 8-bit pixel, in the 16-bit premultiplied model.
void blendPixel(uint8_t* d, Color16 s) {
  Color16 dc{d[0] * 257u * d[3] / 255, d[1] * 257u * d[3] / 255, d[2] * 257u * d[3] / 255, d[3] * 257u};
  uint32_t m = 65535 - s.a;
  uint32_t r = s.r + dc.r * m / 65535, g = s.g + dc.g * m / 65535, b = s.b + dc.b * m / 65535;
  uint32_t a = s.a + dc.a * m / 65535;
  if (a == 0) {
    d[0] = d[1] = d[2] = d[3] = 0;
    return;
  }
  d[0] = static_cast<uint8_t>(std::min<uint32_t>(r * 65535 / a, 65535) >> 8);
  d[1] = static_cast<uint8_t>(std::min<uint32_t>(g * 65535 / a, 65535) >> 8);
  d[2] = static_cast<uint8_t>(std::min<uint32_t>(b * 65535 / a, 65535) >> 8);
  d[3] = static_cast<uint8_t>(a >> 8);
}

}  // namespace

Color16 PixelAt(const Image& img, int x, int y) { return pixel16(img, x, y); }

bool isInnerArea(const Image& img, int x, int y) {
  Color16 c = pixel16(img, x, y);
  return c.a == 0 || (c.r >= kNearWhite && c.g >= kNearWhite && c.b >= kNearWhite);
}

Rect findInnerRect(const Image& frame) {
  const int max_x = frame.width, max_y = frame.height;
  const int cx = max_x / 2, cy = max_y / 2;
  int top = 0, bottom = max_y, left = 0, right = max_x;
  for (int y = 0; y < max_y; ++y) {
    if (isInnerArea(frame, cx, y)) { top = y; break; }
  }
  for (int y = max_y - 1; y >= 0; --y) {
    if (isInnerArea(frame, cx, y)) { bottom = y + 1; break; }
  }
  for (int x = 0; x < max_x; ++x) {
    if (isInnerArea(frame, x, cy)) { left = x; break; }
  }
  for (int x = max_x - 1; x >= 0; --x) {
    if (isInnerArea(frame, x, cy)) { right = x + 1; break; }
  }
  return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

Image makeInnerTransparent(Image frame, Rect inner) {
  int top = std::max(inner.top, 0), bottom = std::min(inner.bottom, frame.height);
  int left = std::max(inner.left, 0), right = std::min(inner.right, frame.width);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      // Cleared in place at the frame's own depth: each pixel is tested before it is
      // cleared, and no other pixel's test reads it.
      if (!isInnerArea(frame, x, y)) continue;
      size_t i = (static_cast<size_t>(y) * frame.width + x) * 4;
      if (frame.bits == 16) {
        std::fill_n(&frame.px16[i], 4, 0);
      } else {
        std::fill_n(&frame.px8[i], 4, 0);
      }
    }
  }
  return to8Bit(std::move(frame));
}

Image to8Bit(Image src) {
  if (src.bits == 8) return src;
  Image out = Image::Rgba8(src.width, src.height);
  for (size_t i = 0; i < src.px16.size(); ++i) out.px8[i] = static_cast<uint8_t>(src.px16[i] >> 8);
  return out;
}

Size fitSize(int w, int h, int box_w, int box_h) {
  if (box_w <= 0 || box_h <= 0 || w <= 0 || h <= 0) return {};
  if (w <= box_w && h <= box_h) return {w, h};
  double ratio = static_cast<double>(w) / h;
  Size s;
  if (ratio > static_cast<double>(box_w) / box_h) {
    s = {box_w, static_cast<int>(box_w / ratio)};
  } else {
    s = {static_cast<int>(box_h * ratio), box_h};
  }
  // A sliver of a photo still gets one pixel.
  if (s.width == 0) s.width = std::max(1, static_cast<int>(std::lround(s.height * ratio)));
  if (s.height == 0) s.height = std::max(1, static_cast<int>(std::lround(s.width / ratio)));
  return s;
}

Image fitImage(const Image& src, int box_w, int box_h) {
  Size s = fitSize(src.width, src.height, box_w, box_h);
  if (s.width == 0) return Image{};
  if (s.width == src.width && s.height == src.height) return to8Bit(src);
  return resampleLanczos3(src, s.width, s.height);
}

// Runs of opaque pixels are copied whole; transparent pixels are skipped.
void drawOver(Image& dst, const Image& src, int x0, int y0) {
  int xs = std::max(0, -x0), ys = std::max(0, -y0);
  int xe = std::min(src.width, dst.width - x0), ye = std::min(src.height, dst.height - y0);
  for (int y = ys; y < ye; ++y) {
    for (int x = xs; x < xe;) {
      int end = x;
      while (end < xe && src.at8(end, y)[3] == 255) ++end;
      if (end > x) {
        std::memcpy(dst.at8(x0 + x, y0 + y), src.at8(x, y), 4 * static_cast<size_t>(end - x));
        x = end;
        continue;
      }
      if (src.at8(x, y)[3] != 0) blendPixel(dst.at8(x0 + x, y0 + y), pixel16(src, x, y));
      ++x;
    }
  }
}

void writeJPEG(const Image& canvas, const std::string& path) {
  try {
    util::MakeDirs(util::DirName(path), 0755);
  } catch (const std::exception& e) {
    throw Wrap("creating output dir", e);
  }
  std::optional<util::AtomicFile> file;
  try {
    file.emplace(path);
  } catch (const std::exception& e) {
    throw Wrap("creating output file", e);
  }
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (!tj || tjCompress2(tj.get(), canvas.px8.data(), canvas.width, 0, canvas.height, TJPF_RGBA, &jpeg, &size,
                         TJSAMP_420, kJPEGQuality, 0) != 0) {
    std::string msg = tj ? tjGetErrorStr2(tj.get()) : "cannot start encoder";
    tjFree(jpeg);
    throw Error("encoding JPEG: " + msg);
  }
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(jpeg, tjFree);
  try {
    file->Write(std::string_view(reinterpret_cast<const char*>(jpeg), size));
    file->Commit();
  } catch (const std::exception& e) {
    throw Wrap("encoding JPEG", e);
  }
}

namespace {

// A frame as framing uses it: its size, its inner area and the overlay drawn over the photo.
struct PreparedFrame {
  int width = 0, height = 0;
  Rect inner;
  Image overlay;  // the frame with its inner pixels transparent
};

std::shared_ptr<const PreparedFrame> loadFrame(const std::string& path) {
  Image frame = loadWrapped(path, "loading frame image");
  auto prepared = std::make_shared<PreparedFrame>();
  prepared->width = frame.width;
  prepared->height = frame.height;
  prepared->inner = findInnerRect(frame);
  prepared->overlay = makeInnerTransparent(std::move(frame), prepared->inner);
  return prepared;
}

// What tells a frame file's versions apart.
struct FrameKey {
  std::string path;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type mtime;
  bool operator==(const FrameKey&) const = default;
};

// None when the file cannot be queried; loading it then fails with the reader's own message.
std::optional<FrameKey> frameKey(const std::string& path) {
  std::error_code size_err, time_err;
  std::filesystem::path p = util::FsPath(path);
  FrameKey key{path, std::filesystem::file_size(p, size_err), std::filesystem::last_write_time(p, time_err)};
  if (size_err || time_err) return std::nullopt;
  return key;
}

// Decoding the frame and finding its inner area took as long as framing a photo, for the
// same file every time: a run frames every product into one frame. The last frame prepared
// is kept, and used again while its file keeps its path, size and modification time.
std::shared_ptr<const PreparedFrame> prepareFrame(const std::string& path) {
  static std::mutex mu;
  static FrameKey last_key;
  static std::shared_ptr<const PreparedFrame> last;
  std::optional<FrameKey> key = frameKey(path);
  {
    std::lock_guard<std::mutex> lock(mu);
    if (key && last && *key == last_key) return last;
  }
  std::shared_ptr<const PreparedFrame> prepared = loadFrame(path);
  if (key) {
    std::lock_guard<std::mutex> lock(mu);
    last_key = std::move(*key);
    last = prepared;
  }
  return prepared;
}

}  // namespace

Image framedCanvas(const std::string& main_path, const std::string& frame_path) {
  Image photo = loadWrapped(main_path, "loading main image");
  std::shared_ptr<const PreparedFrame> frame = prepareFrame(frame_path);
  const Rect inner = frame->inner;
  if (inner.width() == 0 || inner.height() == 0) throw Error("could not detect inner area of frame");
  Image canvas = whiteCanvas(frame->width, frame->height);
  placePhoto(canvas, photo, inner);
  drawOver(canvas, frame->overlay, 0, 0);
  return canvas;
}

void ComposeFrame(const std::string& main_path, const std::string& frame_path, const std::string& out_path) {
  writeJPEG(framedCanvas(main_path, frame_path), out_path);
}

void ResizeToFrame(const std::string& image_path, const std::string& frame_path, const std::string& out_path) {
  Image photo = loadWrapped(image_path, "loading image");
  std::shared_ptr<const PreparedFrame> frame = prepareFrame(frame_path);
  Rect inner = frame->inner;
  if (inner.width() == 0 || inner.height() == 0) {
    // A frame without a usable blank area still gets a 10-pixel margin.
    auto shrink = [](int lo, int hi, int* a, int* b) {
      if (hi - lo < 20) {
        *a = *b = lo + (hi - lo) / 2;
      } else {
        *a = lo + 10, *b = hi - 10;
      }
    };
    shrink(0, frame->width, &inner.left, &inner.right);
    shrink(0, frame->height, &inner.top, &inner.bottom);
  }
  Image canvas = whiteCanvas(frame->width, frame->height);
  placePhoto(canvas, photo, inner);
  writeJPEG(canvas, out_path);
}

}  // namespace marbek::image
