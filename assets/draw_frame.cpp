// Draws assets/frame.png, the frame built into marbek: a crimson border with gold rules,
// badges in the top corners and at the bottom right, a ribbon along the upper edge and a
// caption strip along the bottom, around a white area for the product photo.
//
// The photo area must be detectable from the centre lines alone: white (>= 250 in every
// channel) from x = 36 to 971 along the centre row and from y = 66 to 929 along the centre
// column, and nothing near-white on those lines outside it. The program checks this.
//
// Build and run from the repository root (needs libpng, libstb, fonts-dejavu-core and
// fonts-droid-fallback):
//   g++ -std=c++20 -O2 assets/draw_frame.cpp -o /tmp/draw_frame $(pkg-config --cflags --libs libpng stb)
//   /tmp/draw_frame assets/frame.png

#include <png.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 1024;
constexpr int kLeft = 36, kTop = 66, kRight = 972, kBottom = 930;  // the photo area

struct Rgb {
  double r, g, b;
};
constexpr Rgb kCrimson{178, 18, 40};
constexpr Rgb kDeepRed{128, 10, 28};
constexpr Rgb kGold{214, 170, 72};
constexpr Rgb kLightGold{240, 206, 120};
constexpr Rgb kCream{255, 240, 204};
constexpr Rgb kInk{110, 8, 22};

std::vector<Rgb> canvas(kSize* kSize, Rgb{255, 255, 255});

void blend(int x, int y, Rgb c, double a) {
  if (x < 0 || y < 0 || x >= kSize || y >= kSize || a <= 0) return;
  Rgb& d = canvas[y * kSize + x];
  d = {d.r + (c.r - d.r) * a, d.g + (c.g - d.g) * a, d.b + (c.b - d.b) * a};
}

using Shape = std::function<bool(double, double)>;

// Fills a shape with 4 x 4 samples per pixel for smooth edges.
void fill(int x0, int y0, int x1, int y1, const Shape& inside, Rgb c, double opacity = 1) {
  for (int y = std::max(0, y0); y < std::min(kSize, y1); ++y) {
    for (int x = std::max(0, x0); x < std::min(kSize, x1); ++x) {
      int n = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) n += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
      blend(x, y, c, opacity * n / 16.0);
    }
  }
}

void disc(double cx, double cy, double r, Rgb c, double opacity = 1) {
  fill(int(cx - r) - 1, int(cy - r) - 1, int(cx + r) + 2, int(cy + r) + 2,
       [=](double x, double y) { return std::hypot(x - cx, y - cy) < r; }, c, opacity);
}

void ring(double cx, double cy, double r0, double r1, Rgb c) {
  fill(int(cx - r1) - 1, int(cy - r1) - 1, int(cx + r1) + 2, int(cy + r1) + 2,
       [=](double x, double y) {
         double d = std::hypot(x - cx, y - cy);
         return d >= r0 && d < r1;
       },
       c);
}

void rect(double x0, double y0, double x1, double y1, Rgb c) {
  fill(int(x0), int(y0), int(std::ceil(x1)), int(std::ceil(y1)),
       [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; }, c);
}

bool inPolygon(const std::vector<std::pair<double, double>>& p, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
    if ((p[i].second > y) != (p[j].second > y) &&
        x < (p[j].first - p[i].first) * (y - p[i].second) / (p[j].second - p[i].second) + p[i].first)
      in = !in;
  }
  return in;
}

void polygon(const std::vector<std::pair<double, double>>& p, Rgb c, double opacity = 1) {
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (auto [x, y] : p) x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  fill(int(x0), int(y0), int(x1) + 2, int(y1) + 2, [&](double x, double y) { return inPolygon(p, x, y); }, c, opacity);
}

std::vector<std::pair<double, double>> star(double cx, double cy, double r0, double r1, int points, double turn = 0) {
  std::vector<std::pair<double, double>> p;
  for (int i = 0; i < points * 2; ++i) {
    double a = turn + M_PI * i / points - M_PI / 2;
    double r = i % 2 ? r0 : r1;
    p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return p;
}

// A five-petal blossom.
void blossom(double cx, double cy, double r, Rgb petal, Rgb centre) {
  for (int i = 0; i < 5; ++i) {
    double a = -M_PI / 2 + i * 2 * M_PI / 5;
    disc(cx + r * 0.55 * std::cos(a), cy + r * 0.55 * std::sin(a), r * 0.45, petal);
  }
  disc(cx, cy, r * 0.22, centre);
}

// ---- text ----

struct Font {
  std::vector<unsigned char> data;
  stbtt_fontinfo info;
  explicit Font(const char* path) {
    std::ifstream f(path, std::ios::binary);
    data.assign(std::istreambuf_iterator<char>(f), {});
    if (data.empty() || !stbtt_InitFont(&info, data.data(), stbtt_GetFontOffsetForIndex(data.data(), 0))) {
      std::fprintf(stderr, "cannot load font %s\n", path);
      std::exit(1);
    }
  }
};

std::u32string utf32(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    out += cp;
    i += n;
  }
  return out;
}

