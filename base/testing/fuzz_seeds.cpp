// The main of a fuzz target in the ordinary build: instead of libFuzzer's
// search it feeds the target the empty input and every file of the folders
// (searched through) and files it is given, one call each, and fails if there
// is nothing to feed. A fault in the target shows as a crash or a sanitizer
// report; the run proves the target still compiles, links and takes its seeds.
//
//   vela_ir_fuzzer vela/velair/tests/testdata/corpus
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// The files under `path` in name order, or `path` itself when it is a file.
bool AddInputs(const fs::path& path, std::vector<fs::path>& inputs) {
  std::error_code err;
  if (fs::is_regular_file(path, err)) {
    inputs.push_back(path);
    return true;
  }
  if (!fs::is_directory(path, err)) return false;
  std::vector<fs::path> found;
  for (fs::recursive_directory_iterator it(path, err), end; !err && it != end; it.increment(err)) {
    if (it->is_regular_file(err)) found.push_back(it->path());
  }
  if (err) return false;
  std::sort(found.begin(), found.end());
  inputs.insert(inputs.end(), found.begin(), found.end());
  return true;
}

bool Feed(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SEED_FOLDER_OR_FILE...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!AddInputs(argv[i], inputs)) {
      std::fprintf(stderr, "%s: cannot read seeds from %s\n", argv[0], argv[i]);
      return 2;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "%s: no seed files in the folders given\n", argv[0]);
    return 2;
  }
  static const uint8_t kNothing = 0;
  LLVMFuzzerTestOneInput(&kNothing, 0);
  for (const fs::path& input : inputs) {
    if (!Feed(input)) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], input.c_str());
      return 2;
    }
  }
  std::printf("%zu seeds and the empty input ran\n", inputs.size());
  return 0;
}
