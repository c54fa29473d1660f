// Separable Lanczos-3 resampling. Colours are weighted by alpha while filtering, so the
// invisible colour of transparent pixels never bleeds into visible ones; the window is cut
// at the picture's edges and its weights renormalised, so edges keep their brightness.

#include <algorithm>
#include <cmath>

#include "image/raster.h"

namespace marbek::image {

namespace {

double sinc(double x) {
  if (x == 0) return 1;
  x *= M_PI;
  return std::sin(x) / x;
}

double lanczos3(double x) { return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0; }

// For every output position, the first input index and the weights of the inputs it reads.
struct Taps {
  int stride = 0;             // weights per output position (the widest window)
  std::vector<int> start;     // first input index
  std::vector<int> count;     // inputs used
  std::vector<float> weight;  // stride weights per output position
};

Taps makeTaps(int in, int out) {
  double scale = static_cast<double>(in) / out;
  double filter_scale = std::max(scale, 1.0);  // widen the kernel when shrinking
  double support = 3 * filter_scale;
  Taps t;
  t.stride = static_cast<int>(std::ceil(support)) * 2 + 1;
  t.start.resize(out);
  t.count.resize(out);
  t.weight.assign(static_cast<size_t>(out) * t.stride, 0.0f);
  std::vector<double> w(t.stride);
  for (int i = 0; i < out; ++i) {
    double center = (i + 0.5) * scale;
    int lo = std::max(0, static_cast<int>(std::floor(center - support)));
    int hi = std::min(in, static_cast<int>(std::ceil(center + support)));
    hi = std::min(hi, lo + t.stride);
    double sum = 0;
    for (int j = lo; j < hi; ++j) sum += w[j - lo] = lanczos3((j + 0.5 - center) / filter_scale);
    t.start[i] = lo;
    t.count[i] = hi - lo;
    for (int j = lo; j < hi; ++j) t.weight[static_cast<size_t>(i) * t.stride + (j - lo)] = static_cast<float>(w[j - lo] / sum);
  }
  return t;
}

bool isOpaque(const Image& src) {
  for (size_t i = 3; i < src.px8.size(); i += 4) {
    if (src.px8[i] != 255) return false;
  }
  return true;
}

// One source row as premultiplied floats.
void loadRow(const Image& src, int y, bool opaque, float* row) {
  const uint8_t* p = src.at8(0, y);
  for (int x = 0; x < src.width * 4; x += 4) {
    float a = p[x + 3];
    float k = opaque ? 1.0f : a / 255.0f;
    row[x] = p[x] * k;
    row[x + 1] = p[x + 1] * k;
    row[x + 2] = p[x + 2] * k;
    row[x + 3] = a;
  }
}

// Horizontal pass of one source row: `row` is scratch space for the source row as floats.
void filterRow(const Image& src, int y, const Taps& taps, int w, bool opaque, float* row, float* out) {
  loadRow(src, y, opaque, row);
  for (int x = 0; x < w; ++x, out += 4) {
    const float* wt = &taps.weight[static_cast<size_t>(x) * taps.stride];
    const float* in = &row[static_cast<size_t>(taps.start[x]) * 4];
    float acc[4] = {0, 0, 0, 0};
    for (int k = 0; k < taps.count[x]; ++k, in += 4) {
      for (int c = 0; c < 4; ++c) acc[c] += wt[k] * in[c];
    }
    for (int c = 0; c < 4; ++c) out[c] = acc[c];
  }
}

uint8_t toByte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

// Back from premultiplied floats to non-premultiplied bytes.
void storeRow(const float* acc, int w, bool opaque, uint8_t* out) {
  for (int x = 0; x < w * 4; x += 4) {
    float a = std::clamp(acc[x + 3], 0.0f, 255.0f);
    if (opaque) {
      a = 255;
    } else if (a < 0.5f) {
      out[x] = out[x + 1] = out[x + 2] = out[x + 3] = 0;
      continue;
    }
    float k = opaque ? 1.0f : 255.0f / a;
    out[x] = toByte(std::min(acc[x], a) * k);
    out[x + 1] = toByte(std::min(acc[x + 1], a) * k);
    out[x + 2] = toByte(std::min(acc[x + 2], a) * k);
    out[x + 3] = toByte(a);
  }
}

}  // namespace

// Each output row is a weighted sum of horizontally filtered source rows. Those rows are
// made as the output rows need them and kept in a ring of as many rows as the vertical
// window is tall, so memory stays at a few rows instead of a whole intermediate picture.
Image resampleLanczos3(const Image& src, int w, int h) {
  if (src.bits != 8) return resampleLanczos3(to8Bit(src), w, h);
  if (w <= 0 || h <= 0 || src.empty()) return Image{};
  const bool opaque = isOpaque(src);
  const Taps tx = makeTaps(src.width, w), ty = makeTaps(src.height, h);
  const size_t stride = static_cast<size_t>(w) * 4;
  std::vector<float> scratch(static_cast<size_t>(src.width) * 4), ring(ty.stride * stride), acc(stride);
  Image out = Image::Rgba8(w, h);
  int made = 0;  // source rows filtered so far
  for (int y = 0; y < h; ++y) {
    for (int end = ty.start[y] + ty.count[y]; made < end; ++made) {
      filterRow(src, made, tx, w, opaque, scratch.data(), &ring[(made % ty.stride) * stride]);
    }
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* wt = &ty.weight[static_cast<size_t>(y) * ty.stride];
    for (int k = 0; k < ty.count[y]; ++k) {
      const float* in = &ring[((ty.start[y] + k) % ty.stride) * stride];
      const float f = wt[k];
      for (size_t i = 0; i < stride; ++i) acc[i] += f * in[i];
    }
    storeRow(acc.data(), w, opaque, out.at8(0, y));
  }
  return out;
}

}  // namespace marbek::image
