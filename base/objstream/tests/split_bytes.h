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

// The reference the walk is checked against: one item skipped by the
// reader's typed reads, recursing once per level (an extension, which has
// no typed read, by its length as the reader takes bytes), answering as
// SkipWhole does.
namespace pieces_detail {
inline Result<void> Take(MsgReader& reader, uint64_t count) {
  if (count > reader.BudgetLeft()) {
    return ObjStreamError(Sprintf("item larger than %d bytes", reader.MaxItemBytes()));
  }
  if (count > reader.Buffered()) {
    return ObjStreamError(ErrObjStreamTruncated, "unexpected end of stream");
  }
  reader.Drop(static_cast<size_t>(count));
  return Ok();
}

inline Result<uint64_t> TakeLength(MsgReader& reader, size_t bytes) {
  TRY(Take(reader, bytes));
  const auto* at = reinterpret_cast<const uint8_t*>(reader.Unread().data()) - bytes;
  return MsgCursor::BigEndian(at, bytes);
}

inline Result<void> SkipByReads(MsgReader& reader, int depth) {
  if (depth > kObjMaxDepth) return ObjStreamError("nesting too deep");
  switch (TRY(reader.Peek())) {
    case MsgType::kNil:
      TRY(reader.TryNil());
      return Ok();
    case MsgType::kBool:
      TRY(reader.ReadBool());
      return Ok();
    case MsgType::kInt:  // any integer form, read as a number
    case MsgType::kFloat:
      TRY(reader.ReadDouble());
      return Ok();
    case MsgType::kStr:
    case MsgType::kBin:
      TRY(reader.ReadStr());
      return Ok();
    case MsgType::kArray: {
      uint32_t count = TRY(reader.ReadArrayHeader());
      for (uint32_t i = 0; i < count; ++i) TRY(SkipByReads(reader, depth + 1));
      return Ok();
    }
    case MsgType::kMap: {
      uint32_t count = TRY(reader.ReadMapHeader());
      for (uint64_t i = 0; i < uint64_t{count} * 2; ++i) TRY(SkipByReads(reader, depth + 1));
      return Ok();
    }
    case MsgType::kExt:
      break;
  }
  uint8_t byte = static_cast<uint8_t>(reader.Unread()[0]);
  TRY(Take(reader, 1));
  uint64_t size;
  if (byte >= 0xd4 && byte <= 0xd8) {
    size = uint64_t{1} << (byte - 0xd4);
  } else {
    size = TRY(TakeLength(reader, byte == 0xc7 ? 1 : byte == 0xc8 ? 2 : 4));
  }
  // The type byte and the data, checked against the budget before taken.
  if (size + 1 > reader.BudgetLeft()) {
    return ObjStreamError(
        Sprintf("length %d exceeds the %d bytes left", size + 1, reader.BudgetLeft()));
  }
  return Take(reader, size + 1);
}
}  // namespace pieces_detail

inline std::string SkipByReads(std::string_view bytes, size_t max_item_bytes, int depth) {
  MsgReader reader(bytes, max_item_bytes);
  Result<void> skipped = pieces_detail::SkipByReads(reader, depth);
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
