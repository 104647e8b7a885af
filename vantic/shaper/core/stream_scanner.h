#pragma once
// Cuts the items out of a streamed reply of the form {"items": [{...}, ...]}
// as its chunks arrive, so each item can be handed on once it is complete.
//
//   StreamScanner scanner;
//   for (chunk : chunks) for (std::string& item : TRY(scanner.Feed(chunk))) Use(item);
//
// Scanning is linear: every byte is looked at once, and the scan resumes
// where the last chunk stopped. Items are the top-level objects inside the
// array, found by counting braces (as FirstFullJsonElement does); every
// complete item of a chunk comes out of the same Feed. Until the array's
// start marker has come, nothing is scanned.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"

namespace vantic::shaper {

// An item grew past the scanner's limit.
inline const base::Error& ErrStreamItemTooLarge = base::Error::Sentinel("stream item too large");

// A model's single item is far below this; a reply that never closes its
// object must not make us buffer without end.
inline constexpr size_t kMaxStreamItemBytes = 4 << 20;

class StreamScanner {
 public:
  explicit StreamScanner(size_t max_item_bytes = kMaxStreamItemBytes)
      : max_item_bytes_(max_item_bytes) {}

  // Adds a chunk and returns the items it completed, in order. Fails once an
  // unfinished item holds more than the limit; the scanner is then spent.
  base::Result<std::vector<std::string>> Feed(std::string_view chunk);
  // Bytes held for the item in progress (or the text before the marker).
  size_t Buffered() const { return buffer_.size(); }
  // Whether the item array's start marker has come.
  bool Started() const { return started_; }

 private:
  size_t max_item_bytes_;
  std::string buffer_;    // unconsumed text: before the marker, or the item in progress
  size_t scanned_ = 0;    // bytes of buffer_ already looked at
  int depth_ = 0;         // brace depth at scanned_
  bool started_ = false;  // the array's start marker has come
};

}  // namespace vantic::shaper