double textWidth(const Font& f, const std::string& s, double px, double spacing) {
  double scale = stbtt_ScaleForPixelHeight(&f.info, px), w = 0;
  for (char32_t cp : utf32(s)) {
    int adv, lsb;
    stbtt_GetCodepointHMetrics(&f.info, cp, &adv, &lsb);
    w += adv * scale + spacing;
  }
  return w - spacing;
}

// Draws text centred on cx with its baseline at `base`.
void text(const Font& f, const std::string& s, double px, double cx, double base, Rgb c, double spacing = 0) {
  double scale = stbtt_ScaleForPixelHeight(&f.info, px);
  double x = cx - textWidth(f, s, px, spacing) / 2;
  for (char32_t cp : utf32(s)) {
    int adv, lsb, x0, y0, x1, y1;
    stbtt_GetCodepointHMetrics(&f.info, cp, &adv, &lsb);
    double fx = x - std::floor(x);
    stbtt_GetCodepointBitmapBoxSubpixel(&f.info, cp, scale, scale, fx, 0, &x0, &y0, &x1, &y1);
    int w = x1 - x0, h = y1 - y0;
    if (w > 0 && h > 0) {
      std::vector<unsigned char> bmp(w * h);
      stbtt_MakeCodepointBitmapSubpixel(&f.info, bmp.data(), w, h, w, scale, scale, fx, 0, cp);
      for (int y = 0; y < h; ++y)
        for (int xx = 0; xx < w; ++xx) blend(int(std::floor(x)) + x0 + xx, int(base) + y0 + y, c, bmp[y * w + xx] / 255.0);
    }
    x += adv * scale + spacing;
  }
}

// ---- the frame ----

void border(const Font& bold) {
  // Crimson band, a shade darker towards the outside.
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      if (x >= kLeft && x < kRight && y >= kTop && y < kBottom) continue;
      int d = std::min({x, y, kSize - 1 - x, kSize - 1 - y});
      double t = std::min(1.0, d / 30.0);
      canvas[y * kSize + x] = {kDeepRed.r + (kCrimson.r - kDeepRed.r) * t, kDeepRed.g + (kCrimson.g - kDeepRed.g) * t,
                               kDeepRed.b + (kCrimson.b - kDeepRed.b) * t};
    }
  }
  // Gold rules: one close to the outer edge, one around the photo area.
  auto frameRule = [](double inset_l, double inset_t, double inset_r, double inset_b, double w) {
    rect(inset_l, inset_t, kSize - inset_r, inset_t + w, kGold);
    rect(inset_l, kSize - inset_b - w, kSize - inset_r, kSize - inset_b, kGold);
    rect(inset_l, inset_t, inset_l + w, kSize - inset_b, kGold);
    rect(kSize - inset_r - w, inset_t, kSize - inset_r, kSize - inset_b, kGold);
  };
  frameRule(8, 8, 8, 8, 2);
  rect(kLeft - 6, kTop - 6, kRight + 6, kTop - 2, kGold);
  rect(kLeft - 6, kBottom + 2, kRight + 6, kBottom + 6, kGold);
  rect(kLeft - 6, kTop - 6, kLeft - 2, kBottom + 6, kGold);
  rect(kRight + 2, kTop - 6, kRight + 6, kBottom + 6, kGold);
  const double cx = 410, w = textWidth(bold, "PREMIUM JAPANESE GOODS", 22, 3);
  text(bold, "PREMIUM JAPANESE GOODS", 22, cx, 42, kCream, 3);
  blossom(cx - w / 2 - 20, 34, 10, kLightGold, kDeepRed);
  blossom(cx + w / 2 + 20, 34, 10, kLightGold, kDeepRed);
}

void captionStrip(const Font& bold, const Font& cjk) {
  // Centred between the left edge and the badge at the bottom right.
  const double en = textWidth(bold, "CAREFULLY SELECTED IN JAPAN", 26, 3), ja = textWidth(cjk, "日本から直送", 30, 2);
  const double gap = 56, x0 = 400 - (en + gap + ja) / 2;
  text(bold, "CAREFULLY SELECTED IN JAPAN", 26, x0 + en / 2, 987, kCream, 3);
  blossom(x0 + en + gap / 2, 978, 10, kLightGold, kDeepRed);
  text(cjk, "日本から直送", 30, x0 + en + gap + ja / 2, 989, kLightGold, 2);
}

// Upper left: a round seal that reaches into the photo area.
void sealBadge(const Font& cjk, const Font& bold) {
  const double cx = 128, cy = 132, r = 116;
  disc(cx + 5, cy + 6, r, {60, 0, 10}, 0.25);
  disc(cx, cy, r, kGold);
  disc(cx, cy, r - 8, kCrimson);
  ring(cx, cy, r - 18, r - 15, kLightGold);
  text(bold, "DIRECT", 17, cx, cy - 64, kLightGold, 3);
  text(cjk, "日本", 58, cx, cy + 2, kCream, 6);
  text(cjk, "直送", 58, cx, cy + 62, kCream, 6);
  text(bold, "JAPAN", 17, cx, cy + 92, kLightGold, 3);
}

