// libpng, libjpeg, giflib and libwebp behind the decoder entry points.
//
// libpng and libjpeg report errors by longjmp: the functions that call
// setjmp (RunPng, RunJpeg) keep only trivially destructible locals, and the
// callbacks that may jump hold no live C++ objects when they do.
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "base/format/format.h"
#include "vela/internal/rasterimage/codecs_internal.h"
#include "vela/internal/rasterimage/containers.h"

namespace vela::rasterimage::internal {
namespace {

// ---- PNG ----

struct PngJob {
  const base::Context* ctx = nullptr;
  std::string_view data;
  size_t position = 0;
  base::Error context_error;  // set when a read saw the context end
  std::string message;        // the codec's error text
  bool want_pixels = false;
  HeaderInfo header;
  Bitmap bitmap;
  bool bitmap_failed = false;
};

void PngReadFromJob(png_structp png, png_bytep out, size_t count) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  while (count > 0) {
    job->context_error = job->ctx->Err();
    if (job->context_error) png_error(png, "context ended");
    if (job->position >= job->data.size()) png_error(png, "unexpected end of PNG data");
    size_t piece = std::min({count, job->data.size() - job->position, kContextGrainBytes});
    std::memcpy(out, job->data.data() + job->position, piece);
    job->position += piece;
    out += piece;
    count -= piece;
    job->context_error = job->ctx->Err();
    if (job->context_error) png_error(png, "context ended");
  }
}

[[noreturn]] void PngErrorToJob(png_structp png, png_const_charp message) {
  auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
  if (job->message.empty()) job->message = message;
  png_longjmp(png, 1);  // returning would print the message
}
void PngWarningIgnored(png_structp, png_const_charp) {}

ColorModel PngModel(int color_type, int depth) {
  bool sixteen = depth == 16;
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
      return sixteen ? ColorModel::kGray16 : ColorModel::kGray;
    case PNG_COLOR_TYPE_RGB:
      return sixteen ? ColorModel::kRGBA64 : ColorModel::kRGBA;
    case PNG_COLOR_TYPE_PALETTE:
      return ColorModel::kPaletted;
    default:
      return sixteen ? ColorModel::kNRGBA64 : ColorModel::kNRGBA;
  }
}

void PngMakeBitmap(PngJob* job, bool sixteen) {
  base::Result<Bitmap> bitmap = Bitmap::Make(sixteen ? PixelFormat::kRGBA16 : PixelFormat::kRGBA8,
                                             Rect{0, 0, job->header.width, job->header.height});
  if (!bitmap.ok()) {
    job->message = bitmap.error().Message();
    job->bitmap_failed = true;
    return;
  }
  job->bitmap = *std::move(bitmap);
}

bool PngRowsCheck(PngJob* job, png_uint_32 row) {
  if (row % kRowsPerContextCheck != 0) return true;
  job->context_error = job->ctx->Err();
  return !job->context_error;
}

