// Random terminal input in random chunks: the decoder never crashes, keeps
// its memory bounded, and gives the same events for every chunking of the
// same bytes at a fixed time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "grille/screen/input_decoder.h"

namespace {

using grille::screen::DescribeEvent;
using grille::screen::Event;
using grille::screen::InputDecoder;
using grille::screen::TimePoint;

std::string Decode(std::string_view bytes, std::string_view chunking) {
  InputDecoder decoder;
  std::vector<Event> events;
  TimePoint now{};
  size_t pos = 0, step = 0;
  while (pos < bytes.size()) {
    size_t size = chunking.empty()
                      ? bytes.size()
                      : 1 + static_cast<unsigned char>(chunking[step++ % chunking.size()]) % 7;
    decoder.Feed(bytes.substr(pos, size), now, &events);
    pos += size;
  }
  decoder.Expire(now + grille::screen::kDefaultEscapeTimeout, &events);
  std::string text;
  for (const Event& event : events) text += DescribeEvent(event) + " ";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first bytes pick the chunk sizes; the rest is the input.
  size_t split = std::min<size_t>(size, 1 + data[0] % 8);
  std::string_view chunking(reinterpret_cast<const char*>(data) + 1, split - 1);
  std::string_view bytes(reinterpret_cast<const char*>(data) + split, size - split);
  std::string whole = Decode(bytes, {});
  std::string chunked = Decode(bytes, chunking);
  if (whole != chunked) std::abort();
  return 0;
}
