#pragma once
// Small encoders that make test pictures in memory, so that tests need no binary fixtures.

#include <cstdint>
#include <functional>
#include <string>

#include "image/raster.h"

namespace marbek::testing {

struct Rgba {
  uint8_t r, g, b, a = 255;
};

// An 8-bit raster filled by a function of the pixel position.
image::Image MakeImage(int w, int h, const std::function<Rgba(int x, int y)>& colour);
image::Image Solid(int w, int h, Rgba c);

std::string EncodeJPEG(const image::Image& img, int quality = 95);
std::string EncodeGreyJPEG(const image::Image& img);  // one channel: the luminance
// A grey 8 x 8 progressive JPEG of `scans` scans: its first scan repeated, as a forged file
// would.
std::string ManyScanJPEG(int scans);
std::string EncodePNG(const image::Image& img);  // 8-bit RGBA, or 16-bit RGBA when img.bits == 16
std::string EncodeGIF(const image::Image& img);  // colours of the first 256 distinct pixels
std::string EncodeBMP(const image::Image& img);  // 24-bit
std::string EncodeTIFF(const image::Image& img, const std::string& scratch_path);

// A PNG whose header declares w x h but that carries no pixel data.
std::string PNGHeaderOnly(uint32_t w, uint32_t h);
// A TIFF whose directory declares w x h grey pixels but that carries no pixel data.
std::string TIFFHeaderOnly(uint32_t w, uint32_t h);

}  // namespace marbek::testing
