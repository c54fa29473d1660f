#pragma once
// The building blocks of framing: decoded rasters, the inner-area detection of a frame,
// Lanczos-3 fitting and source-over drawing.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace marbek::image {

// Decoders refuse larger pictures instead of allocating gigabytes for a forged header.
inline constexpr int64_t kMaxPixels = 50'000'000;

// Pixel buffers are always written in full by whoever makes them, so they skip the zero
// fill that std::vector would do (a pass over megabytes of fresh memory per picture).
template <typename T>
struct NoInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = NoInitAllocator<U>;
  };
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using PixelBytes = std::vector<uint8_t, NoInitAllocator<uint8_t>>;

// A decoded raster, non-premultiplied RGBA with its minimum corner at 0,0. Pictures with
// 16-bit samples keep them (px16) so that the near-white test stays exact; all others use px8.
struct Image {
  int width = 0;
  int height = 0;
  int bits = 8;                // 8 or 16 per channel
  PixelBytes px8;              // width * height * 4 when bits == 8
  std::vector<uint16_t> px16;  // width * height * 4 when bits == 16

  static Image Rgba8(int w, int h);  // pixels left unset
  bool empty() const { return width <= 0 || height <= 0; }
  uint8_t* at8(int x, int y) { return &px8[(static_cast<size_t>(y) * width + x) * 4]; }
  const uint8_t* at8(int x, int y) const { return &px8[(static_cast<size_t>(y) * width + x) * 4]; }
};

// A colour read through the 16-bit premultiplied model: v8 reads as v8 * 257.
struct Color16 {
  uint32_t r, g, b, a;
};
Color16 PixelAt(const Image& img, int x, int y);

// Left/top inclusive, right/bottom exclusive.
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// Decodes by content, whatever the file's name (JPEG, PNG, GIF, BMP, TIFF). Throws
// marbek::Error ("unknown image format", "decoding JPEG: ..."), also for a picture of width or
// height 0.
Image loadImage(const std::string& path);
Image decodeImage(std::string_view data);

// The width and height that a picture's header declares (JPEG, PNG, GIF, BMP), read from the
// file's first bytes without decoding it; false when they cannot be told.
bool readDeclaredSize(std::string_view head, int* w, int* h);

// Fully transparent, or red, green and blue each at least 64250 of 65535.
bool isInnerArea(const Image& img, int x, int y);

// The blank area of a frame, found along its centre column and centre row.
Rect findInnerRect(const Image& frame);

// The frame as an 8-bit RGBA overlay in which every inner pixel of `inner` is transparent.
// Takes the frame by value: a caller that is done with the frame moves it in and saves a copy.
Image makeInnerTransparent(Image frame, Rect inner);

// The size a w x h photo gets in a W x H box: never enlarged, aspect kept. 0 x 0 when
// nothing is to be drawn.
struct Size {
  int width = 0, height = 0;
};
Size fitSize(int w, int h, int box_w, int box_h);

// An 8-bit copy (16-bit samples keep their high byte).
Image to8Bit(Image src);

// Separable Lanczos-3 resampling (horizontal pass, then vertical) to exactly w x h,
// returning a non-premultiplied 8-bit RGBA raster.
Image resampleLanczos3(const Image& src, int w, int h);

// Resampling runs eight lanes wide (AVX2 and FMA) where the processor has them; false keeps
// it on the baseline x86-64 instructions (so tests can check that path on any machine).
void useWideVectors(bool on);

// The photo resampled to fit the box (unchanged size when it already fits).
Image fitImage(const Image& src, int box_w, int box_h);

// Source-over drawing of src onto dst with src's top left corner at (x0, y0); both are 8-bit.
void drawOver(Image& dst, const Image& src, int x0, int y0);

// The canvas that ComposeFrame writes: the photo fitted into the frame's inner area on
// white, the frame's overlay drawn over it. Throws marbek::Error with the user-visible text.
// The frame is decoded once and kept while its file keeps its path, size and modification time.
Image framedCanvas(const std::string& main_path, const std::string& frame_path);

// Writes an 8-bit raster as a JPEG of quality 90, creating missing parent directories.
void writeJPEG(const Image& canvas, const std::string& path);

}  // namespace marbek::image
