// PNG files of frames through libpng: 8-bit RGBA, non-premultiplied.
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <memory>

#include "base/format/format.h"
#include "vela/v2azoraduva/r2avovur/tools/scene_json.h"

namespace vela::r2avovur::tools {
namespace {

// Larger images are refused when reading.
constexpr png_uint_32 kMaxPngSide = 32768;

// Frames are written for tests and tools, so speed matters more than the
// last few per cent of size: one fixed row filter instead of trying all five
// per row, and zlib's run-length strategy at a fast level. Paeth leaves long
// zero runs on rendered frames (flat fills, smooth ramps), which run-length
// matching packs to within about a third of the default settings' size at a
// fraction of the time.
constexpr int kPngWriteFilter = PNG_FILTER_PAETH;
constexpr int kPngZlibLevel = 1;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

base::Result<void> WritePng(const std::string& path, const Frame& frame) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return base::Errorf("png: cannot create %s", path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return base::Error::New("png: out of memory");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return base::Errorf("png: writing %s failed", path);
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(frame.Width()),
               static_cast<png_uint_32>(frame.Height()), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, kPngWriteFilter);
  png_set_compression_level(png, kPngZlibLevel);
  png_set_compression_strategy(png, Z_RLE);
  png_write_info(png, info);
  for (int y = 0; y < frame.Height(); y++) {
    png_write_row(png, frame.pixels.pix.data() + static_cast<size_t>(y) * frame.pixels.stride);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return base::Ok();
}

base::Result<Frame> ReadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    return base::Errorf("png: reading %s: %s", path, image.message);
  }
  if (image.width > kMaxPngSide || image.height > kMaxPngSide) {
    png_image_free(&image);
    return base::Errorf("png: %s is too large", path);
  }
  image.format = PNG_FORMAT_RGBA;
  Frame frame;
  frame.pixels = NewRgbaBitmap({{0, 0}, {image.width, image.height}});
  if (!png_image_finish_read(&image, nullptr, frame.pixels.pix.data(),
                             static_cast<png_int_32>(frame.pixels.stride), nullptr)) {
    return base::Errorf("png: decoding %s: %s", path, image.message);
  }
  return frame;
}

}  // namespace vela::r2avovur::tools
