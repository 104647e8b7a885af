#pragma once
// Test helpers: a private temporary directory, files, and the Debian image
// tools run as child processes with argument vectors.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "vela/internal/rasterimage/image.h"

namespace vela::imagetest {

// A private directory that lives as long as the object.
class TempDir {
 public:
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
  std::string Dir() const { return dir_.path().string(); }

 private:
  base::TempDir dir_{"imgtest"};
};

// Lowers the colour samples of a premultiplied RGBA or RGBA64 pixel to its
// alpha, since a premultiplied pixel holds no colour above it; a pixel of any
// other format is left as it is.
inline void ClampToAlpha(rasterimage::PixelFormat format, uint8_t* p) {
  if (format == rasterimage::PixelFormat::kRGBA) {
    for (int i = 0; i < 3; i++) p[i] = std::min(p[i], p[3]);
  } else if (format == rasterimage::PixelFormat::kRGBA64) {
    for (int i = 0; i < 3; i++) {
      if (p[2 * i] * 256 + p[2 * i + 1] > p[6] * 256 + p[7]) p[2 * i] = p[6], p[2 * i + 1] = p[7];
    }
  }
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

struct ToolRun {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs argv[0] from PATH in `dir`, with both outputs captured (and the
// reason when it could not start).
inline ToolRun RunTool(const std::vector<std::string>& argv, const std::string& dir = ".") {
  base::ProgramResult run =
      base::RunProgram(argv, {.dir = dir, .stderr_to = base::StderrTo::kStdout});
  return {run.status, run.out + run.error};
}

// Runs a Python program with Debian's interpreter (python3-pil available).
inline ToolRun RunPython(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir = ".") {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", program};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunTool(argv, dir);
}

// Writes a deterministic RGBA test picture as NAME.png (PIL).
inline ToolRun MakePicture(const TempDir& dir, const std::string& name, int width, int height,
                           int seed, bool alpha = false) {
  static const char* kProgram = R"(
import sys
from PIL import Image
name, w, h, seed, alpha = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == "1"
img = Image.new("RGBA", (w, h))
px = img.load()
for y in range(h):
    for x in range(w):
        v = (x * 7 + y * 13 + seed * 31) % 256
        px[x, y] = ((x * 255) // max(1, w - 1), (y * 255) // max(1, h - 1), v,
                    (255 if not alpha else (x * 17 + y * 5 + seed) % 256))
img.save(name + ".png")
)";
  return RunPython(kProgram,
                   {name, std::to_string(width), std::to_string(height), std::to_string(seed),
                    alpha ? "1" : "0"},
                   dir.Dir());
}

// Decodes FILE with PIL to raw RGBA bytes in OUT (after EXIF transposition
// when asked); prints "W H".
inline ToolRun PilDecode(const TempDir& dir, const std::string& file, const std::string& out,
                         bool transpose = false) {
  static const char* kProgram = R"(
import sys
from PIL import Image, ImageOps
img = Image.open(sys.argv[1])
if sys.argv[3] == "1":
    img = ImageOps.exif_transpose(img)
img = img.convert("RGBA")
open(sys.argv[2], "wb").write(img.tobytes())
print(img.size[0], img.size[1])
)";
  return RunPython(kProgram, {file, out, transpose ? "1" : "0"}, dir.Dir());
}

}  // namespace vela::imagetest
