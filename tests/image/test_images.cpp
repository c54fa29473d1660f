/*
 * Makes small pictures and returns them as the bytes of complete or deliberately bare image files.
 * MakeImage and Solid fill the RGBA pixels that the encoders read. JPEG, PNG, GIF and TIFF
 * pictures go through their libraries, while BMP and the header-only files are put together field
 * by field with the byte-order helpers. PNG and GIF output is gathered in a string by a callback;
 * TIFF takes a detour through a scratch file.
 */
#include "image/test_images.h"

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "util/files.h"

namespace marbek::testing {

using image::Image;

Image MakeImage(int w, int h, const std::function<Rgba(int, int)>& colour) {
  Image img = Image::Rgba8(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Rgba c = colour(x, y);
      uint8_t* p = img.at8(x, y);
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  }
  return img;
}

Image Solid(int w, int h, Rgba c) {
  Image img = Image::Rgba8(w, h);
  for (size_t i = 0; i < img.px8.size(); i += 4) {
    img.px8[i] = c.r, img.px8[i + 1] = c.g, img.px8[i + 2] = c.b, img.px8[i + 3] = c.a;
  }
  return img;
}

namespace {

std::string encodeJPEG(const Image& img, int quality, int subsampling, int flags = 0) {
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // Pitch 0 means tightly packed rows. With buf null the library allocates the output, so it is
  // copied into a string and then released with tjFree.
  if (tjCompress2(tj, img.px8.data(), img.width, 0, img.height, TJPF_RGBA, &buf, &size, subsampling, quality, flags) !=
      0) {
    throw std::runtime_error(tjGetErrorStr2(tj));
  }
  std::string out(reinterpret_cast<char*>(buf), size);
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

}  // namespace

std::string EncodeJPEG(const Image& img, int quality) { return encodeJPEG(img, quality, TJSAMP_444); }
std::string EncodeGreyJPEG(const Image& img) { return encodeJPEG(img, 95, TJSAMP_GRAY); }

namespace {

size_t be16At(const std::string& s, size_t at) {
  // The casts to uint8_t keep a byte of 0x80 or more from being sign-extended: 0x01 0x02 gives
  // 258.
  return static_cast<size_t>(static_cast<uint8_t>(s[at])) << 8 | static_cast<uint8_t>(s[at + 1]);
}

// Where the coded data that starts at `at` ends: at the next marker that is neither a stuffed
// 0xFF nor a restart marker.
size_t codedDataEnd(const std::string& jpeg, size_t at) {
  for (; at + 1 < jpeg.size(); ++at) {
    auto next = static_cast<uint8_t>(jpeg[at + 1]);
    if (static_cast<uint8_t>(jpeg[at]) == 0xFF && next != 0 && (next < 0xD0 || next > 0xD7)) return at;
  }
  return jpeg.size();
}

}  // namespace

// Encodes a small progressive JPEG, walks its markers to count the scans, then repeats the first
// one until there are `scans` in all. If the encoder wrote 6, a request for 500 adds 494 copies; a
// request below the encoder's own count throws.
std::string ManyScanJPEG(int scans) {
  std::string jpeg = encodeJPEG(Solid(8, 8, {90, 90, 90}), 90, TJSAMP_GRAY, TJFLAG_PROGRESSIVE);
  // The first scan with the tables written just before it: from its first table to its end.
  const size_t none = std::string::npos;
  size_t tables = none, first_start = none, first_end = 0;
  int found = 0;
  // Starts after the two-byte start marker and stops at the end marker 0xD9; four bytes must
  // remain to read a marker and its length.
  for (size_t pos = 2; pos + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[pos + 1]) != 0xD9;) {
    auto marker = static_cast<uint8_t>(jpeg[pos + 1]);
    // The length counts its own two bytes but not the marker: a segment at 20 with length 17 ends
    // at 39.
    size_t end = pos + 2 + be16At(jpeg, pos + 2);
    if (marker == 0xC4) {
      if (tables == none) tables = pos;
    } else if (marker == 0xDA) {
      // A scan's length covers only its header, so the end of the coded data has to be searched
      // for.
      end = codedDataEnd(jpeg, end);
      if (found++ == 0) first_start = tables == none ? pos : tables, first_end = end;
      tables = none;
    } else {
      // Another segment in between breaks the run, so only Huffman tables directly before a scan
      // are counted as part of it.
      tables = none;
    }
    pos = end;
  }
  if (found == 0 || scans < found) throw std::runtime_error("ManyScanJPEG");
  std::string first = jpeg.substr(first_start, first_end - first_start);
  std::string repeats;
  for (int i = found; i < scans; ++i) repeats += first;
  // Inserting right after the first scan leaves the later scans in their order and the end marker
  // last.
  return jpeg.insert(first_end, repeats);
}

namespace {

void appendPNG(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}

uint32_t crc32(const std::string& s) {
  uint32_t c = 0xFFFFFFFF;
  for (unsigned char b : s) {
    c ^= b;
    // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
  }
  return ~c;
}

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string le(uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
  return s;
}

}  // namespace

std::string EncodePNG(const Image& img) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, appendPNG, nullptr);
  png_set_IHDR(png, info, img.width, img.height, img.bits, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_bytep> rows(img.height);
  for (int y = 0; y < img.height; ++y) {
    // The rows point into the picture itself. libpng wants non-const pointers, hence the casts.
    rows[y] = img.bits == 16 ? reinterpret_cast<png_bytep>(const_cast<uint16_t*>(&img.px16[size_t(y) * img.width * 4]))
                             : const_cast<png_bytep>(img.at8(0, y));
  }
  png_set_rows(png, info, rows.data());
  // PNG stores 16-bit samples high byte first, so the little-endian values of px16 are swapped on
  // writing. `rows` must live until this call, as png_set_rows keeps only the pointer.
  png_write_png(png, info, img.bits == 16 ? PNG_TRANSFORM_SWAP_ENDIAN : PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string PNGHeaderOnly(uint32_t w, uint32_t h) {
  // Eight bits per sample, colour type 6 (RGBA). The explicit length 5 keeps the zero bytes of the
  // literal.
  std::string ihdr = "IHDR" + be32(w) + be32(h) + std::string("\x08\x06\x00\x00\x00", 5);
  std::string idat = "IDAT";
  // A chunk's length counts its data alone, 4 + 4 + 5 = 13, while its CRC covers type and data.
  // The IDAT chunk is empty, so the declared size has no pixels behind it.
  return std::string("\x89PNG\r\n\x1A\n", 8) + be32(13) + ihdr + be32(crc32(ihdr)) + be32(0) + idat + be32(crc32(idat));
}

std::string TIFFHeaderOnly(uint32_t w, uint32_t h) {
  // Tag, type (3 short, 4 long) and value of each directory entry, in ascending tag order:
  // width, height, no compression, grey, the one strip's offset.
  const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> tags = {
      {256, 4, w}, {257, 4, h}, {259, 3, 1}, {262, 3, 1}, {273, 4, 8}};
  // The directory starts at byte 8, right after the header. Each entry takes 2 + 2 + 4 + 4 = 12
  // bytes, so the file is 8 + 2 + 5 * 12 + 4 = 74 bytes whatever size it declares; the closing
  // zero means no further directory.
  std::string out = std::string("II*\0", 4) + le(8, 4) + le(static_cast<uint32_t>(tags.size()), 2);
  for (const auto& [tag, type, value] : tags) out += le(tag, 2) + le(type, 2) + le(1, 4) + le(value, 4);
  return out + le(0, 4);
}

namespace {

int appendGIF(GifFileType* gif, const GifByteType* data, int n) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), n);
  // giflib takes any count other than n as a failed write.
  return n;
}

}  // namespace