bool RunPng(PngJob* job) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, job, PngErrorToJob, PngWarningIgnored);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, job, PngReadFromJob);
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_read_info(png, info);
  png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  int depth = png_get_bit_depth(png, info), color_type = png_get_color_type(png, info);
  job->header = HeaderInfo{PngModel(color_type, depth), int64_t(width), int64_t(height)};
  if (!job->want_pixels) {
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
  }
  png_set_expand(png);
  if (!(color_type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  if (!(color_type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  }
  if (depth == 16) png_set_swap(png);  // host order on little-endian machines
  int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  PngMakeBitmap(job, depth == 16);
  if (job->bitmap_failed) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      if (!PngRowsCheck(job, y)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
      }
      png_read_row(png, job->bitmap.Row(y), nullptr);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

base::Result<PngJob> PngRun(const base::Context& ctx, std::string_view data, bool pixels) {
  PngJob job;
  job.ctx = &ctx;
  job.data = data;
  job.want_pixels = pixels;
  if (!RunPng(&job)) {
    if (job.context_error) return job.context_error;
    if (base::Error err = ctx.Err()) return err;
    return base::Errorf("png: %s", job.message.empty() ? "decoder failed" : job.message);
  }
  return job;
}

// ---- JPEG ----

struct JpegJob {
  jpeg_error_mgr error{};
  jmp_buf jump;
  jpeg_source_mgr source{};
  const base::Context* ctx = nullptr;
  std::string_view data;
  size_t position = 0;
  base::Error context_error;
  std::string message;
  bool want_pixels = false;
  HeaderInfo header;
  Bitmap bitmap;
  bool bitmap_failed = false;
};

JpegJob* JobOf(j_common_ptr cinfo) { return static_cast<JpegJob*>(cinfo->client_data); }

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  JpegJob* job = JobOf(cinfo);
  if (job->message.empty()) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    job->message = text;
  }
  std::longjmp(job->jump, 1);
}
void JpegSilence(j_common_ptr, int) {}
void JpegInitSource(j_decompress_ptr) {}
void JpegTermSource(j_decompress_ptr) {}

boolean JpegFill(j_decompress_ptr cinfo) {
  JpegJob* job = JobOf(reinterpret_cast<j_common_ptr>(cinfo));
  job->context_error = job->ctx->Err();
  if (job->context_error) {
    job->message = "context ended";
    std::longjmp(job->jump, 1);
  }
  if (job->position >= job->data.size()) {
    job->message = "unexpected end of JPEG data";
    std::longjmp(job->jump, 1);
  }
  size_t piece = std::min(job->data.size() - job->position, kContextGrainBytes);
  job->source.next_input_byte = reinterpret_cast<const JOCTET*>(job->data.data() + job->position);
  job->source.bytes_in_buffer = piece;
  job->position += piece;
  return TRUE;
}

void JpegSkip(j_decompress_ptr cinfo, long count) {
  JpegJob* job = JobOf(reinterpret_cast<j_common_ptr>(cinfo));
  while (count > 0) {
    if (size_t(count) <= job->source.bytes_in_buffer) {
      job->source.next_input_byte += count;
      job->source.bytes_in_buffer -= size_t(count);
      return;
    }
    count -= long(job->source.bytes_in_buffer);
    job->source.bytes_in_buffer = 0;
    JpegFill(cinfo);
  }
}

void JpegMakeBitmap(JpegJob* job) {
  base::Result<Bitmap> bitmap =
      Bitmap::Make(PixelFormat::kRGBA8, Rect{0, 0, job->header.width, job->header.height});
  if (!bitmap.ok()) {
    job->message = bitmap.error().Message();
    job->bitmap_failed = true;
    return;
  }
  job->bitmap = *std::move(bitmap);
}

// CMYK rows as Adobe writes them (inverted) to RGBA, in place.
void JpegCmykToRgba(uint8_t* row, size_t width) {
  for (size_t x = 0; x < width; ++x) {
    uint8_t* p = row + 4 * x;
    unsigned c = p[0], m = p[1], yy = p[2], k = p[3];
    p[0] = uint8_t(c * k / 255);
    p[1] = uint8_t(m * k / 255);
    p[2] = uint8_t(yy * k / 255);
    p[3] = 255;
  }
}

bool RunJpeg(JpegJob* job) {
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&job->error);
  job->error.error_exit = JpegErrorExit;
  job->error.emit_message = JpegSilence;
  cinfo.client_data = job;
  if (setjmp(job->jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  job->source.init_source = JpegInitSource;
  job->source.fill_input_buffer = JpegFill;
  job->source.skip_input_data = JpegSkip;
  job->source.resync_to_restart = jpeg_resync_to_restart;
  job->source.term_source = JpegTermSource;
  cinfo.src = &job->source;
  jpeg_read_header(&cinfo, TRUE);
  ColorModel model = cinfo.jpeg_color_space == JCS_GRAYSCALE ? ColorModel::kGray
                     : (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK)
                         ? ColorModel::kCMYK
                         : ColorModel::kYCbCr;
  job->header = HeaderInfo{model, int64_t(cinfo.image_width), int64_t(cinfo.image_height)};
  if (!job->want_pixels) {
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  bool cmyk = model == ColorModel::kCMYK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  JpegMakeBitmap(job);
  if (job->bitmap_failed) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    if (cinfo.output_scanline % kRowsPerContextCheck == 0) {
      job->context_error = job->ctx->Err();
      if (job->context_error) {
        jpeg_destroy_decompress(&cinfo);
        return false;
      }
    }
    JSAMPROW row = job->bitmap.Row(cinfo.output_scanline);
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (cmyk) JpegCmykToRgba(row, cinfo.output_width);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

base::Result<std::unique_ptr<JpegJob>> JpegRun(const base::Context& ctx, std::string_view data,
                                               bool pixels) {
  auto job = std::make_unique<JpegJob>();
  job->ctx = &ctx;
  job->data = data;
  job->want_pixels = pixels;
  if (!RunJpeg(job.get())) {
    if (job->context_error) return job->context_error;
    if (base::Error err = ctx.Err()) return err;
    return base::Errorf("jpeg: %s", job->message.empty() ? "decoder failed" : job->message);
  }
  return job;
}

// ---- GIF ----

struct GifSource {
  const base::Context* ctx = nullptr;
  std::string_view data;
  size_t position = 0;
  base::Error context_error;
};

int GifReadFromSource(GifFileType* gif, GifByteType* out, int count) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  source->context_error = source->ctx->Err();
  if (source->context_error) return 0;
  size_t piece =
      std::min({size_t(count), source->data.size() - source->position, kContextGrainBytes});
  std::memcpy(out, source->data.data() + source->position, piece);
  source->position += piece;
  source->context_error = source->ctx->Err();
  return int(piece);
}

struct GifCloser {
  void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

base::Error GifFailure(const base::Context& ctx, const GifSource& source, int code) {
  if (source.context_error) return source.context_error;
  if (base::Error err = ctx.Err()) return err;
  const char* text = GifErrorString(code);
  return base::Errorf("gif: %s", text ? text : "decoder failed");
}

base::Result<GifHandle> GifOpen(const base::Context& ctx, GifSource& source) {
  int code = 0;
  GifHandle gif(DGifOpen(&source, GifReadFromSource, &code));
  if (!gif) return GifFailure(ctx, source, code);
  return gif;
}

// Reads the first image of an open GIF into RGBA with its transparency.
base::Result<Image> GifReadFirstImage(const base::Context& ctx, GifSource& source,
                                      GifFileType* gif) {
  int transparent = -1;
  while (true) {
    if (base::Error err = ctx.Err()) return err;
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return GifFailure(ctx, source, gif->Error);
    if (type == TERMINATE_RECORD_TYPE) return base::Error::New("gif: no image frame");
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
        return GifFailure(ctx, source, gif->Error);
      }
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        transparent = (block[1] & 1) ? block[4] : -1;
      }
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
          return GifFailure(ctx, source, gif->Error);
        }
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return GifFailure(ctx, source, gif->Error);
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* palette = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!palette) return base::Error::New("gif: no color table");
    Rect bounds{desc.Left, desc.Top, int64_t(desc.Left) + desc.Width,
                int64_t(desc.Top) + desc.Height};
    Bitmap bitmap = TRY(Bitmap::Make(PixelFormat::kRGBA8, bounds));
    std::vector<GifPixelType> line(size_t(desc.Width));
    // Interlaced images store rows in four passes.
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    int passes = desc.Interlace ? 4 : 1;
    int64_t done = 0;
    for (int pass = 0; pass < passes; ++pass) {
      int start = desc.Interlace ? kStart[pass] : 0, step = desc.Interlace ? kStep[pass] : 1;
      for (int y = start; y < desc.Height; y += step) {
        if (done++ % kRowsPerContextCheck == 0) {
          if (base::Error err = ctx.Err()) return err;
        }
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) {
          return GifFailure(ctx, source, gif->Error);
        }
        uint8_t* row = bitmap.Row(bounds.y0 + y);
        for (int x = 0; x < desc.Width; ++x) {
          int index = line[size_t(x)];
          if (index >= palette->ColorCount) {
            return base::Errorf("gif: pixel index %d outside its %d-colour palette", index,
                                palette->ColorCount);
          }
          uint8_t* p = row + 4 * size_t(x);
          if (index == transparent) {
            p[0] = p[1] = p[2] = p[3] = 0;
          } else {
            const GifColorType& c = palette->Colors[index];
            p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
          }
        }
      }
    }
    return Image::Plain(std::move(bitmap), ColorModel::kPaletted);
  }
}

