// First-frame decoding and header probing of large images, beside PIL
// decoding the same files in a Python child process (timed inside the
// child, per decode, so interpreter start-up is not counted).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/context/context.h"
#include "base/testing/run_program.h"
#include "vela/internal/rasterimage/decode.h"

namespace {

namespace rasterimage = vela::rasterimage;

// The encoded bytes feed our decoder from memory, while `dir` lets the PIL child open the same
// files by path. `ok` turns true only when both images were made and read back non-empty.
struct BenchFixtures {
  std::string dir;
  std::string jpeg;  // 4000 x 3000
  std::string webp;  // 2000 x 2000, two frames
  bool ok = false;
};

// A file that cannot be opened gives an empty string, which Fixtures() treats as a failure.
std::string BenchReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs argv[0] in `dir` with its output dropped; its exit status.
int BenchRun(const std::vector<std::string>& argv, const std::string& dir) {
  return base::RunProgram(argv, {.dir = dir, .stderr_to = base::StderrTo::kNull}).status;
}

// Built on the first call and shared by the benchmarks of this program. A failure is kept as well:
// later callers see ok == false at once and skip, with no second attempt.
const BenchFixtures& Fixtures() {
  static const BenchFixtures fixtures = [] {
    BenchFixtures f;
    // mkdtemp replaces the trailing X's in place, so the pattern has to be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "imgbench-XXXXXX").string();
    f.dir = mkdtemp(pattern.data());
    // The noise channel is drawn afresh on each call, so the two WebP frames differ, and it gives
    // the encoders detail that smooth gradients alone would lack.
    const char* kMake = R"(
from PIL import Image
def picture(w, h, shift):
    r = Image.effect_noise((w, h), 60)
    g = Image.linear_gradient("L").resize((w, h))
    b = Image.radial_gradient("L").resize((w, h)).rotate(shift)
    return Image.merge("RGB", (r, g, b))
picture(4000, 3000, 0).save("big.jpg", quality=90)
picture(2000, 2000, 0).save("f1.png")
picture(2000, 2000, 90).save("f2.png")
)";
    // The script saves under relative names, so the working directory decides where the files
    // land. It must succeed first, since the next command reads its f1.png and f2.png.
    if (BenchRun({"/usr/bin/python3", "-c", kMake}, f.dir) != 0) return f;
    if (BenchRun(
            {"img2webp", "-loop", "0", "-lossy", "-q", "80", "f1.png", "f2.png", "-o", "anim.webp"},
            f.dir) != 0) {
      return f;
    }
    f.jpeg = BenchReadFile(f.dir + "/big.jpg");
    f.webp = BenchReadFile(f.dir + "/anim.webp");
    f.ok = !f.jpeg.empty() && !f.webp.empty();
    return f;
  }();
  return fixtures;
}

// A Python child that decodes a file with PIL on request and answers with
// the seconds the decode took.
class PilPeer {
 public:
  PilPeer() {
    // Image.open reads lazily, so load() is what forces the decode, and the conversion to RGBA is
    // inside the timed span too. The flush matters: Python buffers output to a pipe, and without
    // it the parent would wait for an answer that stays in the child.
    const char* kLoop = R"(
import sys, time
from PIL import Image
for line in sys.stdin:
    path = line.strip()
    start = time.perf_counter()
    img = Image.open(path)
    img.load()
    img.convert("RGBA")
    print(time.perf_counter() - start, flush=True)
)";
    // One child serves a whole benchmark run, so the interpreter and the PIL import are paid for
    // once, outside the reported times.
    child_ = base::ChildProgram::Start({"/usr/bin/python3", "-c", kLoop},
                                       {.pipe_input = true, .pipe_output = true});
    in_ = child_.in();
    out_ = child_.out();
  }
  // The loop ends when its input does.
  ~PilPeer() { child_.Wait(); }
  // Seconds one decode took, or a negative number on failure.
  double Decode(const std::string& path) {
    // Either pipe may be null, as the members start out; the caller then gets the failure value.
    if (!in_ || !out_) return -1;
    std::fprintf(in_, "%s\n", path.c_str());
    // Without the flush the request could sit in the stdio buffer while both processes wait for
    // each other.
    std::fflush(in_);
    double seconds = -1;
    // If the child has died, for example on an exception from PIL, its output ends, no number is
    // read and the caller gets -1.
    if (std::fscanf(out_, "%lf", &seconds) != 1) return -1;
    return seconds;
  }

 private:
  base::ChildProgram child_;
  FILE* in_ = nullptr;   // owned by child_
  FILE* out_ = nullptr;  // owned by child_
};