std::string EncodeGIF(const Image& img) {
  // Palette index 255 is the transparent one.
  std::map<std::tuple<int, int, int>, int> index;
  std::vector<GifPixelType> px(size_t(img.width) * img.height);
  std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> owned(GifMakeMapObject(256, nullptr), GifFreeMapObject);
  ColorMapObject* map = owned.get();
  // Colours are numbered in order of first appearance, from 0 to 254. Only alpha 0 becomes
  // transparent; any other alpha is dropped and the pixel comes out opaque.
  for (int i = 0; i < img.width * img.height; ++i) {
    const uint8_t* p = &img.px8[size_t(i) * 4];
    if (p[3] == 0) {
      px[i] = 255;
      continue;
    }
    auto key = std::make_tuple(p[0], p[1], p[2]);
    auto it = index.find(key);
    if (it == index.end()) {
      int n = static_cast<int>(index.size());
      if (n >= 255) throw std::runtime_error("too many colours for a test GIF");
      map->Colors[n] = {p[0], p[1], p[2]};
      it = index.emplace(key, n).first;
    }
    px[i] = static_cast<GifPixelType>(it->second);
  }
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, appendGIF, &err);
  // The version has to be set before the screen descriptor, because the file signature is written
  // along with it.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, img.width, img.height, 8, 0, map);
  GifByteType gce[4] = {1, 0, 0, 255};  // transparent colour: index 255
  // The extension applies to the picture that follows, so it must come before the image
  // descriptor.
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
  EGifPutImageDesc(gif, 0, 0, img.width, img.height, false, nullptr);
  for (int y = 0; y < img.height; ++y) EGifPutLine(gif, &px[size_t(y) * img.width], img.width);
  EGifCloseFile(gif, &err);
  return out;
}

std::string EncodeBMP(const Image& img) {
  // Rows are padded to a multiple of 4 bytes: width 2 needs 6 and takes 8. Width 0 gives 0,
  // leaving a file of headers only.
  int row = (img.width * 3 + 3) / 4 * 4;
  uint32_t data_size = static_cast<uint32_t>(row * img.height);
  // 54 is the 14-byte file header plus the 40-byte info header, where the pixels begin. Width
  // lands at byte 18 and height at byte 22, and tests that overwrite these fields rely on that.
  std::string out = "BM" + le(54 + data_size, 4) + le(0, 4) + le(54, 4);
  out += le(40, 4) + le(img.width, 4) + le(img.height, 4) + le(1, 2) + le(24, 2) + le(0, 4) + le(data_size, 4) +
         le(2835, 4) + le(2835, 4) + le(0, 4) + le(0, 4);
  for (int y = img.height - 1; y >= 0; --y) {  // bottom-up rows of B, G, R
    std::string line;
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = img.at8(x, y);
      line += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
    }
    line.resize(row, '\0');
    out += line;
  }
  return out;
}

std::string EncodeTIFF(const Image& img, const std::string& scratch_path) {
  TIFF* tif = TIFFOpen(scratch_path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, img.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, img.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // One strip holds the whole picture.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, img.height);
  std::vector<uint8_t> line(size_t(img.width) * 3);
  for (int y = 0; y < img.height; ++y) {
    // Copies R, G and B; alpha is left out.
    for (int x = 0; x < img.width; ++x) std::copy_n(img.at8(x, y), 3, &line[size_t(x) * 3]);
    TIFFWriteScanline(tif, line.data(), y, 0);
  }
  // Closing writes the directory and flushes the data, so the file can be read back only after
  // this.
  TIFFClose(tif);
  return util::ReadFile(scratch_path);
}

}  // namespace marbek::testing
