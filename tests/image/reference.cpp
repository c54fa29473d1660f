/*
 * Computes expected pictures with plain double-precision loops. ReferenceLanczos3 resamples
 * columns first, into a buffer of doubles, then rows, and Weights gives both passes their kernel
 * samples. ReferenceCanvas takes its geometry from findInnerRect, fitSize and isInnerArea, so a
 * comparison with it tests resampling and blending, not those three.
 */
#include "image/reference.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace marbek::testing {

using image::Image;

namespace {

double Kernel(double x) {
  // At zero the quotient would be 0 / 0, so its limit 1 is given directly.
  auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(M_PI * v) / (M_PI * v); };
  return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
}

std::vector<double> Weights(int in, int out, int i, int* lo) {
  // Shrinking widens the kernel by the scale; enlarging leaves it three source pixels to each
  // side. For in = 80, out = 40, i = 0: scale and fs are 2, centre is 1, and the window -5 to 7 is
  // cut to source pixels 0 to 6.
  double scale = double(in) / out, fs = std::max(scale, 1.0), centre = (i + 0.5) * scale;
  *lo = std::max(0, int(std::floor(centre - 3 * fs)));
  int hi = std::min(in, int(std::ceil(centre + 3 * fs)));
  std::vector<double> w;
  double sum = 0;
  for (int j = *lo; j < hi; ++j) sum += w.emplace_back(Kernel((j + 0.5 - centre) / fs));
  for (double& v : w) v /= sum;
  return w;
}

// Source-over of an 8-bit pixel onto an opaque colour.
void Over(const uint8_t* p, double* c) {
  double a = p[3] / 255.0;
  for (int i = 0; i < 3; ++i) c[i] = p[i] * a + c[i] * (1 - a);
}

}  // namespace

// Both passes keep doubles; only the end result is rounded.
Image ReferenceLanczos3(const Image& src, int w, int h) {
  // Horizontal pass: premultiplied colour and alpha of every source row at the w columns.
  std::vector<double> mid(size_t(w) * src.height * 4, 0.0);
  for (int ox = 0; ox < w; ++ox) {
    int xlo;
    std::vector<double> wx = Weights(src.width, w, ox, &xlo);
    for (int y = 0; y < src.height; ++y) {
      double* m = &mid[(size_t(y) * w + ox) * 4];
      for (size_t i = 0; i < wx.size(); ++i) {
        const uint8_t* p = src.at8(xlo + int(i), y);
        double a = p[3] / 255.0;
        for (int c = 0; c < 3; ++c) m[c] += wx[i] * p[c] * a;
        m[3] += wx[i] * p[3];
      }
    }
  }
  Image out = Image::Rgba8(w, h);
  for (int oy = 0; oy < h; ++oy) {
    int ylo;
    std::vector<double> wy = Weights(src.height, h, oy, &ylo);
    for (int ox = 0; ox < w; ++ox) {
      double acc[4] = {0, 0, 0, 0};
      for (size_t j = 0; j < wy.size(); ++j) {
        const double* m = &mid[(size_t(ylo + int(j)) * w + ox) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += wy[j] * m[c];
      }
      double a = std::clamp(acc[3], 0.0, 255.0);
      uint8_t* o = out.at8(ox, oy);
      for (int c = 0; c < 3; ++c) {
        // The kernel's negative lobes can push sums out of range, so colour is held to alpha
        // before being divided by it: 40 at alpha 100 gives 102. Alpha below 0.5 would round to 0,
        // so the whole pixel is cleared, which also avoids dividing by zero.
        o[c] = a < 0.5 ? 0 : uint8_t(std::lround(std::clamp(std::min(acc[c], a) * 255.0 / a, 0.0, 255.0)));
      }
      o[3] = a < 0.5 ? 0 : uint8_t(std::lround(a));
    }
  }
  return out;
}

Image ReferenceCanvas(const Image& photo, const Image& frame) {
  image::Rect inner = image::findInnerRect(frame);
  image::Size s = image::fitSize(photo.width, photo.height, inner.width(), inner.height());
  bool same = s.width == photo.width && s.height == photo.height;
  Image fitted = same ? image::to8Bit(photo) : ReferenceLanczos3(photo, s.width, s.height);
  // An odd remainder goes to the right and bottom: a photo 8 wide in an area 11 wide has 1 column
  // before it and 2 after.
  int x0 = inner.left + (inner.width() - s.width) / 2, y0 = inner.top + (inner.height() - s.height) / 2;
  Image out = Image::Rgba8(frame.width, frame.height);
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      double c[3] = {255, 255, 255};
      if (x >= x0 && y >= y0 && x < x0 + s.width && y < y0 + s.height) Over(fitted.at8(x - x0, y - y0), c);
      bool in_area = x >= inner.left && y >= inner.top && x < inner.right && y < inner.bottom;
      if (!(in_area && image::isInnerArea(frame, x, y))) Over(frame.at8(x, y), c);
      uint8_t* o = out.at8(x, y);
      for (int i = 0; i < 3; ++i) o[i] = uint8_t(std::lround(c[i]));
      o[3] = 255;
    }
  }
  return out;
}

}  // namespace marbek::testing