void BM_DecodeJpegFirstFrame(benchmark::State& state) {
  const BenchFixtures& f = Fixtures();
  if (!f.ok) return state.SkipWithError("fixtures could not be made");
  base::Context ctx;
  for (auto _ : state) {
    // The input is already in memory, so no file access is timed here, whereas the PIL child opens
    // its file within its own timed span.
    base::Result<rasterimage::Image> image = rasterimage::DecodeFirst(ctx, f.jpeg, "jpeg");
    if (!image.ok()) return state.SkipWithError(image.error().Message().c_str());
    // Marks the pixel pointer as used, so the compiler cannot drop the decode as dead work.
    benchmark::DoNotOptimize(image->Source().Pixels().data());
  }
}
BENCHMARK(BM_DecodeJpegFirstFrame)->Unit(benchmark::kMillisecond);

void BM_PilDecodeJpeg(benchmark::State& state) {
  const BenchFixtures& f = Fixtures();
  if (!f.ok) return state.SkipWithError("fixtures could not be made");
  PilPeer peer;
  for (auto _ : state) {
    double seconds = peer.Decode(f.dir + "/big.jpg");
    if (seconds < 0) return state.SkipWithError("PIL peer failed");
    // Reports the child's own figure in place of the time around Decode(), which would add the
    // pipe traffic. It takes effect through UseManualTime() in the registration.
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_PilDecodeJpeg)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DecodeWebpFirstFrame(benchmark::State& state) {
  const BenchFixtures& f = Fixtures();
  if (!f.ok) return state.SkipWithError("fixtures could not be made");
  base::Context ctx;
  for (auto _ : state) {
    // The file has two frames and one is decoded. PIL's load() after open() likewise stops at the
    // first.
    base::Result<rasterimage::Image> image = rasterimage::DecodeFirst(ctx, f.webp, "webp");
    if (!image.ok()) return state.SkipWithError(image.error().Message().c_str());
    benchmark::DoNotOptimize(image->Source().Pixels().data());
  }
}
BENCHMARK(BM_DecodeWebpFirstFrame)->Unit(benchmark::kMillisecond);

void BM_PilDecodeWebp(benchmark::State& state) {
  const BenchFixtures& f = Fixtures();
  if (!f.ok) return state.SkipWithError("fixtures could not be made");
  PilPeer peer;
  for (auto _ : state) {
    // The path names the same anim.webp whose bytes f.webp holds, so both decoders work on one
    // encoding.
    double seconds = peer.Decode(f.dir + "/anim.webp");
    if (seconds < 0) return state.SkipWithError("PIL peer failed");
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_PilDecodeWebp)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ProbeJpeg(benchmark::State& state) {
  const BenchFixtures& f = Fixtures();
  if (!f.ok) return state.SkipWithError("fixtures could not be made");
  base::Context ctx;
  for (auto _ : state) {
    // Asks for the image's configuration and no pixels, hence the unit of microseconds instead of
    // the milliseconds used for decoding.
    base::Result<rasterimage::ImageConfig> config = rasterimage::Config(ctx, f.jpeg, "jpeg");
    if (!config.ok()) return state.SkipWithError(config.error().Message().c_str());
    benchmark::DoNotOptimize(config->width);
  }
}
BENCHMARK(BM_ProbeJpeg)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
