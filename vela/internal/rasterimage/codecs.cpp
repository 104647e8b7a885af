// libpng, libjpeg, giflib and libwebp behind the decoder entry points.
//
// libpng and libjpeg report errors by longjmp: the functions that call
// setjmp (RunPng, RunJpeg) keep only trivially destructible locals, and the
// callbacks that may jump hold no live C++ objects when they do.
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "base/format/format.h"
#include "vela/internal/rasterimage/codecs_internal.h"
#include "vela/internal/rasterimage/containers.h"

namespace vela::rasterimage::internal {
namespace {

// ---- PNG ----

struct PngJob {
  const base::Context* ctx = nullptr;
  std::string_view data;
  // Number of bytes already handed to libpng.
  size_t position = 0;
  base::Error context_error;  // set when a read saw the context end
  std::string message;        // the codec's error text
  // False stops after the header, with no bitmap made.
  bool want_pixels = false;
  HeaderInfo header;
  Bitmap bitmap;
  // Tells RunPng that the job failed outside libpng, so it cleans up and returns instead of
  // relying on a jump.
  bool bitmap_failed = false;
};

// libpng expects exactly count bytes and has no notion of a short read, so running out of data has
// to end in png_error. The context error is stored before the jump; PngRun can then return it in
// place of the codec's text.
void PngReadFromJob(png_structp png, png_bytep out, size_t count) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  while (count > 0) {
    job->context_error = job->ctx->Err();
    if (job->context_error) png_error(png, "context ended");
    if (job->position >= job->data.size()) png_error(png, "unexpected end of PNG data");
    // Pieces are capped so that a large read still checks the context at regular intervals.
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
  // The first message is kept, as it is closest to the cause.
  if (job->message.empty()) job->message = message;
  png_longjmp(png, 1);  // returning would print the message
}
// A null handler would make libpng print warnings to stderr, so an empty one is passed.
void PngWarningIgnored(png_structp, png_const_charp) {}

// Describes the stored file, not the decoded bitmap. A tRNS colour key does not change it: an
// 8-bit RGB file with a key reports kRGBA while PngFormat picks kNRGBA. Depths below 8 count as
// 8-bit.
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

// The format a PNG decodes into: grey and colour stay as they are (opaque
// colour as premultiplied RGBA, which equals its straight values), a
// palette stays indexed, and anything with alpha (a tRNS colour key
// included) becomes non-premultiplied RGBA.
PixelFormat PngFormat(int color_type, int depth, bool key) {
  bool sixteen = depth == 16;
  PixelFormat straight = sixteen ? PixelFormat::kNRGBA64 : PixelFormat::kNRGBA;
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
      return key ? straight : sixteen ? PixelFormat::kGray16 : PixelFormat::kGray;
    case PNG_COLOR_TYPE_RGB:
      return key ? straight : sixteen ? PixelFormat::kRGBA64 : PixelFormat::kRGBA;
    case PNG_COLOR_TYPE_PALETTE:
      return PixelFormat::kPaletted;
    default:
      return straight;
  }
}

// Kept apart from RunPng so that the Result is destroyed on return, before any later libpng call
// can jump. Failure is passed on through the job.
void PngMakeBitmap(PngJob* job, PixelFormat format) {
  base::Result<Bitmap> bitmap =
      Bitmap::Make(format, Rect{0, 0, job->header.width, job->header.height});
  if (!bitmap.ok()) {
    job->message = bitmap.error().Message();
    job->bitmap_failed = true;
    return;
  }
  job->bitmap = *std::move(bitmap);
}

// The PLTE colours with their tRNS alphas, padded to every index the bit
// depth can hold with opaque black (what an index past PLTE shows).
std::vector<std::array<uint8_t, 4>> PngPalette(png_structp png, png_infop info, int depth) {
  png_colorp colors = nullptr;
  int count = 0;
  png_get_PLTE(png, info, &colors, &count);
  png_bytep alphas = nullptr;
  int alpha_count = 0;
  png_get_tRNS(png, info, &alphas, &alpha_count, nullptr);
  // A depth of 2 gives 4 entries. Colours beyond that are ignored, since no pixel can refer to
  // them.
  size_t size = size_t(1) << std::min(depth, 8);
  std::vector<std::array<uint8_t, 4>> palette(size, std::array<uint8_t, 4>{0, 0, 0, 255});
  for (int i = 0; i < count && size_t(i) < size; ++i) {
    palette[size_t(i)] = {colors[i].red, colors[i].green, colors[i].blue, 255};
  }
  // tRNS may be absent or shorter than PLTE; the remaining entries keep alpha 255.
  for (int i = 0; alphas && i < alpha_count && size_t(i) < size; ++i) {
    palette[size_t(i)][3] = alphas[i];
  }
  return palette;
}

// Row 0 is checked as well, so each interlace pass begins with a look at the context. False means
// the context has ended and the error is in the job.
bool PngRowsCheck(PngJob* job, png_uint_32 row) {
  if (row % kRowsPerContextCheck != 0) return true;
  job->context_error = job->ctx->Err();
  return !job->context_error;
}

// Reads the header and, if wanted, the pixels. False means failure, with the reason in the job if
// one is known. Each way out destroys the libpng structures.
bool RunPng(PngJob* job) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, job, PngErrorToJob, PngWarningIgnored);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // Has to come before the first call that may raise an error: png_error jumps back here, and the
  // read structures are released in this one place.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, job, PngReadFromJob);
  // A wrong checksum fails the decode in critical and ancillary chunks alike.
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_read_info(png, info);
  png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  int depth = png_get_bit_depth(png, info), color_type = png_get_color_type(png, info);
  job->header = HeaderInfo{PngModel(color_type, depth), int64_t(width), int64_t(height)};
  if (!job->want_pixels) {
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
  }
  // Set only for grey or RGB images with a tRNS chunk. A palette's tRNS holds alphas for its
  // entries, which PngPalette merges in instead.
  bool key = color_type != PNG_COLOR_TYPE_PALETTE && !(color_type & PNG_COLOR_MASK_ALPHA) &&
             png_get_valid(png, info, PNG_INFO_tRNS);
  PixelFormat format = PngFormat(color_type, depth, key);
  if (color_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_packing(png);  // one index a byte
  } else {
    // Scales grey of 1, 2 or 4 bits to 8 and turns a colour key into an alpha channel. Packing,
    // used for palettes, leaves the index values as they are.
    if (key || depth < 8) png_set_expand(png);
    bool colour = color_type & PNG_COLOR_MASK_COLOR;
    // Grey with alpha, stored or made from a key, goes to a four-channel format, so its grey value
    // is repeated into R, G and B.
    if (!colour && format != PixelFormat::kGray && format != PixelFormat::kGray16) {
      png_set_gray_to_rgb(png);
    }
    if (format == PixelFormat::kRGBA || format == PixelFormat::kRGBA64) {
      // 0xFFFF is full alpha at both depths; for 8-bit samples the low byte is used.
      png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
    }
  }
  // 16-bit samples stay big-endian, as the bitmap stores them.
  int passes = png_set_interlace_handling(png);
  // Must follow all the transformations above, since the row size queried below is the transformed
  // one.
  png_read_update_info(png, info);
  PngMakeBitmap(job, format);
  if (job->bitmap_failed) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // libpng writes this many bytes into each bitmap row, so a mismatch has to stop here. A kNRGBA
  // image 10 pixels wide needs 40.
  if (png_get_rowbytes(png, info) != size_t(width) * BytesPerPixel(format)) {
    job->message = "unexpected decoded row size";
    job->bitmap_failed = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (format == PixelFormat::kPaletted) {
    // At most 256 entries, within SetPalette's limit.
    (void)job->bitmap.SetPalette(PngPalette(png, info, depth));
  }
  // Each pass goes over all rows and adds its pixels to those already there, so the rows must keep
  // their content between passes. An image without interlacing takes one pass.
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

// Turns the outcome into a Result. An ended context wins over the codec's text, which may merely
// be its consequence. The job refers to ctx and data, so both must outlive the run.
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
  // The library gets pointers to error and source, and jump is filled by setjmp in RunJpeg; the
  // job must stay at its address while RunJpeg is active.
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
  std::vector<uint8_t> row;  // one interleaved Y'CbCr row
  bool bitmap_failed = false;
};

