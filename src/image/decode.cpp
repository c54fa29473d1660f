// Decoders for the photo and frame formats: JPEG (libjpeg-turbo, through the libjpeg interface
// for its progress monitor), PNG (libpng), GIF (giflib), BMP (stb_image) and TIFF (libtiff).
// Each one checks the declared size against kMaxPixels before it allocates the raster.

#include <gif_lib.h>
#include <png.h>
#include <stb_image.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

// jpeglib.h uses size_t and FILE without declaring them.
#include <jerror.h>
#include <jpeglib.h>

#include "image/raster.h"
#include "util/error.h"
#include "util/files.h"
#include "util/platform.h"
#include "util/text.h"

namespace marbek::image {

namespace {

// A picture of width or height 0 is refused too: framing it would give a listing image
// without the product in it.
void checkSize(int64_t w, int64_t h) {
  if (w < 0 || h < 0) throw Error(fmt::format("invalid image size {}x{}", w, h));
  if (w == 0 || h == 0) throw Error("image has no pixels");
  if (w > kMaxPixels / h) {  // w * h > kMaxPixels, without overflowing for forged sizes
    throw Error(fmt::format("image too large: {}x{} pixels (at most {} megapixels)", w, h, kMaxPixels / 1'000'000));
  }
}

// ---- JPEG ----

// A progressive JPEG may split its picture into any number of scans, each costing about a
// whole decode: a 220 KB file of 20,000 scans kept framing busy for minutes. Real encoders
// write at most a few dozen (libjpeg's own progressive script writes 10), and libjpeg-turbo's
// own tools stop at a limit of this size.
constexpr int kMaxJpegScans = 500;

// libjpeg reports errors by longjmp, so the functions that call it hold no C++ objects of
// their own; the cause is kept here and thrown once they have returned.
struct JpegDecoder {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
  bool interrupted = false;
  JpegDecoder();
  ~JpegDecoder() { jpeg_destroy_decompress(&cinfo); }
};

JpegDecoder* decoderOf(j_common_ptr cinfo) { return static_cast<JpegDecoder*>(cinfo->client_data); }

[[noreturn]] void jpegError(j_common_ptr cinfo) {
  JpegDecoder* d = decoderOf(cinfo);
  cinfo->err->format_message(cinfo, d->message);
  std::longjmp(d->jump, 1);
}

// Some real photos carry harmless warnings (extraneous bytes before a marker); a cut-off
// file is not harmless, libjpeg would fill the missing part with grey.
void jpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) jpegError(cinfo);
}

// Called once per row of blocks, in every scan: the place to stop a file of endless scans,
// and to let Ctrl-C end a long decode.
void jpegProgress(j_common_ptr cinfo) {
  JpegDecoder* d = decoderOf(cinfo);
  if (util::Interrupted()) {
    d->interrupted = true;
    std::longjmp(d->jump, 1);
  }
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans) {
    std::snprintf(d->message, sizeof d->message, "more than %d scans in a progressive JPEG", kMaxJpegScans);
    std::longjmp(d->jump, 1);
  }
}

// The struct is only made ready here: creating it may fail, which longjmps.
JpegDecoder::JpegDecoder() {
  cinfo.err = jpeg_std_error(&errors);
  errors.error_exit = jpegError;
  errors.emit_message = jpegMessage;
  cinfo.client_data = this;
  progress.progress_monitor = jpegProgress;
}

[[noreturn]] void jpegFail(const JpegDecoder& d) {
  if (d.interrupted) throw Error("interrupted", Error::Kind::kInterrupted);
  throw Error(fmt::format("decoding JPEG: {}", d.message));
}

bool jpegReadHeader(JpegDecoder& d, std::string_view data) {
  if (setjmp(d.jump)) return false;
  jpeg_create_decompress(&d.cinfo);  // keeps err and client_data, clears the rest
  d.cinfo.progress = &d.progress;
  jpeg_mem_src(&d.cinfo, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&d.cinfo, TRUE);
  return true;
}

// Adobe CMYK JPEGs come out as CMYK, turned into RGB by cmykToRgba; everything else as RGBA.
bool jpegReadPixels(JpegDecoder& d, Image& img) {
  if (setjmp(d.jump)) return false;
  bool cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
  d.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&d.cinfo);
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    JSAMPROW row = img.at8(0, static_cast<int>(d.cinfo.output_scanline));
    jpeg_read_scanlines(&d.cinfo, &row, 1);
  }
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