// ---- WebP ----

ColorModel WebpModel(const WebPBitstreamFeatures& features) {
  if (features.format == 2) return ColorModel::kNRGBA;
  return features.has_alpha ? ColorModel::kNYCbCrA : ColorModel::kYCbCr;
}

base::Result<WebPBitstreamFeatures> WebpFeatures(std::string_view data) {
  WebPBitstreamFeatures features;
  VP8StatusCode status =
      WebPGetFeatures(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &features);
  if (status != VP8_STATUS_OK) return base::Errorf("webp: invalid header (status %d)", int(status));
  return features;
}

}  // namespace

base::Result<HeaderInfo> PngHeader(const base::Context& ctx, std::string_view data) {
  PngJob job = TRY(PngRun(ctx, data, false));
  return job.header;
}

base::Result<Image> PngDecode(const base::Context& ctx, std::string_view data) {
  PngJob job = TRY(PngRun(ctx, data, true));
  return Image::Plain(std::move(job.bitmap), job.header.model);
}

base::Result<HeaderInfo> JpegHeader(const base::Context& ctx, std::string_view data) {
  std::unique_ptr<JpegJob> job = TRY(JpegRun(ctx, data, false));
  return job->header;
}

base::Result<Image> JpegDecode(const base::Context& ctx, std::string_view data) {
  std::unique_ptr<JpegJob> job = TRY(JpegRun(ctx, data, true));
  return Image::Plain(std::move(job->bitmap), job->header.model);
}