// Needs client_data, which RunJpeg sets before the first library call that can fail.
JpegJob* JobOf(j_common_ptr cinfo) { return static_cast<JpegJob*>(cinfo->client_data); }

// libjpeg expects this handler not to return. It turns the library's message code into text unless
// a callback has already left a message, then jumps back into RunJpeg.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  JpegJob* job = JobOf(cinfo);
  if (job->message.empty()) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    job->message = text;
  }
  std::longjmp(job->jump, 1);
}
// Receives warnings and trace messages and drops them, so decoding goes on after a warning and
// nothing is printed.
void JpegSilence(j_common_ptr, int) {}
void JpegInitSource(j_decompress_ptr) {}
void JpegTermSource(j_decompress_ptr) {}

// Called when the buffer is used up. It passes a pointer straight into the input, without copying,
// and moves position past that piece. When the data is exhausted it jumps out with an error
// instead of supplying a made-up end marker.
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

// Skips across buffer borders. With count 100 and 30 bytes buffered, it drops the 30, refills and
// skips 70 of the next piece. Skipping past the end of the data fails inside JpegFill. A count of
// zero or less does nothing.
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

void JpegMakeBitmap(JpegJob* job, PixelFormat format) {
  Rect bounds{0, 0, job->header.width, job->header.height};
  // The library delivers full-resolution chroma, so the bitmap is made as 4:4:4 whatever
  // subsampling the file uses.
  base::Result<Bitmap> bitmap = format == PixelFormat::kYCbCr
                                    ? Bitmap::MakeYCbCr(ChromaSubsampling::k444, false, bounds)
                                    : Bitmap::Make(format, bounds);
  if (!bitmap.ok()) {
    job->message = bitmap.error().Message();
    job->bitmap_failed = true;
    return;
  }
  job->bitmap = *std::move(bitmap);
}