// Adobe CMYK JPEGs store inverted components.
void cmykToRgba(Image& img) {
  for (size_t i = 0; i < img.px8.size(); i += 4) {
    uint8_t* p = &img.px8[i];
    unsigned k = p[3];
    p[0] = static_cast<uint8_t>((p[0] * k + 127) / 255);
    p[1] = static_cast<uint8_t>((p[1] * k + 127) / 255);
    p[2] = static_cast<uint8_t>((p[2] * k + 127) / 255);
    p[3] = 255;
  }
}

Image decodeJPEG(std::string_view data) {
  JpegDecoder d;
  if (!jpegReadHeader(d, data)) jpegFail(d);
  checkSize(d.cinfo.image_width, d.cinfo.image_height);
  Image img = Image::Rgba8(static_cast<int>(d.cinfo.image_width), static_cast<int>(d.cinfo.image_height));
  if (!jpegReadPixels(d, img)) jpegFail(d);
  if (d.cinfo.out_color_space == JCS_CMYK) cmykToRgba(img);
  return img;
}

// ---- PNG ----

struct PngSource {
  std::string_view data;
  size_t pos = 0;
  char error[200] = {};
};

void pngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (src->data.size() - src->pos < n) png_error(png, "unexpected end of file");
  std::memcpy(out, src->data.data() + src->pos, n);
  src->pos += n;
}

void pngError(png_structp png, png_const_charp msg) {
  auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(src->error, sizeof src->error, "%s", msg);
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// libpng reports errors by longjmp, so these two functions hold no C++ objects of their own.
bool pngReadHeader(PngReader& r) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_read_info(r.png, r.info);
  png_set_expand(r.png);
  png_set_gray_to_rgb(r.png);
  bool wide = png_get_bit_depth(r.png, r.info) == 16;
  png_set_add_alpha(r.png, wide ? 0xffff : 0xff, PNG_FILLER_AFTER);
  if (wide) png_set_swap(r.png);
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  return true;
}

bool pngReadRows(PngReader& r, png_bytepp rows) {
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_read_image(r.png, rows);
  return true;
}

Image decodePNG(std::string_view data) {
  if (data.empty()) throw Error("decoding PNG: empty file");
  PngSource src{data};
  PngReader r;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, pngError, pngWarning);
  if (r.png) r.info = png_create_info_struct(r.png);
  if (!r.png || !r.info) throw Error("decoding PNG: cannot start decoder");
  png_set_read_fn(r.png, &src, pngRead);
  if (png_sig_cmp(reinterpret_cast<png_const_bytep>(data.data()), 0, std::min<size_t>(data.size(), 8)) != 0) {
    throw Error("decoding PNG: not a PNG file");
  }
  if (!pngReadHeader(r)) throw Error(fmt::format("decoding PNG: {}", src.error));
  int w = static_cast<int>(png_get_image_width(r.png, r.info));
  int h = static_cast<int>(png_get_image_height(r.png, r.info));
  checkSize(w, h);
  Image img;
  img.width = w;
  img.height = h;
  img.bits = png_get_bit_depth(r.png, r.info) == 16 ? 16 : 8;
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  if (img.bits == 16) {
    img.px16.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) rows[y] = reinterpret_cast<png_bytep>(&img.px16[static_cast<size_t>(y) * w * 4]);
  } else {
    img.px8.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) rows[y] = img.at8(0, y);
  }
  if (!pngReadRows(r, rows.data())) throw Error(fmt::format("decoding PNG: {}", src.error));
  return img;
}

// ---- GIF ----

struct GifSource {
  std::string_view data;
  size_t pos = 0;
};

int gifRead(GifFileType* gif, GifByteType* out, int n) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  size_t k = std::min(static_cast<size_t>(n), src->data.size() - src->pos);
  std::memcpy(out, src->data.data() + src->pos, k);
  src->pos += k;
  return static_cast<int>(k);
}

struct GifCloser {
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

// giflib leaves the error code unset for some damage (a file that ends before a picture's LZW
// code size, for one) and has no text for such a code.
[[noreturn]] void gifFail(int code) {
  const char* text = GifErrorString(code);
  throw Error(fmt::format("decoding GIF: {}", text != nullptr ? text : "damaged file"));
}

// Skips extension blocks up to the first picture; returns its transparent palette index or -1.
int gifSkipToImage(GifFileType* gif) {
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) != GIF_OK) gifFail(gif->Error);
    if (type == IMAGE_DESC_RECORD_TYPE) return transparent;
    if (type == TERMINATE_RECORD_TYPE) throw Error("decoding GIF: no image in file");
    if (type != EXTENSION_RECORD_TYPE) continue;
    int code = 0;
    GifByteType* ext = nullptr;
    if (DGifGetExtension(gif, &code, &ext) != GIF_OK) gifFail(gif->Error);
    if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) transparent = (ext[1] & 1) ? ext[4] : -1;
    while (ext != nullptr) {
      if (DGifGetExtensionNext(gif, &ext) != GIF_OK) gifFail(gif->Error);
    }
  }
}

