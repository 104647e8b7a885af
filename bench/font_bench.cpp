// Font subsetting against HarfBuzz's subsetter, in the same run:
//   BM_Subset200    SubsetWOFF of 200 characters of SourceSansPro Regular
//   BM_HbSubset200  hb_subset of the same characters plus zlib of the result
//                   (BM_Subset200 should be at least as fast)
#include <benchmark/benchmark.h>
#include <hb-subset.h>
#include <hb.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vela/lib/font/font.h"

namespace {

// Read once and kept for the whole process. A file that can't be opened gives an empty vector, not
// an error, at this point.
const std::vector<uint8_t>& Font() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream in(std::string(LARIMO_SOURCE_DIR) +
                         "/vela/v2azoraduva/v2udura/ttf/node_modules/source-sans-pro/TTF/"
                         "SourceSansPro-Regular.ttf",
                     std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  }();
  return bytes;
}

// 200 distinct characters: printable ASCII, Latin-1 and the start of Latin
// Extended-A.
const std::vector<char32_t>& Characters() {
  static const std::vector<char32_t> runes = [] {
    std::vector<char32_t> out;
    for (char32_t c = 0x21; c <= 0x7E; ++c) out.push_back(c);
    // The first loop gives 94 characters, so this one adds 106, from 0xA1 up to 0x10A.
    for (char32_t c = 0xA1; out.size() < 200; ++c) out.push_back(c);
    return out;
  }();
  return runes;
}

// Handles one- and two-byte forms only, so each character must be below 0x800. The last of the
// set, 0x10A, becomes 0xC4 0x8A.
std::string Utf8(const std::vector<char32_t>& runes) {
  std::string out;
  for (char32_t c : runes) {
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void BM_Subset200(benchmark::State& state) {
  // Encoded ahead of the loop, so the conversion is not timed.
  std::string characters = Utf8(Characters());
  size_t bytes = 0;
  for (auto _ : state) {
    auto woff = vela::font::SubsetWOFF(Font(), characters);
    if (!woff.ok()) {
      state.SkipWithError(woff.error().Message().c_str());
      return;
    }
    bytes = woff->size();
    benchmark::DoNotOptimize(woff->data());
  }
  state.counters["woff_bytes"] = double(bytes);
}
BENCHMARK(BM_Subset200)->Unit(benchmark::kMicrosecond);

void BM_HbSubset200(benchmark::State& state) {
  // The blob borrows the font bytes without copying them; they must outlive it, which the static
  // vector in Font ensures.
  hb_blob_t* blob =
      hb_blob_create(reinterpret_cast<const char*>(Font().data()), unsigned(Font().size()),
                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  size_t bytes = 0;
  for (auto _ : state) {
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    // The set belongs to the input and goes with it, so it has no destroy call of its own.
    hb_set_t* unicodes = hb_subset_input_unicode_set(input);
    for (char32_t c : Characters()) hb_set_add(unicodes, c);
    hb_face_t* subset = hb_subset_or_fail(face, input);
    // This returns a reference of its own, released below; data points into the blob and is valid
    // only until then.
    hb_blob_t* result = hb_face_reference_blob(subset);
    unsigned length = 0;
    const char* data = hb_blob_get_data(result, &length);
    std::vector<Bytef> compressed(compressBound(length));
    // Goes in as the buffer's capacity and comes out as the compressed size. compressBound covers
    // the worst case, so the output always fits.
    uLongf compressed_length = compressed.size();
    compress2(compressed.data(), &compressed_length, reinterpret_cast<const Bytef*>(data), length,
              Z_DEFAULT_COMPRESSION);
    bytes = compressed_length;
    benchmark::DoNotOptimize(compressed.data());
    hb_blob_destroy(result);
    hb_face_destroy(subset);
    hb_subset_input_destroy(input);
  }
  // A single zlib stream with no font container around it, so compare it with woff_bytes only
  // roughly.
  state.counters["zlib_bytes"] = double(bytes);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}
BENCHMARK(BM_HbSubset200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
