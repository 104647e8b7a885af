// imgprobe FILE [--first-frame OUT.png] [--addexif OUT.png]
//
// Prints what the image asset layer sees in FILE: format, bytes per decoded
// pixel, width x height and whether it is animated. --first-frame writes the
// first frame (on its logical canvas, EXIF orientation applied) as a PNG
// with the eXIf chunk; --addexif writes FILE (a PNG) with the eXIf chunk.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "base/context/context.h"
#include "base/format/format.h"
#include "vela/internal/rasterimage/decode.h"
#include "vela/lib/imageasset/imageasset_internal.h"
#include "vela/lib/png/exif.h"

namespace {

namespace rasterimage = vela::rasterimage;

// Exit status 2 marks a wrong command line; Fail gives 1 for a file that could not be handled.
int Usage() {
  std::fprintf(stderr, "usage: imgprobe FILE [--first-frame OUT.png] [--addexif OUT.png]\n");
  return 2;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "imgprobe: %s\n", what.c_str());
  return 1;
}

bool WriteOut(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string input = argv[1], first_frame, addexif;
  // The first argument is taken as the input whatever it looks like. Each flag then consumes the
  // argument after it, a flag without one ends in the usage text, and a repeated flag keeps its
  // last value.
  for (int i = 2; i < argc; ++i) {
    std::string flag = argv[i];
    if (i + 1 >= argc) return Usage();
    if (flag == "--first-frame") {
      first_frame = argv[++i];
    } else if (flag == "--addexif") {
      addexif = argv[++i];
    } else {
      return Usage();
    }
  }
  std::ifstream in(input, std::ios::binary);
  if (!in) return Fail("cannot read " + input);
  std::ostringstream text;
  // An empty file leaves `data` empty, which matches no signature and is reported below as not an
  // image.
  text << in.rdbuf();
  std::string data = text.str();
  base::Context ctx;
  // The format comes from the leading bytes and not from the file name. It is copied into a string
  // because printf needs a terminated one.
  std::string format(vela::imageasset::internal::RasterSignature(data));
  if (format.empty()) return Fail(input + ": not a PNG, JPEG, GIF or WebP file");
  base::Result<rasterimage::ImageConfig> config = rasterimage::Config(ctx, data, format);
  if (!config.ok()) return Fail(input + ": " + config.error().Message());
  // Printed before any output is written, so the line appears even when a later step fails.
  std::printf("%s %d %lldx%lld animated=%s\n", format.c_str(),
              int(vela::imageasset::internal::DecodedBytesPerPixel(config->model)),
              static_cast<long long>(config->width), static_cast<long long>(config->height),
              config->animated ? "true" : "false");
  if (!first_frame.empty()) {
    base::Result<rasterimage::Image> image = rasterimage::DecodeFirst(ctx, data, format);
    if (!image.ok()) return Fail(input + ": " + image.error().Message());
    // Sixteen-bit images, the ones shown above with 8 bytes per pixel, keep their depth; the
    // others use the 8-bit format.
    rasterimage::PixelFormat pixels = rasterimage::IsSixteenBit(image->Model())
                                          ? rasterimage::PixelFormat::kNRGBA64
                                          : rasterimage::PixelFormat::kNRGBA;
    base::Result<rasterimage::Bitmap> bitmap = image->ToBitmap(pixels);
    if (!bitmap.ok()) return Fail(bitmap.error().Message());
    base::Result<std::string> png = rasterimage::EncodePng(*bitmap);
    if (!png.ok()) return Fail(png.error().Message());
    // The encoded bytes are moved out here, so `png` must not be read after this line.
    base::Result<std::string> tagged = vela::png::AddExif(*std::move(png), vela::png::Reuse::kYes);
    if (!tagged.ok()) return Fail("failed to add exif to png: " + tagged.error().Message());
    if (!WriteOut(first_frame, *tagged)) return Fail("cannot write " + first_frame);
  }
  // Both flags may be given in one run. The first frame is handled first, and a failure there ends
  // the program before this step. This step starts from the file's own bytes, with no decoding or
  // re-encoding here.
  if (!addexif.empty()) {
    base::Result<std::string> tagged = vela::png::AddExif(data, vela::png::Reuse::kNo);
    if (!tagged.ok()) return Fail("failed to add exif to png: " + tagged.error().Message());
    if (!WriteOut(addexif, *tagged)) return Fail("cannot write " + addexif);
  }
  return 0;
}