// The picture's palette indices, row by row from the top. They are all read before the
// canvas is built, so a file that ends early costs only the rows it holds, not a canvas of
// the size it declares.
PixelBytes gifReadIndices(GifFileType* gif, const GifImageDesc& d) {
  PixelBytes indices(static_cast<size_t>(d.Width) * d.Height);
  // Interlaced pictures store rows in four passes.
  static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  for (int p = 0; p < (d.Interlace ? 4 : 1); ++p) {
    for (int y = d.Interlace ? kStart[p] : 0; y < d.Height; y += d.Interlace ? kStep[p] : 1) {
      if (DGifGetLine(gif, &indices[static_cast<size_t>(y) * d.Width], d.Width) != GIF_OK) gifFail(gif->Error);
    }
  }
  return indices;
}

Image decodeGIF(std::string_view data) {
  GifSource src{data};
  int err = 0;
  GifPtr gif(DGifOpen(&src, gifRead, &err));
  if (!gif) gifFail(err);
  int transparent = gifSkipToImage(gif.get());
  if (DGifGetImageDesc(gif.get()) != GIF_OK) gifFail(gif->Error);
  const GifImageDesc& d = gif->Image;
  checkSize(d.Width, d.Height);
  checkSize(std::max(gif->SWidth, d.Left + d.Width), std::max(gif->SHeight, d.Top + d.Height));
  const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
  if (map == nullptr) throw Error("decoding GIF: no colour table");
  PixelBytes indices = gifReadIndices(gif.get(), d);
  Image img = Image::Rgba8(std::max(gif->SWidth, d.Left + d.Width), std::max(gif->SHeight, d.Top + d.Height));
  std::fill(img.px8.begin(), img.px8.end(), 0);  // what the picture does not cover is transparent
  const uint8_t* in = indices.data();
  for (int y = 0; y < d.Height; ++y) {
    uint8_t* out = img.at8(d.Left, d.Top + y);
    for (int x = 0; x < d.Width; ++x, out += 4) {
      int i = *in++;
      if (i == transparent || i >= map->ColorCount) continue;  // stays transparent
      out[0] = map->Colors[i].Red;
      out[1] = map->Colors[i].Green;
      out[2] = map->Colors[i].Blue;
      out[3] = 255;
    }
  }
  return img;
}

// ---- BMP ----

uint32_t littleEndian(std::string_view data, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(data[at + i]);
  return v;
}

// stb_image reads the missing end of a cut-off file as black rows. A cut-off photo is not
// harmless; refusing it also spares a raster of the declared size for a file without pixels.
// Only uncompressed rows (with or without bit fields) can be measured, and only those are
// decoded.
void bmpCheckLength(std::string_view data, int64_t w, int64_t h) {
  if (data.size() < 34) return;  // stb_image has accepted the header; nothing to measure
  uint32_t offset = littleEndian(data, 10, 4), header = littleEndian(data, 14, 4);
  bool core = header == 12;  // the old header with 16-bit sizes and no compression field
  int64_t bits = littleEndian(data, core ? 24 : 28, 2);
  uint32_t compression = core ? 0 : littleEndian(data, 30, 4);
  if (compression != 0 && compression != 3) return;
  int64_t row = (w * bits + 31) / 32 * 4;
  int64_t need = std::max<int64_t>(offset, 14 + int64_t{header}) + row * (h - 1) + (w * bits + 7) / 8;
  if (static_cast<int64_t>(data.size()) < need) throw Error("decoding BMP: premature end of file");
}

Image decodeBMP(std::string_view data) {
  auto buf = reinterpret_cast<const stbi_uc*>(data.data());
  int len = static_cast<int>(std::min<size_t>(data.size(), INT32_MAX));
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(buf, len, &w, &h, &comp))
    throw Error(fmt::format("decoding BMP: {}", stbi_failure_reason()));
  checkSize(w, h);
  bmpCheckLength(data, w, h);
  std::unique_ptr<stbi_uc, void (*)(void*)> px(stbi_load_from_memory(buf, len, &w, &h, &comp, 4), stbi_image_free);
  if (!px) throw Error(fmt::format("decoding BMP: {}", stbi_failure_reason()));
  Image img = Image::Rgba8(w, h);
  std::memcpy(img.px8.data(), px.get(), img.px8.size());
  return img;
}

