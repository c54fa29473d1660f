// Frames N product photos (JPEG, 1500 x 1500 by default) into the built-in frame and prints
// images per second and the peak memory of the framing.
//
//   frame_bench [count=200] [side=1500] [workdir]
//
// Making a photo takes less memory than framing one, so the peak printed is that of framing.
// With a workdir the photos and results stay there (bench/frame_vs_vips.sh and
// bench/windows_vs_linux.sh reuse them); without one a temporary directory is used and removed.
// It builds for Windows too.

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "image/composer.h"
#include "peak_memory.h"
#include "util/files.h"

namespace {

// A photo-like picture: soft lighting, a product-shaped blob with a hard edge, fine texture.
std::vector<unsigned char> makePhoto(int side, int seed) {
  std::vector<unsigned char> px(static_cast<size_t>(side) * side * 3);
  unsigned state = 2654435761u * (seed + 1);
  double cx = side * (0.4 + 0.2 * ((seed * 37) % 10) / 10.0), cy = side * 0.5, r = side * 0.3;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      state = state * 1664525u + 1013904223u;
      int grain = static_cast<int>(state >> 28) - 8;
      bool inside = std::hypot(x - cx, (y - cy) * 1.3) < r;
      double light = 1.0 - 0.3 * y / side;
      int base_r = inside ? 40 + (seed * 53) % 180 : 235, base_g = inside ? 90 + (x * 60) / side : 232,
          base_b = inside ? 160 - (seed * 29) % 120 : 228;
      unsigned char* p = &px[(static_cast<size_t>(y) * side + x) * 3];
      p[0] = static_cast<unsigned char>(std::clamp(static_cast<int>(base_r * light) + grain, 0, 255));
      p[1] = static_cast<unsigned char>(std::clamp(static_cast<int>(base_g * light) + grain, 0, 255));
      p[2] = static_cast<unsigned char>(std::clamp(static_cast<int>(base_b * light) + grain, 0, 255));
    }
  }
  return px;
}

void writePhotos(const std::string& dir, int count, int side) {
  tjhandle tj = tjInitCompress();
  for (int i = 0; i < count; ++i) {
    std::string path = dir + "/photo" + std::to_string(i) + ".jpg";
    if (marbek::util::Exists(path)) continue;
    std::vector<unsigned char> px = makePhoto(side, i);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, px.data(), side, 0, side, TJPF_RGB, &jpeg, &size, TJSAMP_420, 92, 0);
    marbek::util::WriteFile(path, std::string_view(reinterpret_cast<char*>(jpeg), size));
    tjFree(jpeg);
  }
  tjDestroy(tj);
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 200;
  int side = argc > 2 ? std::atoi(argv[2]) : 1500;
  bool keep = argc > 3;
  std::string dir =
      keep ? argv[3]
           : marbek::util::JoinPath(marbek::util::TempDir(), "frame_bench." + std::to_string(std::random_device{}()));
  marbek::util::MakeDirs(dir + "/out");
  writePhotos(dir, count, side);
  std::string frame = dir + "/frame.png";
  marbek::assets::materializeBundledFile(marbek::assets::kBundledFramePath, frame);

  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    marbek::image::ComposeFrame(dir + "/photo" + n + ".jpg", frame, dir + "/out/framed" + n + ".jpg");
  }
  double framing = seconds(start);
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    marbek::image::ResizeToFrame(dir + "/photo" + n + ".jpg", frame, dir + "/out/resized" + n + ".jpg");
  }
  double resizing = seconds(start);

  std::printf("ComposeFrame:  %d photos of %dx%d in %.2f s: %.1f images/s, %.1f ms/image\n", count, side, side, framing,
              count / framing, 1000 * framing / count);
  std::printf("ResizeToFrame: %d photos of %dx%d in %.2f s: %.1f images/s, %.1f ms/image\n", count, side, side,
              resizing, count / resizing, 1000 * resizing / count);
  std::printf("peak memory (max RSS): %.1f MB\n", PeakMegabytes());
  if (!keep) std::filesystem::remove_all(dir);
  return 0;
}
