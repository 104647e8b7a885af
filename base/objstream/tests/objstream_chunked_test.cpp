// Values that go out and come in in chunks: streamed to a sink, read from
// sources that hand out few bytes at a time, and the buffered writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/objstream/objstream.h"
#include "base/objstream/tests/hex.h"
#include "base/objstream/tests/objstream_records.h"
#include "base/objstream/tests/split_bytes.h"

namespace base {
namespace objstream_test {

using objstream_testing::Hex;

// Collects what an encoder streams; can be told to refuse after some bytes.
class PieceSink final : public ByteSink {
 public:
  explicit PieceSink(size_t refuse_after = std::string::npos) : refuse_after_(refuse_after) {}
  Result<void> Write(std::string_view bytes) override {
    if (bytes.size() > refuse_after_ - std::min(refuse_after_, out.size())) {
      return Errorf("disk full");
    }
    out.append(bytes);
    ++pieces;
    return Ok();
  }
  std::string out;
  int pieces = 0;

 private:
  size_t refuse_after_;
};

struct Holder {
  std::vector<Outer> items;
  LARIMO_RECORD(Holder, "objtest.Holder", LARIMO_FIELD(items, R"(obj:"Items")"))
};

// Streaming sends the bytes Encode makes, descriptions first, also for
// record types met only deep in the value or inside an any value, and in
// pieces when the value is large.
TEST(ObjStream, StreamedBytesAreTheEncodedBytes) {
  RegisterPoint();
  Holder value;
  for (int i = 0; i < 200; ++i) value.items.push_back(Outer{.seq = static_cast<uint64_t>(i)});
  value.items[150].inner = Inner{true, {"late"}};
  value.items[170].args["p"] = Point{1, 2};
  value.items[190].by_name["x"] = Inner{false, {"y"}};

  ObjEncoder buffered;
  std::string first = EncodeOne(buffered, value);
  std::string second = EncodeOne(buffered, value);  // no descriptions again
  ObjEncoder streaming;
  for (const std::string* want : {&first, &second}) {
    PieceSink sink;
    ASSERT_TRUE(streaming.EncodeTo(value, sink, 256).ok());
    EXPECT_EQ(sink.out, *want);
    EXPECT_GT(sink.pieces, 4);
  }
}

// A value that cannot be written, or a sink that refuses, fails the stream;
// the encoder forgets the types it sent and describes them again.
TEST(ObjStream, AFailedStreamForgetsItsTypes) {
  Holder bad;
  bad.items.resize(50);
  bad.items[40].args["bad"] = Unregistered{1};
  Holder good;
  good.items.resize(50);
  good.items[10].inner = Inner{true, {}};
  struct Case {
    const char* name;
    const Holder* value;
    size_t refuse_after;
  };
  const Case cases[] = {
      {"unregistered any type", &bad, std::string::npos},
      {"sink refuses the first piece", &good, 0},
      {"sink refuses a later piece", &good, 300},
  };
  for (const Case& c : cases) {
    ObjEncoder encoder;
    PieceSink refusing(c.refuse_after);
    Result<void> result = encoder.EncodeTo(*c.value, refusing, 128);
    ASSERT_FALSE(result.ok()) << c.name;
    PieceSink sink;
    ASSERT_TRUE(encoder.EncodeTo(good, sink).ok()) << c.name;
    ObjDecoder decoder(std::string_view{sink.out});
    Holder got;
    ASSERT_TRUE(decoder.Decode(got).ok()) << c.name;
    EXPECT_EQ(got.items[10].inner, good.items[10].inner) << c.name;
  }
}

// A buffered writer writes the bytes a plain one does, holds them exactly
// once flushed or gone, and keeps what its string held before.
TEST(ObjStream, BufferedWriterWritesThePlainBytes) {
  std::vector<uint64_t> unsigned_run;
  std::vector<int64_t> signed_run;
  for (int i = 0; i < 1500; ++i) {
    unsigned_run.push_back(uint64_t{1} << (i % 64));
    signed_run.push_back(-(int64_t{1} << (i % 63)));
  }
  auto write = [&](MsgWriter& w) {
    w.ArrayHeader(7);
    w.Uint(300);
    w.Int(-5000);
    w.Str(std::string(70000, 's'));
    w.Bin("bin");
    w.Double(2.5);
    w.MapHeader(70000);
    w.Uints(unsigned_run.data(), unsigned_run.size());
    w.Ints(signed_run.data(), signed_run.size());
    w.Nil();
    w.Bool(true);
  };
  std::string plain = "head";
  {
    MsgWriter w(plain);
    write(w);
  }
  std::string buffered = "head";
  MsgWriter w(buffered, MsgWriter::Buffered{});
  write(w);
  EXPECT_EQ(w.Size(), plain.size());
  EXPECT_EQ(w.Bytes(), plain);
  w.Flush();
  EXPECT_EQ(buffered, plain);
  w.Truncate(4);
  w.Uint(1);
  w.Flush();
  EXPECT_EQ(buffered, "head\x01");
}

TEST(ObjStream, MessageLimitIsEnforced) {
  ObjEncoder encoder;
  Inner value{false, {std::string(1000, 'x')}};
  std::string bytes = EncodeOne(encoder, value);
  SpanSource source(bytes);
  ObjDecoder decoder(source, 512);
  Inner got;
  Result<void> result = decoder.Decode(got);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(Is(result.error(), ErrObjStream));
}

// A source that hands out a few bytes and then blocks no one: it ends. It
// remembers the largest read it was asked for, which is what the reader
// allocated for it.
class ShortSource final : public ByteSource {
 public:
  explicit ShortSource(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<size_t> Read(char* data, size_t size) override {
    largest = std::max(largest, size);
    size_t count = std::min(size, bytes_.size() - offset_);
    std::copy_n(bytes_.data() + offset_, count, data);
    offset_ += count;
    return count;
  }
  size_t largest = 0;

 private:
  std::string bytes_;
  size_t offset_ = 0;
};

TEST(ObjStream, DeclaredLengthsGrowTheBufferOnlyAsBytesArrive) {
  struct Case {
    std::string_view name;
    std::string bytes;
  };
  for (const Case& c : std::initializer_list<Case>{
           // A value item whose text declares 15 MiB.
           {"text", Hex("9201db00f00000") + "ab"},
           // A description whose record name declares 15 MiB.
           {"type name", Hex("940001db00f00000") + "ab"},
           {"binary", Hex("9201c600f00000") + "ab"},
       }) {
    SCOPED_TRACE(std::string(c.name));
    ShortSource source(c.bytes);
    ObjDecoder decoder(source);
    std::string got;
    Result<void> result = decoder.Decode(got);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(Is(result.error(), ErrObjStreamTruncated)) << result.error().Message();
    EXPECT_LE(source.largest, size_t{64} << 10);
  }
}

// A source that hands out at most `piece` bytes a read.
class PieceSource final : public ByteSource {
 public:
  PieceSource(std::string_view bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  Result<size_t> Read(char* data, size_t size) override {
    size_t count = std::min({size, piece_, bytes_.size()});
    std::copy_n(bytes_.data(), count, data);
    bytes_.remove_prefix(count);
    return count;
  }

 private:
  std::string_view bytes_;  // the test keeps them alive
  size_t piece_;
};

// The reader keeps its room between items: what a large item left in it
// is never read again, whether the next read brings less or nothing.
TEST(ObjStream, ItemsOfMixedSizesReadInPiecesEndWhereTheStreamEnds) {
  ObjEncoder encoder;
  std::vector<std::string> texts;
  std::string bytes;
  for (size_t size : {3, 200 << 10, 5, 40 << 10, 2, 70 << 10}) {
    // Each text its own letters, so a stale byte reads as a wrong one.
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i + texts.size()) % 26);
    MUST(encoder.Encode(text, bytes));
    texts.push_back(std::move(text));
  }
  for (size_t piece :
       {size_t{7}, size_t{4096}, size_t{(16 << 10) + 3}, size_t{70000}, bytes.size()}) {
    SCOPED_TRACE(piece);
    PieceSource source(bytes, piece);
    ObjDecoder decoder(source);
    for (const std::string& want : texts) {
      std::string got;
      MUST(decoder.Decode(got));
      EXPECT_EQ(got, want);
    }
    std::string after;
    Result<void> end = decoder.Decode(after);
    ASSERT_FALSE(end.ok());
    EXPECT_TRUE(Is(end.error(), ErrObjStreamEnd)) << end.error().Message();
  }
}

TEST(ObjStream, ALargeValueStillArrivesInPieces) {
  ObjEncoder encoder;
  Inner value{true, {std::string(3 << 20, 'x'), "y"}};
  ShortSource source(EncodeOne(encoder, value));
  ObjDecoder decoder(source);
  Inner got;
  MUST(decoder.Decode(got));
  EXPECT_EQ(got, value);
}

// What a decoder makes of a header (an Outer) and a body of any kind read
// from the whole `bytes`: the header's seq and where the body ended, an
// error, or "waiting" when the bytes end first.
std::string ReadFrameWhole(std::string_view bytes) {
  ObjDecoder decoder(bytes);
  Outer header;
  Result<void> read = decoder.Decode(header);
  if (read.ok()) read = decoder.SkipValue();
  if (!read.ok()) {
    bool short_read = Is(read.error(), ErrObjStreamTruncated) || Is(read.error(), ErrObjStreamEnd);
    return short_read ? "waiting" : read.error().Message();
  }
  return Sprintf("seq %d, end %d", header.seq, bytes.size() - decoder.Reader().Unread().size());
}

// The same through TryDecode and TrySkipValue, the bytes coming in pieces
// that end at `cuts`.
std::string ReadFrameInPieces(std::string_view bytes, std::vector<size_t> cuts,
                              size_t* walked = nullptr) {
  auto read = objstream_testing::ReadFrameInPieces<Outer>(bytes, kObjMaxMessageBytes, cuts);
  if (walked != nullptr) *walked = read.walked;
  if (read.answer.rfind("end ", 0) != 0) return read.answer;
  return Sprintf("seq %d, %s", read.header.seq, read.answer);
}

// Reading a header and skipping a body as their bytes come gives the
// answers of reading them whole, wherever the bytes are split: values,
// the descriptions before them, and bad or truncated items alike.
TEST(ObjStream, AFrameReadInPiecesReadsAsAWholeOne) {
  ObjEncoder encoder;
  std::string header;
  MUST(encoder.Encode(Outer{.seq = 5,
                            .method = "Get",
                            .by_name = {{"k", Inner{true, {"a", "b"}}}},
                            .nested = {{1, 2}, {}, {300}}},
                      header));
  // The body brings a description of its own, after the header's.
  std::string frame = header;
  MUST(encoder.Encode(Inner{false, {"x", std::string(40, 'y')}}, frame));
  std::string end_of_frame = Sprintf("seq 5, end %d", frame.size());
  std::string too_deep = Hex("9201") + std::string(65, '\x91') + Hex("01");
  struct Case {
    std::string_view name;
    std::string bytes;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"header and body", frame, end_of_frame},
           {"bytes after the frame", frame + Hex("92010792"), end_of_frame},
           {"a body of an extension", header + Hex("9201d40102"),
            Sprintf("seq 5, end %d", header.size() + 5)},
           {"a body of nested lists and maps",
            header + Hex("920193019280"
                         "81a16b90c0"),
            Sprintf("seq 5, end %d", header.size() + 11)},
           {"a body cut short", frame.substr(0, frame.size() - 3), "waiting"},
           {"a header cut short", header.substr(0, header.size() / 2), "waiting"},
           {"nothing", "", "waiting"},
           {"a description out of order", header + Hex("940009a17890") + Hex("920101"),
            "objstream: type id 9 out of order"},
           {"an item of another kind", header + Hex("920201"),
            "objstream: unknown item kind 2 of 2 elements"},
           {"an empty item", header + Hex("90"), "objstream: empty item"},
           {"a reserved byte in the body", header + Hex("92019201c1"),
            "objstream: reserved byte 0xc1"},
           {"a body too deep", header + too_deep, "objstream: nesting too deep"},
           {"a header of a type never described", Hex("9201820009") + Hex("0101"),
            "objstream: unknown type id 9"},
       }) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(ReadFrameWhole(c.bytes), c.want);
    EXPECT_EQ(ReadFrameInPieces(c.bytes, {}), c.want);
    for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      SCOPED_TRACE(cut);
      EXPECT_EQ(ReadFrameInPieces(c.bytes, {cut}), c.want);
    }
    std::vector<size_t> every_byte;
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) every_byte.push_back(cut);
    EXPECT_EQ(ReadFrameInPieces(c.bytes, every_byte), c.want);
  }
}

// However small the pieces, a large body is walked once: the walk's count
// of bytes stays within the frame's size rather than growing with the
// pieces.
TEST(ObjStream, ALargeBodyInSmallPiecesIsWalkedOnce) {
  ObjEncoder encoder;
  std::string frame;
  MUST(encoder.Encode(Outer{.seq = 9}, frame));
  std::vector<uint64_t> numbers(300000, 7);
  numbers.back() = 1u << 20;
  MUST(encoder.Encode(numbers, frame));
  std::vector<size_t> cuts;
  for (size_t cut = 1000; cut < frame.size(); cut += 1000) cuts.push_back(cut);
  size_t walked = 0;
  EXPECT_EQ(ReadFrameInPieces(frame, cuts, &walked), Sprintf("seq 9, end %d", frame.size()));
  EXPECT_GT(walked, numbers.size());
  EXPECT_LE(walked, frame.size());
}

}  // namespace objstream_test
}  // namespace base