// ---- TIFF ----

struct TiffSource {
  std::string_view data;
  toff_t pos = 0;
  std::string error;
};

tmsize_t tiffRead(thandle_t h, void* out, tmsize_t n) {
  auto* src = static_cast<TiffSource*>(h);
  if (src->pos >= src->data.size()) return 0;
  size_t k = std::min(static_cast<size_t>(n), static_cast<size_t>(src->data.size() - src->pos));
  std::memcpy(out, src->data.data() + src->pos, k);
  src->pos += k;
  return static_cast<tmsize_t>(k);
}
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
  auto* src = static_cast<TiffSource*>(h);
  toff_t base = whence == SEEK_CUR ? src->pos : whence == SEEK_END ? src->data.size() : 0;
  src->pos = base + off;
  return src->pos;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffSource*>(h)->data.size(); }
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

int tiffError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  char buf[200];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  auto* src = static_cast<TiffSource*>(user);
  if (src->error.empty()) src->error = buf;
  return 1;
}
int tiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff hands RGBA premultiplied; our rasters are not.
void unpremultiply(Image& img) {
  for (size_t i = 0; i < img.px8.size(); i += 4) {
    uint8_t* p = &img.px8[i];
    unsigned a = p[3];
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
  }
}

Image decodeTIFF(std::string_view data) {
  TiffSource src{data};
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), tiffError, &src);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), tiffWarning, &src);
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), static_cast<tmsize_t>(kMaxPixels) * 4);
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFClientOpenExt("image", "rm", &src, tiffRead, tiffWrite, tiffSeek,
                                                               tiffClose, tiffSize, tiffMap, tiffUnmap, opts.get()),
                                             TIFFClose);
  if (!tif) throw Error(fmt::format("decoding TIFF: {}", src.error.empty() ? "cannot open" : src.error));
  uint32_t w = 0, h = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  checkSize(w, h);
  Image img = Image::Rgba8(static_cast<int>(w), static_cast<int>(h));
  auto* raster = reinterpret_cast<uint32_t*>(img.px8.data());
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster, ORIENTATION_TOPLEFT, 0)) {
    throw Error(fmt::format("decoding TIFF: {}", src.error.empty() ? "cannot read image" : src.error));
  }
  // The packed ABGR words are R, G, B, A bytes in memory on little-endian machines.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  unpremultiply(img);
  return img;
}

// ---- choosing the decoder ----

bool hasPrefix(std::string_view data, std::string_view magic) { return data.substr(0, magic.size()) == magic; }

Image decodeByContent(std::string_view data) {
  if (hasPrefix(data, "\xFF\xD8\xFF")) return decodeJPEG(data);
  if (hasPrefix(data, "\x89PNG\r\n\x1A\n")) return decodePNG(data);
  if (hasPrefix(data, "GIF87a") || hasPrefix(data, "GIF89a")) return decodeGIF(data);
  if (hasPrefix(data, "BM")) return decodeBMP(data);
  if (hasPrefix(data, std::string_view("II*\0", 4)) || hasPrefix(data, std::string_view("MM\0*", 4)))
    return decodeTIFF(data);
  if (hasPrefix(data, "RIFF") && data.size() >= 12 && data.substr(8, 4) == "WEBP")
    throw Error("WebP images are not supported");
  throw Error("unknown image format");
}

}  // namespace

Image Image::Rgba8(int w, int h) {
  Image img;
  img.width = w;
  img.height = h;
  img.px8.resize(static_cast<size_t>(w) * h * 4);
  return img;
}

// Photos are told apart by their bytes: a server may send a PNG or a GIF at a ".jpg" address.
Image decodeImage(std::string_view data) { return decodeByContent(data); }

Image loadImage(const std::string& path) { return decodeImage(util::ReadFile(path)); }

bool readDeclaredSize(std::string_view head, int* w, int* h) {
  if (head.empty() || head.size() > static_cast<size_t>(INT32_MAX)) return false;
  int comp = 0;
  return stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(head.data()), static_cast<int>(head.size()), w, h,
                               &comp) != 0;
}

}  // namespace marbek::image
