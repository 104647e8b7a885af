// Feeds a reply in pieces whose sizes come from the input through the stream
// scanner, and every item it finds through union decoding. Checks that the
// items are the same whatever the split, and that nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vantic/shaper/core/stream_scanner.h"
#include "vantic/shaper/core/union.h"

namespace {

struct Search {
  std::string type;
  std::string query;
  LARIMO_RECORD(Search, "fuzz.Search", LARIMO_FIELD(type, R"(json:"type")"),
                LARIMO_FIELD(query, R"(json:"query")"))
};
struct Answer {
  std::string type;
  std::vector<int64_t> numbers;
  LARIMO_RECORD(Answer, "fuzz.Answer", LARIMO_FIELD(type, R"(json:"type")"),
                LARIMO_FIELD(numbers, R"(json:"numbers")"))
};

std::vector<std::string> Scan(std::string_view text, size_t piece) {
  vantic::shaper::StreamScanner scanner(1 << 16);
  std::vector<std::string> items;
  for (size_t at = 0; at < text.size(); at += piece) {
    auto found = scanner.Feed(text.substr(at, piece));
    if (!found.ok()) return items;
    for (std::string& item : *found) items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t piece = 1 + data[0] % 97;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> whole = Scan(text, text.size() + 1);
  std::vector<std::string> split = Scan(text, piece);
  if (whole.size() < (1 << 16) && split != whole && text.size() < (1 << 16)) std::abort();
  static auto schema = MUST((vantic::shaper::UnionSchema<Search, Answer>::New("type")));
  for (const std::string& item : split) (void)schema.Unmarshal(item);
  (void)schema.Unmarshal(text);
  return 0;
}
