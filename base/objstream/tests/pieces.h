#pragma once
// Bytes handed to the walks that go on where their bytes ended (MsgSkip,
// ObjDecoder::TryDecode and TrySkipValue) in pieces ending at given cuts,
// for the object stream's tests and its walk fuzzer. Each piece lands in
// bytes of its own, so a walk that kept a pointer into the last ones reads
// freed memory (which the sanitizers see).
//
//   EXPECT_EQ(WalkInPieces(bytes, kObjMaxMessageBytes, 0, {3, 5}), "end 9");
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/objstream/objstream.h"

namespace base::objstream_testing {

// "end N" when the item ended after N bytes, the error's text, or
// "waiting" when the bytes ended first. Aborts when the walk breaks its
// own promises (a count that is not the bytes it took, a walk that goes on
// without taking all it was given).
inline std::string WalkInPieces(std::string_view bytes, size_t max_item_bytes, int depth,
                                std::vector<size_t> cuts) {
  cuts.push_back(bytes.size());
  MsgSkip walk(max_item_bytes, 0, depth);
  size_t at = 0;
  for (size_t cut : cuts) {
    std::vector<uint8_t> piece(bytes.begin() + at, bytes.begin() + cut);
    MsgCursor in{piece.data(), piece.data() + piece.size()};
    Result<bool> ended = walk.Walk(in);
    at += static_cast<size_t>(in.at - piece.data());
    if (walk.Walked() != at) std::abort();
    if (!ended.ok()) return ended.error().Message();
    if (*ended) return "end " + std::to_string(at);
    if (in.at != in.end) std::abort();
  }
  return "waiting";
}

// What MsgReader::Skip of the whole `bytes` says, as WalkInPieces does.
inline std::string SkipWhole(std::string_view bytes, size_t max_item_bytes, int depth) {
  MsgReader reader(bytes, max_item_bytes);
  Result<void> skipped = reader.Skip(depth);
  if (!skipped.ok()) {
    return Is(skipped.error(), ErrObjStreamTruncated) ? "waiting" : skipped.error().Message();
  }
  return "end " + std::to_string(bytes.size() - reader.Unread().size());
}

// A header of type H read and a body skipped from bytes that come in
// pieces: "end N" when the body ended after N bytes, an error's text, or
// "waiting".
template <typename H>
struct FrameRead {
  std::string answer = "waiting";
  H header;
  size_t walked = 0;  // the decoder's count of bytes walked
};

template <typename H>
FrameRead<H> ReadFrameInPieces(std::string_view bytes, size_t max_item_bytes,
                               std::vector<size_t> cuts) {
  cuts.push_back(bytes.size());
  FrameRead<H> read;
  std::string held;
  ObjDecoder decoder(std::string_view{}, max_item_bytes);
  bool header_read = false;
  for (size_t cut : cuts) {
    std::string grown = held;
    grown.append(bytes.substr(held.size(), cut - held.size()));
    held.swap(grown);
    decoder.Extend(held);
    if (!header_read) {
      Result<bool> header = decoder.TryDecode(read.header);
      if (!header.ok()) {
        read.answer = header.error().Message();
        break;
      }
      if (!*header) continue;
      header_read = true;
    }
    Result<bool> body = decoder.TrySkipValue();
    if (!body.ok() || *body) {
      read.answer = body.ok()
                        ? "end " + std::to_string(held.size() - decoder.Reader().Unread().size())
                        : body.error().Message();
      break;
    }
  }
  read.walked = decoder.WalkedBytes();
  return read;
}

}  // namespace base::objstream_testing
