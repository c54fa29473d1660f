// Separable Lanczos-3 resampling. Colours are weighted by alpha while filtering, so the
// invisible colour of transparent pixels never bleeds into visible ones; the window is cut
// at the picture's edges and its weights renormalised, so edges keep their brightness.
//
// One pixel is one vector of four floats (GCC/Clang vector extensions), so both passes run
// as packed multiply-adds on any x86-64. Where the processor has AVX2 and FMA (nearly every
// one made since 2015), the passes run eight lanes wide instead, chosen at run time.

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "image/raster.h"

namespace marbek::image {

namespace {

using Float4 = float __attribute__((vector_size(16)));
using Int4 = int __attribute__((vector_size(16)));
using Row = std::vector<Float4>;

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
  std::vector<float> weight;  // stride weights per output position, 0 past the window
  std::vector<float> pairs;   // for each two positions and each tap: 4 x the first's weight, 4 x the second's
};

// The weights of positions 2p and 2p + 1 side by side, as the wide horizontal pass reads them.
std::vector<float> pairWeights(const Taps& t) {
  const size_t n = t.start.size() / 2, stride = t.stride;
  std::vector<float> pairs(n * stride * 8);
  for (size_t p = 0; p < n; ++p) {
    for (size_t k = 0; k < stride; ++k) {
      float* out = &pairs[(p * stride + k) * 8];
      std::fill_n(out, 4, t.weight[2 * p * stride + k]);
      std::fill_n(out + 4, 4, t.weight[(2 * p + 1) * stride + k]);
    }
  }
  return pairs;
}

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
  t.pairs = pairWeights(t);
  return t;
}

// The weights depend only on the two lengths, and a run frames photo after photo of the same
// few sizes into the same box: each table is made once per process. The few kept are small
// (a kilobyte per hundred output pixels).
std::shared_ptr<const Taps> tapsFor(int in, int out) {
  static std::mutex mu;
  static std::map<std::pair<int, int>, std::shared_ptr<const Taps>> cache;
  constexpr size_t kKept = 16;
  std::lock_guard<std::mutex> lock(mu);
  const std::pair<int, int> key{in, out};
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  if (cache.size() >= kKept) cache.clear();
  return cache[key] = std::make_shared<const Taps>(makeTaps(in, out));
}

// Alpha is the high byte of each little-endian pixel word; and-ing the words row by row
// leaves a loop that the compiler turns into wide vector code.
bool isOpaque(const Image& src) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* p = src.at8(0, y);
    uint32_t all = 0xFF000000u;
    for (int x = 0; x < src.width; ++x) {
      uint32_t v;
      std::memcpy(&v, p + 4 * x, 4);
      all &= v;
    }
    if (all != 0xFF000000u) return false;
  }
  return true;
}

// One source row as premultiplied floats. The conversion runs over the row's bytes as one
// flat array, which the compiler widens many bytes at a time.
void loadRow(const Image& src, int y, bool opaque, Float4* row) {
  const uint8_t* p = src.at8(0, y);
  float* f = reinterpret_cast<float*>(row);  // vector types may alias their element type
  for (int i = 0; i < src.width * 4; ++i) f[i] = p[i];
  if (opaque) return;
  for (int x = 0; x < src.width; ++x) {
    float k = row[x][3] / 255.0f;
    row[x] *= Float4{k, k, k, 1.0f};
  }
}

// Horizontal pass of one source row (as loadRow gives it). Even and odd taps are summed
// apart so that the additions need not wait for each other.
void filterRow(const Float4* row, const Taps& taps, Float4* out) {
  const int w = static_cast<int>(taps.start.size());
  for (int x = 0; x < w; ++x) {
    const float* wt = &taps.weight[static_cast<size_t>(x) * taps.stride];
    const Float4* in = row + taps.start[x];
    const int n = taps.count[x];
    Float4 even = {0, 0, 0, 0}, odd = {0, 0, 0, 0};
    int k = 0;
    for (; k + 1 < n; k += 2) {
      even += wt[k] * in[k];
      odd += wt[k + 1] * in[k + 1];
    }
    if (k < n) even += wt[k] * in[k];
    out[x] = even + odd;
  }
}

