/*
 * Packs a text behind its length word into arena memory and hands back a one-pointer handle; short
 * texts share a block, long ones take a chunk of their own.
 */
#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena_text.h"

#include <cstring>
#include <ostream>

#include "vela/velalayouts/velaostrellayout/internal/layoutgraph/arena_chunks.h"

namespace vela::layoutgraph {

void PrintTo(const ArenaText& text, std::ostream* out) {
  if (text) {
    *out << '"' << *text << '"';
  } else {
    *out << "(none)";
  }
}

ArenaText TextStore::New(std::string_view text) {
  constexpr size_t kAlign = alignof(size_t);
  // Rounded up so the next length word stays aligned: with an 8-byte size_t, 5 characters need 13
  // bytes and take 16.
  size_t bytes = (sizeof(size_t) + text.size() + kAlign - 1) & ~(kAlign - 1);
  std::byte* place;
  if (bytes > kBlockBytes / 4) {
    place = static_cast<std::byte*>(memory_.Take(bytes));
  } else {
    if (static_cast<size_t>(end_ - next_) < bytes) {
      next_ = static_cast<std::byte*>(memory_.Take(kBlockBytes));
      end_ = next_ + kBlockBytes;
    }
    place = next_;
    next_ += bytes;
  }
  size_t* stored = reinterpret_cast<size_t*>(place);
  *stored = text.size();
  if (!text.empty()) std::memcpy(stored + 1, text.data(), text.size());
  return ArenaText(stored);
}

}  // namespace vela::layoutgraph