base::Result<HeaderInfo> GifHeader(const base::Context& ctx, std::string_view data) {
  GifSource source{&ctx, data};
  GifHandle gif = TRY(GifOpen(ctx, source));
  return HeaderInfo{ColorModel::kPaletted, gif->SWidth, gif->SHeight};
}

base::Result<Image> GifDecodeFirstFrame(const base::Context& ctx, std::string_view data) {
  GifSource source{&ctx, data};
  GifHandle gif = TRY(GifOpen(ctx, source));
  return GifReadFirstImage(ctx, source, gif.get());
}

base::Result<HeaderInfo> WebpHeader(const base::Context& ctx, std::string_view data) {
  if (base::Error err = ctx.Err()) return err;
  WebPBitstreamFeatures features = TRY(WebpFeatures(data));
  return HeaderInfo{WebpModel(features), features.width, features.height};
}

base::Result<Image> WebpDecode(const base::Context& ctx, std::string_view data) {
  if (base::Error err = ctx.Err()) return err;
  WebPBitstreamFeatures features = TRY(WebpFeatures(data));
  Bitmap bitmap =
      TRY(Bitmap::Make(PixelFormat::kRGBA8, Rect{0, 0, features.width, features.height}));
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return base::Error::New("webp: decoder version mismatch");
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = const_cast<uint8_t*>(bitmap.Row(0));
  config.output.u.RGBA.stride = int(bitmap.Stride());
  config.output.u.RGBA.size = bitmap.Pixels().size();
  std::unique_ptr<WebPIDecoder, void (*)(WebPIDecoder*)> decoder(WebPIDecode(nullptr, 0, &config),
                                                                 WebPIDelete);
  if (!decoder) return base::Error::New("webp: cannot start the decoder");
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  for (size_t at = 0; at < data.size() && status == VP8_STATUS_SUSPENDED;
       at += kContextGrainBytes) {
    if (base::Error err = ctx.Err()) return err;
    std::string_view piece = data.substr(at, kContextGrainBytes);
    status =
        WebPIAppend(decoder.get(), reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
  }
  if (base::Error err = ctx.Err()) return err;
  if (status != VP8_STATUS_OK)
    return base::Errorf("webp: decoding failed (status %d)", int(status));
  return Image::Plain(std::move(bitmap), WebpModel(features));
}

}  // namespace vela::rasterimage::internal

namespace vela::rasterimage {
namespace {

struct PngWriteJob {
  std::string out;
  std::string message;
};

void PngWriteToJob(png_structp png, png_bytep data, size_t count) {
  static_cast<PngWriteJob*>(png_get_io_ptr(png))->out.append(reinterpret_cast<char*>(data), count);
}
void PngWriteFlush(png_structp) {}
[[noreturn]] void PngWriteError(png_structp png, png_const_charp message) {
  auto* job = static_cast<PngWriteJob*>(png_get_error_ptr(png));
  if (job->message.empty()) job->message = message;
  png_longjmp(png, 1);  // returning would print the message
}

bool RunPngWrite(PngWriteJob* job, const Bitmap* bitmap) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, PngWriteError, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, job, PngWriteToJob, PngWriteFlush);
  bool sixteen = bitmap->Format() == PixelFormat::kRGBA16;
  png_set_IHDR(png, info, png_uint_32(bitmap->Width()), png_uint_32(bitmap->Height()),
               sixteen ? 16 : 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (sixteen) png_set_swap(png);
  for (int64_t y = bitmap->Bounds().y0; y < bitmap->Bounds().y1; ++y) {
    png_write_row(png, bitmap->Row(y));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

base::Result<std::string> EncodePng(const Bitmap& bitmap) {
  if (bitmap.Bounds().Empty()) return base::Error::New("png: empty bitmap");
  PngWriteJob job;
  if (!RunPngWrite(&job, &bitmap)) {
    return base::Errorf("png: %s", job.message.empty() ? "encoder failed" : job.message);
  }
  return std::move(job.out);
}

}  // namespace vela::rasterimage