// Back from premultiplied floats to non-premultiplied bytes, rounding half up.
inline __attribute__((always_inline)) void storePixel(Float4 acc, bool opaque, uint8_t* out) {
  const Float4 lo = {0, 0, 0, 0}, hi = {255, 255, 255, 255};
  if (opaque) {
    Float4 v = acc < lo ? lo : acc > hi ? hi : acc;
    Int4 b = __builtin_convertvector(v + 0.5f, Int4);
    out[0] = static_cast<uint8_t>(b[0]), out[1] = static_cast<uint8_t>(b[1]), out[2] = static_cast<uint8_t>(b[2]);
    out[3] = 255;
    return;
  }
  float a = std::clamp(acc[3], 0.0f, 255.0f);
  if (a < 0.5f) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  float k = 255.0f / a;
  for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(std::clamp(std::min(acc[c], a) * k, 0.0f, 255.0f) + 0.5f);
  out[3] = static_cast<uint8_t>(a + 0.5f);
}

// Scratch space of one worker: a source row (padded with zero pixels for the wide pass), and
// a ring of horizontally filtered rows as tall as the vertical window, so memory stays at a
// few rows instead of a whole picture.
struct Scratch {
  Row row, ring;
  std::vector<const Float4*> window;
  Scratch(int src_w, int pad, int w, int taps) : row(src_w + pad), ring(static_cast<size_t>(taps) * w), window(taps) {}
};

struct Job {
  const Image& src;
  const Taps& tx;
  const Taps& ty;
  bool opaque;
  bool wide;  // AVX2 and FMA
  Image& out;
};

// One output row from the n filtered rows of its window. Four pixels at a time, so that
// four sums are under way at once.
void verticalRow(const Float4* const* window, int n, const float* wt, int w, bool opaque, uint8_t* out) {
  int x = 0;
  for (; x + 4 <= w; x += 4) {
    Float4 acc[4] = {};
    for (int k = 0; k < n; ++k) {
      const Float4* in = window[k] + x;
      for (int j = 0; j < 4; ++j) acc[j] += wt[k] * in[j];
    }
    for (int j = 0; j < 4; ++j) storePixel(acc[j], opaque, out + 4 * (x + j));
  }
  for (; x < w; ++x) {
    Float4 acc = {0, 0, 0, 0};
    for (int k = 0; k < n; ++k) acc += wt[k] * window[k][x];
    storePixel(acc, opaque, out + 4 * x);
  }
}

// ---- the same two passes eight lanes wide, for processors with AVX2 and FMA ----

