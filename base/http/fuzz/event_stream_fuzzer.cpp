// Feeds bytes in pieces whose sizes come from the input through the
// server-sent-event reader; the events must not depend on the split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/outbound.h"

namespace {

std::vector<std::string> Read(std::string_view text, size_t piece) {
  base::http::EventStreamReader reader(1 << 12);
  std::vector<std::string> events;
  auto collect = [&](std::string_view data) {
    events.emplace_back(data);
    return true;
  };
  for (size_t at = 0; at < text.size(); at += piece) {
    auto fed = reader.Feed(text.substr(at, piece), collect);
    if (!fed.ok()) return {"<error>"};
  }
  reader.Finish(collect);
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t piece = 1 + data[0] % 61;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (Read(text, piece) != Read(text, text.size() + 1)) std::abort();
  return 0;
}