// Adobe writes CMYK inverted; the bitmap keeps ink amounts.
void JpegInvertRow(uint8_t* row, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) row[i] = uint8_t(255 - row[i]);
}

// One interleaved Y'CbCr row into the three planes.
void JpegSplitRow(Bitmap& bitmap, const uint8_t* row, int64_t y, size_t width) {
  // At 4:4:4 each pixel has its own Cb and Cr, so x indexes all three planes. The offsets are
  // taken per row, which allows for any row stride.
  uint8_t* pix = bitmap.MutablePixels().data();
  uint8_t* luma = pix + bitmap.PixOffset(0, y);
  uint8_t* cb = pix + bitmap.CbOffset(0, y);
  uint8_t* cr = pix + bitmap.CrOffset(0, y);
  for (size_t x = 0; x < width; ++x) {
    luma[x] = row[3 * x];
    cb[x] = row[3 * x + 1];
    cr[x] = row[3 * x + 2];
  }
}

// Reads the header and, if wanted, the pixels, like RunPng. False means failure, with the reason
// in the job if one is known.
bool RunJpeg(JpegJob* job) {
  jpeg_decompress_struct cinfo{};
  // Fills in the default handlers, among them format_message, which JpegErrorExit calls. The two
  // overrides have to come after it.
  cinfo.err = jpeg_std_error(&job->error);
  job->error.error_exit = JpegErrorExit;
  job->error.emit_message = JpegSilence;
  cinfo.client_data = job;
  // Armed before jpeg_create_decompress, because creation itself can fail and jump. The struct was
  // zeroed above, so destroying it is valid even then.
  if (setjmp(job->jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // The source starts zeroed with no bytes in its buffer, so the first read goes to JpegFill.
  job->source.init_source = JpegInitSource;
  job->source.fill_input_buffer = JpegFill;
  job->source.skip_input_data = JpegSkip;
  job->source.resync_to_restart = jpeg_resync_to_restart;
  job->source.term_source = JpegTermSource;
  cinfo.src = &job->source;
  // TRUE makes a file with tables but no image an error.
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
  // The stored colour space is kept: grey, Y'CbCr (upsampled to 4:4:4),
  // CMYK (YCCK turned to CMYK); anything else arrives as opaque RGBA.
  PixelFormat format = PixelFormat::kRGBA;
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      format = PixelFormat::kGray;
      // The output colour space has to be chosen after the header is read and before
      // jpeg_start_decompress, which sets up the conversion.
      cinfo.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_YCbCr:
      format = PixelFormat::kYCbCr;
      cinfo.out_color_space = JCS_YCbCr;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      format = PixelFormat::kCMYK;
      cinfo.out_color_space = JCS_CMYK;
      break;
    default:
      // An extension of libjpeg-turbo that writes four bytes a pixel, with the fourth set to 255.
      cinfo.out_color_space = JCS_EXT_RGBA;
      break;
  }
  JpegMakeBitmap(job, format);
  if (job->bitmap_failed) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  size_t width = cinfo.output_width;
  // The buffer belongs to the job, not to this function: a jump would skip the destructor of a
  // local vector.
  if (format == PixelFormat::kYCbCr) job->row.resize(3 * width);
  while (cinfo.output_scanline < cinfo.output_height) {
    if (cinfo.output_scanline % kRowsPerContextCheck == 0) {
      job->context_error = job->ctx->Err();
      if (job->context_error) {
        jpeg_destroy_decompress(&cinfo);
        return false;
      }
    }
    int64_t y = cinfo.output_scanline;
    // Y'CbCr rows arrive interleaved and pass through the row buffer, then JpegSplitRow. The other
    // formats are decoded straight into the bitmap.
    JSAMPROW row = format == PixelFormat::kYCbCr ? job->row.data() : job->bitmap.Row(y);
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (format == PixelFormat::kYCbCr) {
      JpegSplitRow(job->bitmap, row, y, width);
    } else if (format == PixelFormat::kCMYK) {
      JpegInvertRow(row, 4 * width);
    }
  }
  // Reads on to the end-of-image marker, so a file that is cut off after its last row still fails
  // here through JpegFill.
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Chooses the error as PngRun does. The job is returned by pointer and so is not moved.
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

// Returning fewer bytes than asked makes giflib report a read error. That covers the end of the
// data as well as an ended context; context_error lets GifFailure tell them apart.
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

// Picks the error to report: a context error seen while reading, then a context that has ended
// since, then giflib's text. GifErrorString yields null for codes it does not know.
base::Error GifFailure(const base::Context& ctx, const GifSource& source, int code) {
  if (source.context_error) return source.context_error;
  if (base::Error err = ctx.Err()) return err;
  const char* text = GifErrorString(code);
  return base::Errorf("gif: %s", text ? text : "decoder failed");
}

// giflib keeps the pointer to source, so source must outlive the returned handle. Callers declare
// it first, which destroys it last.
base::Result<GifHandle> GifOpen(const base::Context& ctx, GifSource& source) {
  int code = 0;
  GifHandle gif(DGifOpen(&source, GifReadFromSource, &code));
  if (!gif) return GifFailure(ctx, source, code);
  return gif;
}

// Reads the first image of an open GIF into RGBA with its transparency.
base::Result<Image> GifReadFirstImage(const base::Context& ctx, GifSource& source,
                                      GifFileType* gif) {
  // -1 stands for no transparent colour and matches no palette index.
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
      // A graphic control block holds its length in byte 0, flags in byte 1 and the transparent
      // index in byte 4. A block of 4, 1, 0, 0, 7 makes index 7 transparent. If several precede
      // the image, the last one counts.
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        transparent = (block[1] & 1) ? block[4] : -1;
      }
      // All sub-blocks have to be read, even unused ones, before the next record can be found.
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
    // The image's own colour table takes precedence over the file's global one.
    const ColorMapObject* palette = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!palette) return base::Error::New("gif: no color table");
    Rect bounds{desc.Left, desc.Top, int64_t(desc.Left) + desc.Width,
                int64_t(desc.Top) + desc.Height};
    // Checked before the bitmap is made: callers size their budgets by the
    // screen, and a frame of a few bytes may claim 65,535 pixels a side.
    Rect screen{0, 0, gif->SWidth, gif->SHeight};
    if (bounds.Empty() || !screen.Covers(bounds)) return GifFrameOutsideScreen(bounds, screen);
    // The bitmap covers the frame alone and keeps its position on the screen, so its bounds need
    // not start at 0, 0.
    Bitmap bitmap = TRY(Bitmap::Make(PixelFormat::kPaletted, bounds));
    std::vector<std::array<uint8_t, 4>> colours(size_t(palette->ColorCount));
    for (int i = 0; i < palette->ColorCount; ++i) {
      const GifColorType& c = palette->Colors[i];
      colours[size_t(i)] = {c.Red, c.Green, c.Blue, uint8_t(i == transparent ? 0 : 255)};
    }
    TRY(bitmap.SetPalette(std::move(colours)));
    // Interlaced images store rows in four passes.
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    int passes = desc.Interlace ? 4 : 1;
    int64_t done = 0;
    for (int pass = 0; pass < passes; ++pass) {
      int start = desc.Interlace ? kStart[pass] : 0, step = desc.Interlace ? kStep[pass] : 1;
      // An interlaced image of height 10 is read as rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7,
      // 9.
      for (int y = start; y < desc.Height; y += step) {
        // Counts rows over all passes, so the interval between context checks is the same for
        // interlaced images.
        if (done++ % kRowsPerContextCheck == 0) {
          if (base::Error err = ctx.Err()) return err;
        }
        // Row takes a coordinate within the bitmap's bounds, hence the added y0.
        GifPixelType* row = bitmap.Row(bounds.y0 + y);
        if (DGifGetLine(gif, row, desc.Width) == GIF_ERROR) {
          return GifFailure(ctx, source, gif->Error);
        }
        for (int x = 0; x < desc.Width; ++x) {
          // The compressed data can yield indexes beyond a table of fewer than 256 colours; these
          // are refused, not mapped to some colour.
          if (row[x] >= palette->ColorCount) {
            return base::Errorf("gif: pixel index %d outside its %d-colour palette", int(row[x]),
                                palette->ColorCount);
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

// Parses the header alone and decodes no pixels.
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
  // Passes the model of the stored file along with the bitmap, whose own format may differ from
  // it.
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
  // The size of the logical screen, which the first frame may cover only in part.
  return HeaderInfo{ColorModel::kPaletted, gif->SWidth, gif->SHeight};
}

base::Error GifFrameOutsideScreen(const Rect& frame, const Rect& screen) {
  return base::Errorf("GIF first-frame bounds %v fall outside logical canvas %v", frame.String(),
                      screen.String());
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
  // Still WebP decodes to straight RGBA: its Y'CbCr is the limited-range
  // kind, which the full-range Y'CbCr format would miscolour.
  Bitmap bitmap =
      TRY(Bitmap::Make(PixelFormat::kNRGBA, Rect{0, 0, features.width, features.height}));
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return base::Error::New("webp: decoder version mismatch");
  config.output.colorspace = MODE_RGBA;
  // libwebp writes directly into the bitmap's memory, with stride and size as its limits. The
  // bitmap and config are declared before the decoder and so outlive it.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = const_cast<uint8_t*>(bitmap.Row(0));
  config.output.u.RGBA.stride = int(bitmap.Stride());
  config.output.u.RGBA.size = bitmap.Pixels().size();
  std::unique_ptr<WebPIDecoder, void (*)(WebPIDecoder*)> decoder(WebPIDecode(nullptr, 0, &config),
                                                                 WebPIDelete);
  if (!decoder) return base::Error::New("webp: cannot start the decoder");
  // SUSPENDED means that more input is needed. The loop feeds pieces, with a context check before
  // each, until the image is complete, an error occurs or the data runs out.
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  for (size_t at = 0; at < data.size() && status == VP8_STATUS_SUSPENDED;
       at += kContextGrainBytes) {
    if (base::Error err = ctx.Err()) return err;
    std::string_view piece = data.substr(at, kContextGrainBytes);
    status =
        WebPIAppend(decoder.get(), reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
  }
  if (base::Error err = ctx.Err()) return err;
  // Input that ended too early leaves the status at SUSPENDED and is reported here too.
  if (status != VP8_STATUS_OK)
    return base::Errorf("webp: decoding failed (status %d)", int(status));
  return Image::Plain(std::move(bitmap), WebpModel(features));
}

}  // namespace vela::rasterimage::internal

namespace vela::rasterimage {
namespace {

// Collects the encoded bytes and the first error text for EncodePng.
struct PngWriteJob {
  std::string out;
  std::string message;
};

void PngWriteToJob(png_structp png, png_bytep data, size_t count) {
  static_cast<PngWriteJob*>(png_get_io_ptr(png))->out.append(reinterpret_cast<char*>(data), count);
}
// Output goes to memory, so there is nothing to flush. With a null function libpng would use its
// default, which treats the job pointer as a FILE.
void PngWriteFlush(png_structp) {}
[[noreturn]] void PngWriteError(png_structp png, png_const_charp message) {
  auto* job = static_cast<PngWriteJob*>(png_get_error_ptr(png));
  if (job->message.empty()) job->message = message;
  png_longjmp(png, 1);  // returning would print the message
}

// Writes an RGBA PNG at 8 or 16 bits a channel. The bitmap must already be kNRGBA or kNRGBA64, as
// EncodePng arranges; it comes by pointer so that no local here needs a destructor when libpng
// jumps.
bool RunPngWrite(PngWriteJob* job, const Bitmap* bitmap) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, PngWriteError, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // A missing info struct and an error raised later share one cleanup.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, job, PngWriteToJob, PngWriteFlush);
  bool sixteen = bitmap->Format() == PixelFormat::kNRGBA64;
  png_set_IHDR(png, info, png_uint_32(bitmap->Width()), png_uint_32(bitmap->Height()),
               sixteen ? 16 : 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows are addressed by the bitmap's own coordinates, so one whose bounds start at y0 = 5 is
  // written from row 5 on. 16-bit samples are stored big-endian, as PNG wants them, and need no
  // swapping.
  for (int64_t y = bitmap->Bounds().y0; y < bitmap->Bounds().y1; ++y) {
    png_write_row(png, bitmap->Row(y));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

// Refuses an empty bitmap, since PNG has no zero-sized images.
base::Result<std::string> EncodePng(const Bitmap& bitmap) {
  if (bitmap.Bounds().Empty()) return base::Error::New("png: empty bitmap");
  PixelFormat format = bitmap.Format();
  Bitmap converted;
  const Bitmap* rows = &bitmap;
  // PNG stores alpha non-premultiplied, so other formats are converted first. 16-bit sources go to
  // kNRGBA64 to keep their precision.
  if (format != PixelFormat::kNRGBA && format != PixelFormat::kNRGBA64) {
    converted = TRY(
        bitmap.Convert(IsSixteenBitFormat(format) ? PixelFormat::kNRGBA64 : PixelFormat::kNRGBA));
    // The converted copy has to live until RunPngWrite returns, so it is declared outside this
    // block.
    rows = &converted;
  }
  PngWriteJob job;
  if (!RunPngWrite(&job, rows)) {
    return base::Errorf("png: %s", job.message.empty() ? "encoder failed" : job.message);
  }
  return std::move(job.out);
}

}  // namespace vela::rasterimage