bool processorHasWideVectors() {
  __builtin_cpu_init();  // this may run before the runtime's own start-up code has asked
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

std::atomic<bool> wide_vectors{processorHasWideVectors()};

// Two output pixels per vector. Each reads `stride` inputs from its start: the weights past
// its window are 0 and the row is padded with zero pixels, so both share one loop.
__attribute__((target("avx2,fma"))) void filterRowWide(const Float4* row, const Taps& taps, Float4* out) {
  const int w = static_cast<int>(taps.start.size()), stride = taps.stride;
  const float* wt = taps.pairs.data();
  int x = 0;
  for (; x + 1 < w; x += 2, wt += 8 * stride) {
    const float* a = reinterpret_cast<const float*>(row + taps.start[x]);
    const float* b = reinterpret_cast<const float*>(row + taps.start[x + 1]);
    __m256 even = _mm256_setzero_ps(), odd = _mm256_setzero_ps();
    int k = 0;
    for (; k + 1 < stride; k += 2) {
      even = _mm256_fmadd_ps(_mm256_loadu_ps(wt + 8 * k), _mm256_loadu2_m128(b + 4 * k, a + 4 * k), even);
      odd = _mm256_fmadd_ps(_mm256_loadu_ps(wt + 8 * k + 8), _mm256_loadu2_m128(b + 4 * k + 4, a + 4 * k + 4), odd);
    }
    if (k < stride) even = _mm256_fmadd_ps(_mm256_loadu_ps(wt + 8 * k), _mm256_loadu2_m128(b + 4 * k, a + 4 * k), even);
    _mm256_storeu_ps(reinterpret_cast<float*>(out + x), _mm256_add_ps(even, odd));
  }
  for (; x < w; ++x) {
    const float* one = &taps.weight[static_cast<size_t>(x) * stride];
    Float4 acc = {0, 0, 0, 0};
    for (int k = 0; k < taps.count[x]; ++k) acc += one[k] * row[taps.start[x] + k];
    out[x] = acc;
  }
}

// Eight output pixels at a time, two per vector.
__attribute__((target("avx2,fma"))) void verticalRowWide(const Float4* const* window, int n, const float* wt, int w,
                                                         bool opaque, uint8_t* out) {
  int x = 0;
  for (; x + 8 <= w; x += 8) {
    __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    for (int k = 0; k < n; ++k) {
      const __m256 f = _mm256_set1_ps(wt[k]);
      const float* in = reinterpret_cast<const float*>(window[k] + x);
      for (int j = 0; j < 4; ++j) acc[j] = _mm256_fmadd_ps(f, _mm256_loadu_ps(in + 8 * j), acc[j]);
    }
    for (int j = 0; j < 4; ++j) {
      storePixel(Float4(_mm256_castps256_ps128(acc[j])), opaque, out + 4 * (x + 2 * j));
      storePixel(Float4(_mm256_extractf128_ps(acc[j], 1)), opaque, out + 4 * (x + 2 * j + 1));
    }
  }
  for (; x < w; ++x) {
    Float4 acc = {0, 0, 0, 0};
    for (int k = 0; k < n; ++k) acc += wt[k] * window[k][x];
    storePixel(acc, opaque, out + 4 * x);
  }
}

// Output rows [y0, y1): each is a weighted sum of the filtered source rows in its window,
// and those are filtered as the rows need them.
void resampleRows(const Job& job, int y0, int y1, Scratch& s) {
  const int w = job.out.width, taps = job.ty.stride;
  int made = job.ty.start[y0];  // source rows filtered so far
  for (int y = y0; y < y1; ++y) {
    const int first = job.ty.start[y], n = job.ty.count[y];
    for (; made < first + n; ++made) {
      Float4* filtered = &s.ring[static_cast<size_t>(made % taps) * w];
      loadRow(job.src, made, job.opaque, s.row.data());
      if (job.wide) {
        filterRowWide(s.row.data(), job.tx, filtered);
      } else {
        filterRow(s.row.data(), job.tx, filtered);
      }
    }
    for (int k = 0; k < n; ++k) s.window[k] = &s.ring[static_cast<size_t>((first + k) % taps) * w];
    const float* wt = &job.ty.weight[static_cast<size_t>(y) * taps];
    if (job.wide) {
      verticalRowWide(s.window.data(), n, wt, w, job.opaque, job.out.at8(0, y));
    } else {
      verticalRow(s.window.data(), n, wt, w, job.opaque, job.out.at8(0, y));
    }
  }
}

// Below this much work (source pixels) a second thread costs more than it saves.
constexpr int64_t kThreadedPixels = 512 * 1024;

int workersFor(const Image& src, int h) {
  if (static_cast<int64_t>(src.width) * src.height < kThreadedPixels || h < 32) return 1;
  return std::thread::hardware_concurrency() >= 2 ? 2 : 1;
}

}  // namespace

void useWideVectors(bool on) { wide_vectors = on && processorHasWideVectors(); }

// A large photo is split into an upper and a lower band of output rows, one per thread; the
// few source rows that both bands read are filtered twice.
Image resampleLanczos3(const Image& src, int w, int h) {
  if (src.bits != 8) return resampleLanczos3(to8Bit(src), w, h);
  if (w <= 0 || h <= 0 || src.empty()) return Image{};
  const std::shared_ptr<const Taps> tx = tapsFor(src.width, w), ty = tapsFor(src.height, h);
  Image out = Image::Rgba8(w, h);
  const Job job{src, *tx, *ty, isOpaque(src), wide_vectors, out};
  const int workers = workersFor(src, h);
  std::vector<Scratch> scratch(workers, Scratch(src.width, tx->stride, w, ty->stride));
  if (workers == 1) {
    resampleRows(job, 0, h, scratch[0]);
    return out;
  }
  const int split = h / 2;
  std::thread upper;
  try {
    upper = std::thread([&] { resampleRows(job, 0, split, scratch[0]); });
  } catch (const std::system_error&) {
    resampleRows(job, 0, split, scratch[0]);  // no thread to be had: one after the other
  }
  resampleRows(job, split, h, scratch[1]);
  if (upper.joinable()) upper.join();
  return out;
}

}  // namespace marbek::image