// Along the upper edge right of the centre: a gold ribbon hanging from the border.
void ribbon(const Font& bold, const Font& cjk) {
  const double x0 = 548, y0 = 56, y1 = 161;
  std::vector<std::pair<double, double>> band = {{x0, y0}, {kSize - 8, y0}, {kSize - 8, y1}, {x0, y1}, {x0 + 34, (y0 + y1) / 2}};
  std::vector<std::pair<double, double>> shadow;
  for (auto [x, y] : band) shadow.push_back({x + 4, y + 6});
  polygon(shadow, {60, 0, 10}, 0.25);
  polygon(band, kGold);
  rect(x0 + 30, y0 + 8, kSize - 8, y0 + 11, kCream);
  rect(x0 + 30, y1 - 11, kSize - 8, y1 - 8, kCream);
  text(cjk, "正規品", 40, 680, 112, kInk, 4);
  text(bold, "100% AUTHENTIC", 21, 680, 143, kInk, 3);
}

// Top right: a crimson rosette over the end of the ribbon.
void rosette(const Font& bold) {
  const double cx = 900, cy = 108, r = 84;
  polygon(star(cx + 4, cy + 5, r - 10, r + 4, 18), {60, 0, 10}, 0.25);
  polygon(star(cx, cy, r - 10, r + 4, 18), kDeepRed);
  disc(cx, cy, r - 14, kGold);
  disc(cx, cy, r - 20, kCrimson);
  text(bold, "BEST", 26, cx, cy - 8, kCream, 2);
  text(bold, "QUALITY", 18, cx, cy + 20, kLightGold, 2);
  blossom(cx, cy - 46, 9, kLightGold, kDeepRed);
}

// Bottom right: a rising-sun badge that reaches into the photo area.
void sunBadge(const Font& bold) {
  const double cx = 898, cy = 870, r = 118;
  disc(cx + 5, cy + 6, r, {60, 0, 10}, 0.25);
  disc(cx, cy, r, kGold);
  disc(cx, cy, r - 8, {250, 236, 200});
  const double sx = cx, sy = cy - 14;  // sun rays, cut off by the badge's rim
  fill(int(cx - r), int(cy - r), int(cx + r) + 1, int(cy + r) + 1,
       [=](double x, double y) {
         double a = std::atan2(y - sy, x - sx) + M_PI;
         return std::hypot(x - cx, y - cy) < r - 8 && std::fmod(a, M_PI / 8) < M_PI / 16;
       },
       {244, 214, 166});
  ring(cx, cy, r - 8, r, kGold);
  disc(cx, cy - 14, 40, {200, 24, 44});
  text(bold, "SHIPPED FROM", 15, cx, cy + 50, kInk, 2);
  text(bold, "JAPAN", 28, cx, cy + 80, kCrimson, 4);
}

bool nearWhite(const Rgb& c) { return c.r >= 249.5 && c.g >= 249.5 && c.b >= 249.5; }

// The photo area seen along the centre lines, as the framing code finds it.
bool checkDetection() {
  auto at = [](int x, int y) { return nearWhite(canvas[y * kSize + x]); };
  int top = 0, bottom = kSize, left = 0, right = kSize;
  for (int y = 0; y < kSize; ++y) if (at(512, y)) { top = y; break; }
  for (int y = kSize - 1; y >= 0; --y) if (at(512, y)) { bottom = y + 1; break; }
  for (int x = 0; x < kSize; ++x) if (at(x, 512)) { left = x; break; }
  for (int x = kSize - 1; x >= 0; --x) if (at(x, 512)) { right = x + 1; break; }
  int covered = 0;
  for (int y = kTop; y < kBottom; ++y)
    for (int x = kLeft; x < kRight; ++x) covered += !at(x, y);
  std::printf("inner area %d,%d - %d,%d; %d decoration pixels inside\n", left, top, right, bottom, covered);
  return left == kLeft && top == kTop && right == kRight && bottom == kBottom;
}

bool writePNG(const char* path) {
  std::vector<unsigned char> px(kSize * kSize * 3);
  for (size_t i = 0; i < canvas.size(); ++i) {
    px[i * 3] = static_cast<unsigned char>(std::lround(std::clamp(canvas[i].r, 0.0, 255.0)));
    px[i * 3 + 1] = static_cast<unsigned char>(std::lround(std::clamp(canvas[i].g, 0.0, 255.0)));
    px[i * 3 + 2] = static_cast<unsigned char>(std::lround(std::clamp(canvas[i].b, 0.0, 255.0)));
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = kSize;
  img.height = kSize;
  img.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&img, path, 0, px.data(), 0, nullptr) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_frame OUT.png\n");
    return 2;
  }
  Font bold("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
  Font cjk("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf");
  border(bold);
  captionStrip(bold, cjk);
  sealBadge(cjk, bold);
  ribbon(bold, cjk);
  rosette(bold);
  sunBadge(bold);
  if (!checkDetection()) {
    std::fprintf(stderr, "the photo area is not where the framing code expects it\n");
    return 1;
  }
  if (!writePNG(argv[1])) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
