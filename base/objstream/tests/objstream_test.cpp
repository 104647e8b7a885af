#include "base/objstream/objstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "base/objstream/tests/hex.h"
#include "base/objstream/visited_list.h"
#include "base/signal/signal.h"
#include "base/testing/run_program.h"

namespace base {
namespace objstream_test {

struct Inner {
  bool flag = false;
  std::vector<std::string> names;
  LARIMO_RECORD(Inner, "objtest.Inner", LARIMO_FIELD(flag, R"(obj:"Flag")"),
                LARIMO_FIELD(names, R"(obj:"Names")"))
  bool operator==(const Inner&) const = default;
};

struct Outer {
  uint64_t seq = 0;
  std::string method;
  int32_t delta = 0;
  uint16_t small = 0;
  double ratio = 0;
  std::optional<Inner> inner;
  std::map<std::string, Inner> by_name;
  std::map<std::string, Any> args;
  std::vector<std::vector<uint16_t>> nested;
  Error err;
  std::chrono::nanoseconds wait{0};
  std::string local_only;
  LARIMO_RECORD(Outer, "objtest.Outer", LARIMO_FIELD(seq, R"(obj:"Seq")"),
                LARIMO_FIELD(method, R"(obj:"Method")"), LARIMO_FIELD(delta, R"(obj:"Delta")"),
                LARIMO_FIELD(small, R"(obj:"Small")"), LARIMO_FIELD(ratio, R"(obj:"Ratio")"),
                LARIMO_FIELD(inner, R"(obj:"Inner")"), LARIMO_FIELD(by_name, R"(obj:"ByName")"),
                LARIMO_FIELD(args, R"(obj:"Args")"), LARIMO_FIELD(nested, R"(obj:"Nested")"),
                LARIMO_FIELD(err, R"(obj:"Err")"), LARIMO_FIELD(wait, R"(obj:"Wait")"),
                LARIMO_FIELD(local_only, R"(obj:"-")"))
};

// An older reader: knows only some fields of Outer, under the same names.
struct OuterOld {
  uint64_t seq = 0;
  std::optional<Inner> inner;
  LARIMO_RECORD(OuterOld, "objtest.Outer", LARIMO_FIELD(seq, R"(obj:"Seq")"),
                LARIMO_FIELD(inner, R"(obj:"Inner")"))
};

struct Point {
  int64_t x = 0;
  int64_t y = 0;
  LARIMO_RECORD(Point, "objtest.Point", LARIMO_FIELD(x, R"(obj:"X")"),
                LARIMO_FIELD(y, R"(obj:"Y")"))
  bool operator==(const Point&) const = default;
};

struct Unregistered {
  int64_t v = 0;
  bool operator==(const Unregistered&) const = default;
  LARIMO_RECORD(Unregistered, "objtest.Unregistered", LARIMO_FIELD(v))
};

void RegisterPoint() { ASSERT_TRUE(RegisterObjType<Point>("objtest.Point").ok()); }

template <typename T>
std::string EncodeOne(ObjEncoder& encoder, const T& value) {
  std::string out;
  Result<void> result = encoder.Encode(value, out);
  EXPECT_TRUE(result.ok()) << result.error().Message();
  return out;
}

TEST(ObjStream, RecordRoundTripsWithEveryKind) {
  RegisterPoint();
  Outer value;
  value.seq = 1ull << 40;
  value.method = "Hello";
  value.delta = -70000;
  value.small = 65535;
  value.ratio = 0.25;
  value.inner = Inner{true, {"a", "b"}};
  value.by_name["x"] = Inner{false, {"c"}};
  value.args["point"] = Point{3, -4};
  value.args["text"] = std::string("t");
  value.args["count"] = int64_t{7};
  value.nested = {{1, 2}, {}, {65535}};
  value.err = Error::New("boom");
  value.wait = std::chrono::milliseconds(250);
  value.local_only = "never sent";

  ObjEncoder encoder;
  std::string bytes = EncodeOne(encoder, value);
  SpanSource source(bytes);
  ObjDecoder decoder(source);
  Outer got;
  ASSERT_TRUE(decoder.Decode(got).ok());
  EXPECT_EQ(got.seq, value.seq);
  EXPECT_EQ(got.method, "Hello");
  EXPECT_EQ(got.delta, -70000);
  EXPECT_EQ(got.small, 65535);
  EXPECT_EQ(got.ratio, 0.25);
  EXPECT_EQ(got.inner, value.inner);
  EXPECT_EQ(got.by_name, value.by_name);
  EXPECT_EQ(got.args, value.args);
  EXPECT_EQ(got.nested, value.nested);
  EXPECT_EQ(got.err.Message(), "boom");
  EXPECT_EQ(got.wait, value.wait);
  EXPECT_EQ(got.local_only, "");
  EXPECT_EQ(decoder.Decode(got).error().Message(), ErrObjStreamEnd.Message());
}

TEST(ObjStream, DescriptionsGoOutOncePerDirection) {
  ObjEncoder encoder;
  Inner value{true, {"x"}};
  std::string first = EncodeOne(encoder, value);
  std::string second = EncodeOne(encoder, value);
  EXPECT_GT(first.size(), second.size());
  EXPECT_EQ(first.substr(first.size() - second.size()), second);

  std::string both = first + second;
  SpanSource source(both);
  ObjDecoder decoder(source);
  Inner a, b;
  Result<void> first_result = decoder.Decode(a);
  ASSERT_TRUE(first_result.ok()) << first_result.error().Message();
  ASSERT_TRUE(decoder.Decode(b).ok());
  EXPECT_EQ(a, value);
  EXPECT_EQ(b, value);
}

TEST(ObjStream, ZeroValuesAreLeftOutAndReadBackAsZero) {
  ObjEncoder encoder;
  std::string empty = EncodeOne(encoder, Outer{});
  std::string with_list = EncodeOne(encoder, Outer{.nested = {}});
  std::string with_seq = EncodeOne(encoder, Outer{.seq = 5});
  // The value item of an all-zero record: [1, {0: id}].
  EXPECT_EQ(with_list.size(), 5u);
  EXPECT_EQ(with_seq.size(), 7u);
  SpanSource source(empty);
  ObjDecoder decoder(source);
  Outer got;
  got.seq = 9;
  ASSERT_TRUE(decoder.Decode(got).ok());
  EXPECT_EQ(got.seq, 0u);
  EXPECT_FALSE(got.inner.has_value());
}

TEST(ObjStream, ReaderSkipsFieldsItDoesNotKnow) {
  ObjEncoder encoder;
  Outer value{.seq = 3, .method = "extra", .inner = Inner{true, {"n"}}};
  value.by_name["k"] = Inner{};
  std::string bytes = EncodeOne(encoder, value);
  SpanSource source(bytes);
  ObjDecoder decoder(source);
  OuterOld got;
  ASSERT_TRUE(decoder.Decode(got).ok());
  EXPECT_EQ(got.seq, 3u);
  EXPECT_EQ(got.inner, value.inner);
}

TEST(ObjStream, SkipValueDropsOneValue) {
  ObjEncoder encoder;
  std::string bytes = EncodeOne(encoder, Outer{.seq = 1});
  bytes += EncodeOne(encoder, Inner{true, {}});
  SpanSource source(bytes);
  ObjDecoder decoder(source);
  ASSERT_TRUE(decoder.SkipValue().ok());
  Inner got;
  ASSERT_TRUE(decoder.Decode(got).ok());
  EXPECT_TRUE(got.flag);
}

TEST(ObjStream, UnregisteredAnyTypeFailsAndWritesNothing) {
  ObjEncoder encoder;
  Outer value;
  value.args["bad"] = Unregistered{1};
  std::string out = "kept";
  Result<void> result = encoder.Encode(value, out);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(out, "kept");
  EXPECT_TRUE(Is(result.error(), ErrObjStream));
  // The encoder still works, and sends the description it rolled back.
  std::string next = EncodeOne(encoder, Outer{.seq = 2});
  SpanSource source(next);
  ObjDecoder decoder(source);
  Outer got;
  ASSERT_TRUE(decoder.Decode(got).ok());
  EXPECT_EQ(got.seq, 2u);
}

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

using objstream_testing::Hex;

struct BadCase {
  const char* name;
  std::string bytes;
};

TEST(ObjStream, BadInputGetsAPrefixedError) {
  // A valid description of objtest.Inner: [0, 1, "objtest.Inner", ["Flag", "bool"]].
  std::string description = Hex("94") + Hex("00") + Hex("01") + Hex("ad") + "objtest.Inner" +
                            Hex("92") + Hex("a4") + "Flag" + Hex("a4") + "bool";
  std::vector<BadCase> cases = {
      {"truncated item", Hex("92")},
      {"unknown item kind", Hex("9207c0")},
      {"empty item", Hex("90")},
      {"string longer than the input", Hex("9201db7fffffff") + "abc"},
      {"array count beyond the input", Hex("9201ddffffffff")},
      {"map count beyond the input", Hex("9201dfffffffff")},
      {"record without type id", Hex("920180")},
      {"unknown type id", Hex("9201810009")},
      {"out of order type id", Hex("94") + Hex("0002") + Hex("a178") + Hex("90")},
      {"field number outside the type", description + Hex("9201820001") + Hex("05c3")},
      {"wrong kind on the wire", description + Hex("9201820001") + Hex("01a1") + "x"},
      {"reserved byte", Hex("9201c1")},
      {"nesting too deep", Hex("9201") + std::string(100, '\x91') + Hex("c0")},
  };
  for (const BadCase& bad : cases) {
    // From a source and in place over the bytes: the same refusal.
    SpanSource source(bad.bytes);
    ObjDecoder from_source(source);
    ObjDecoder in_place(std::string_view{bad.bytes});
    for (ObjDecoder* decoder : {&from_source, &in_place}) {
      Inner got;
      Result<void> result = decoder->Decode(got);
      ASSERT_FALSE(result.ok()) << bad.name;
      EXPECT_EQ(result.error().Message().rfind(kObjStreamErrorPrefix, 0), 0u)
          << bad.name << ": " << result.error().Message();
    }
  }
}

struct Numbers {
  std::vector<uint64_t> unsigned_numbers;
  std::vector<int64_t> signed_numbers;
  std::vector<Point> points;
  LARIMO_RECORD(Numbers, "objtest.Numbers", LARIMO_FIELD(unsigned_numbers, R"(obj:"U")"),
                LARIMO_FIELD(signed_numbers, R"(obj:"S")"), LARIMO_FIELD(points, R"(obj:"P")"))
  bool operator==(const Numbers&) const = default;
};

// Numbers under the other kinds: "int" and "uint" read into each other
// within range only.
struct NumbersSwapped {
  std::vector<int64_t> unsigned_numbers;
  std::vector<uint64_t> signed_numbers;
  LARIMO_RECORD(NumbersSwapped, "objtest.Numbers", LARIMO_FIELD(unsigned_numbers, R"(obj:"U")"),
                LARIMO_FIELD(signed_numbers, R"(obj:"S")"))
};

// Number lists and record lists have their own fast paths: every integer
// form reads back, from a source and in place, and what does not fit the
// element type is refused.
TEST(ObjStream, NumberListsReadEveryIntegerForm) {
  Numbers value;
  value.unsigned_numbers = {0,     127,         128,        255,   256, 65535,
                            65536, 0xffffffffu, 1ull << 32, ~0ull, 1,   0};
  value.signed_numbers = {0,   127, 128,  65536, 1ll << 40, INT64_MAX, -1,
                          -32, -33, -128, -129,  -40000,    INT64_MIN, 5};
  value.points = {{1, -2}, {0, 0}, {-300, 1ll << 35}};
  std::string bytes = EncodeOne(*std::make_unique<ObjEncoder>(), value);
  SpanSource source(bytes);
  ObjDecoder from_source(source);
  ObjDecoder in_place(std::string_view{bytes});
  for (ObjDecoder* decoder : {&from_source, &in_place}) {
    Numbers got;
    ASSERT_TRUE(decoder->Decode(got).ok());
    EXPECT_EQ(got, value);
    EXPECT_EQ(decoder->Decode(got).error().Message(), ErrObjStreamEnd.Message());
  }

  struct Misfit {
    const char* name;
    std::vector<uint64_t> unsigned_numbers;
    std::vector<int64_t> signed_numbers;
  };
  const Misfit misfits[] = {
      {"negative into unsigned", {}, {3, -1}},
      {"above the signed range", {1ull << 63}, {}},
  };
  for (const Misfit& misfit : misfits) {
    NumbersSwapped wide;
    wide.unsigned_numbers.assign(misfit.signed_numbers.begin(), misfit.signed_numbers.end());
    wide.signed_numbers.assign(misfit.unsigned_numbers.begin(), misfit.unsigned_numbers.end());
    std::string wire = EncodeOne(*std::make_unique<ObjEncoder>(), wide);
    ObjDecoder decoder(std::string_view{wire});
    Numbers got;
    Result<void> result = decoder.Decode(got);
    ASSERT_FALSE(result.ok()) << misfit.name;
    EXPECT_EQ(result.error().Message().rfind(kObjStreamErrorPrefix, 0), 0u) << misfit.name;
  }
}

// The same numbers kept in small lists, in place or past it.
struct SmallNumbers {
  SmallList<uint64_t, 2> unsigned_numbers;
  SmallList<int64_t, 2> signed_numbers;
  std::vector<Point> points;
  LARIMO_RECORD(SmallNumbers, "objtest.Numbers", LARIMO_FIELD(unsigned_numbers, R"(obj:"U")"),
                LARIMO_FIELD(signed_numbers, R"(obj:"S")"), LARIMO_FIELD(points, R"(obj:"P")"))
};

TEST(ObjStream, SmallListsTravelAsLists) {
  for (size_t count : {0u, 1u, 2u, 3u, 40u}) {
    SCOPED_TRACE(count);
    Numbers value;
    SmallNumbers small;
    for (size_t i = 0; i < count; ++i) {
      value.unsigned_numbers.push_back(uint64_t{1} << (i % 64));
      value.signed_numbers.push_back(-static_cast<int64_t>(i * 1000));
    }
    small.unsigned_numbers.assign(value.unsigned_numbers.begin(), value.unsigned_numbers.end());
    small.signed_numbers.assign(value.signed_numbers.begin(), value.signed_numbers.end());
    std::string bytes = EncodeOne(*std::make_unique<ObjEncoder>(), value);
    EXPECT_EQ(EncodeOne(*std::make_unique<ObjEncoder>(), small), bytes);
    ObjDecoder decoder(std::string_view{bytes});
    SmallNumbers got;
    got.signed_numbers = {7, 7, 7};  // read over
    ASSERT_TRUE(decoder.Decode(got).ok());
    EXPECT_TRUE(got.unsigned_numbers == value.unsigned_numbers);
    EXPECT_TRUE(got.signed_numbers == value.signed_numbers);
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

// Reading in place never reads past the caller's bytes: every cut of a
// valid stream is a clean error (truncated), never a value or a crash.
TEST(ObjStream, InPlaceReaderRefusesEveryCut) {
  Numbers value;
  value.unsigned_numbers = {1, 300, 70000, 1ull << 40};
  value.signed_numbers = {-5, 200};
  value.points = {{7, -7}};
  std::string bytes = EncodeOne(*std::make_unique<ObjEncoder>(), value);
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    // A copy of exactly the cut, so that a sanitizer sees any read past it.
    std::unique_ptr<char[]> part(new char[cut]);
    std::memcpy(part.get(), bytes.data(), cut);
    ObjDecoder decoder(std::string_view(part.get(), cut));
    Numbers got;
    Result<void> result = decoder.Decode(got);
    ASSERT_FALSE(result.ok()) << "cut at " << cut;
    // A cut between two items is a clean end of the stream.
    EXPECT_TRUE(Is(result.error(), ErrObjStreamTruncated) || Is(result.error(), ErrObjStreamEnd))
        << result.error().Message();
  }
}

TEST(ObjStream, IncompatibleFieldKindIsRefused) {
  // Describes objtest.Inner with Flag as a string.
  std::string bytes = Hex("940001ad") + "objtest.Inner" + Hex("92a4") + "Flag" + Hex("a6") +
                      "string" +
                      Hex("92018200010"
                          "1a1") +
                      "x";
  SpanSource source(bytes);
  ObjDecoder decoder(source);
  Inner got;
  Result<void> result = decoder.Decode(got);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().Message().find("Flag"), std::string::npos);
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

struct Lists {
  std::vector<std::string> texts;
  std::vector<int64_t> positions;
  std::vector<std::vector<uint16_t>> nested;
  std::map<std::string, std::string> names;
  std::vector<Any> anys;
  LARIMO_RECORD(Lists, "objtest.Lists", LARIMO_FIELD(texts, R"(obj:"Texts")"),
                LARIMO_FIELD(positions, R"(obj:"Positions")"),
                LARIMO_FIELD(nested, R"(obj:"Nested")"), LARIMO_FIELD(names, R"(obj:"Names")"),
                LARIMO_FIELD(anys, R"(obj:"Anys")"))
};

// What a value decodes to counts against a budget as it is made: one wire
// byte of an empty text or a small number is 32 or 8 bytes decoded.
TEST(ObjStream, DecodedSizeIsBoundedByItsBudget) {
  constexpr size_t kBudget = 64 << 10;
  auto many_texts = [](size_t count) { return std::vector<std::string>(count); };
  struct Case {
    std::string_view name;
    Lists value;
    bool fits;
  };
  std::map<std::string, std::string> names;
  for (int i = 0; i < 4000; ++i) names[std::to_string(i)] = "";
  for (const Case& c : std::initializer_list<Case>{
           {"empty texts within", {.texts = many_texts(kBudget / 64)}, true},
           {"empty texts past", {.texts = many_texts(kBudget / 16)}, false},
           {"positions within", {.positions = std::vector<int64_t>(kBudget / 16, 1)}, true},
           {"positions past", {.positions = std::vector<int64_t>(kBudget / 4, 1)}, false},
           {"empty lists past", {.nested = std::vector<std::vector<uint16_t>>(kBudget / 8)}, false},
           {"map entries past", {.names = names}, false},
           {"any values past", {.anys = std::vector<Any>(kBudget / 16, Any(int64_t{1}))}, false},
       }) {
    SCOPED_TRACE(std::string(c.name));
    ObjEncoder encoder;
    std::string bytes = EncodeOne(encoder, c.value);
    SpanSource source(bytes);
    ObjDecoder decoder(source, kObjMaxMessageBytes, kBudget);
    Lists got;
    Result<void> result = decoder.Decode(got);
    EXPECT_EQ(result.ok(), c.fits) << (result.ok() ? "" : result.error().Message());
    if (!c.fits && !result.ok()) {
      EXPECT_TRUE(Is(result.error(), ErrObjStreamBudget)) << result.error().Message();
    }
  }
}

struct Entry {
  std::string name;
  std::vector<uint64_t> ticks;
  std::optional<Inner> inner;
  std::map<std::string, std::string> args;
  std::vector<Point> points;
  int64_t n = 0;
  bool ok = false;
  bool operator==(const Entry&) const = default;
  LARIMO_RECORD(Entry, "objtest.Entry", LARIMO_FIELD(name), LARIMO_FIELD(ticks),
                LARIMO_FIELD(inner), LARIMO_FIELD(args), LARIMO_FIELD(points), LARIMO_FIELD(n),
                LARIMO_FIELD(ok))
};

struct Batch {
  std::string title;
  std::vector<Entry> entries;
  std::vector<std::string> notes;
  LARIMO_RECORD(Batch, "objtest.Batch", LARIMO_FIELD(title), LARIMO_FIELD(entries),
                LARIMO_FIELD(notes))
};

// A reader of the same stream that visits the entries.
struct BatchVisit {
  std::string title;
  ObjVisitedList<Entry> entries;
  std::vector<std::string> notes;
  LARIMO_RECORD(BatchVisit, "objtest.Batch", LARIMO_FIELD(title), LARIMO_FIELD(entries),
                LARIMO_FIELD(notes))
};

// Entries that set fields the next ones leave out, and the other way round.
std::vector<Entry> MixedEntries() {
  return {
      {.name = std::string(40, 'a'),
       .ticks = {1, 300, 70000},
       .inner = Inner{.flag = true, .names = {"x"}},
       .args = {{"k", "v"}},
       .points = {{1, 2}, {3, 4}},
       .n = -5,
       .ok = true},
      {},
      {.name = "b", .ticks = {9}},
      {.args = {{"only", ""}}, .points = {{0, -1}}},
      {.name = std::string(20, 'c'), .n = 1 << 20, .ok = true},
  };
}

TEST(ObjStream, AVisitedListHandsOutEveryElementAsWritten) {
  std::vector<Batch> batches = {{.title = "one", .entries = MixedEntries(), .notes = {"n1"}},
                                {.title = "none"},
                                {.entries = {MixedEntries()[2], MixedEntries()[0]}}};
  ObjEncoder encoder;
  std::string bytes = EncodeOne(encoder, batches);
  // The list of batches visited too: each batch ends before the next begins.
  ObjVisitedList<BatchVisit> visit;
  std::vector<Batch> got;
  std::vector<Entry> pending;
  const Entry* item = nullptr;
  visit.item.entries.each = [&](Entry& entry) -> Result<void> {
    // One item, reused: its address stays.
    if (item != nullptr) {
      EXPECT_EQ(&entry, item);
    }
    item = &entry;
    pending.push_back(entry);
    return Ok();
  };
  visit.each = [&](BatchVisit& batch) -> Result<void> {
    got.push_back({.title = batch.title, .entries = std::move(pending), .notes = batch.notes});
    pending.clear();
    return Ok();
  };
  ObjDecoder decoder(bytes);
  ASSERT_TRUE(decoder.Decode(visit).ok());
  ASSERT_EQ(got.size(), batches.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].title, batches[i].title);
    EXPECT_EQ(got[i].entries, batches[i].entries);
    EXPECT_EQ(got[i].notes, batches[i].notes);
  }
  // A visited list writes as an empty one.
  ObjEncoder again;
  BatchVisit empty{.title = "t"};
  Batch back;
  std::string empty_bytes = EncodeOne(again, empty);
  ObjDecoder empty_decoder(empty_bytes);
  ASSERT_TRUE(empty_decoder.Decode(back).ok());
  EXPECT_EQ(back.title, "t");
  EXPECT_TRUE(back.entries.empty());
}

TEST(ObjStream, AVisitedListStopsAtTheVisitorsErrorAndHoldsOneElementOfBudget) {
  ObjEncoder encoder;
  std::vector<Entry> entries(200, Entry{.name = std::string(1000, 'x')});
  std::string bytes = EncodeOne(encoder, Batch{.entries = entries});
  struct Case {
    std::string_view name;
    size_t budget;
    int fail_at;  // -1: never
    bool ok;
  };
  for (const Case& c : std::initializer_list<Case>{{"within", 8 << 10, -1, true},
                                                   {"one element past", 512, -1, false},
                                                   {"visitor error", 8 << 10, 3, false}}) {
    SCOPED_TRACE(std::string(c.name));
    BatchVisit visit;
    int seen = 0;
    visit.entries.each = [&](Entry& entry) -> Result<void> {
      EXPECT_EQ(entry.name.size(), 1000u);
      if (seen++ == c.fail_at) return Errorf("stop here");
      return Ok();
    };
    ObjDecoder decoder(bytes, kObjMaxMessageBytes, c.budget);
    Result<void> result = decoder.Decode(visit);
    EXPECT_EQ(result.ok(), c.ok);
    if (c.fail_at >= 0) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().Message(), "stop here");
      EXPECT_EQ(seen, c.fail_at + 1);
    } else if (c.ok) {
      EXPECT_EQ(seen, 200);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_TRUE(Is(result.error(), ErrObjStreamBudget)) << result.error().Message();
    }
  }
  // Kept whole, the same entries pass no budget that one of them fits in.
  ObjDecoder whole(bytes, kObjMaxMessageBytes, 8 << 10);
  Batch batch;
  EXPECT_FALSE(whole.Decode(batch).ok());
  // Elements without a visitor are refused; an empty list needs none.
  ObjDecoder unvisited(bytes);
  BatchVisit none;
  EXPECT_FALSE(unvisited.Decode(none).ok());
  ObjEncoder fresh;
  std::string empty_bytes = EncodeOne(fresh, Batch{.title = "e"});
  ObjDecoder empty(empty_bytes);
  EXPECT_TRUE(empty.Decode(none).ok());
}

// Every field form the decoder reads straight from the bytes it holds, and
// one it does not (a record).
struct Forms {
  bool flag = false;
  int64_t delta = 0;
  uint64_t seq = 0;
  std::string name;
  std::vector<uint64_t> ticks;
  std::vector<int64_t> steps;
  SmallList<uint64_t, 2> marks;
  SmallList<int64_t, 3> called;
  std::optional<std::chrono::system_clock::time_point> at;
  std::optional<Inner> inner;
  bool operator==(const Forms&) const = default;
  LARIMO_RECORD(Forms, "objtest.Forms", LARIMO_FIELD(flag), LARIMO_FIELD(delta), LARIMO_FIELD(seq),
                LARIMO_FIELD(name), LARIMO_FIELD(ticks), LARIMO_FIELD(steps), LARIMO_FIELD(marks),
                LARIMO_FIELD(called), LARIMO_FIELD(at), LARIMO_FIELD(inner))
};

// A number of a random size: most small, some at the edges of their forms.
uint64_t RandomMagnitude(std::mt19937_64& random) {
  static constexpr uint64_t kEdges[] = {
      0, 127, 128, 255, 256, 65535, 65536, 0xffffffffu, 1ull << 32, 1ull << 63, ~0ull, INT64_MAX};
  if (random() % 4 == 0) return kEdges[random() % std::size(kEdges)];
  return random() >> (random() % 64);
}

Forms RandomForms(std::mt19937_64& random) {
  Forms forms;
  auto some = [&] { return random() % 3 != 0; };
  if (some()) forms.flag = random() % 2;
  if (some())
    forms.delta = static_cast<int64_t>(RandomMagnitude(random) >> 1) * (random() % 2 ? -1 : 1);
  if (some()) forms.seq = RandomMagnitude(random);
  if (some()) {
    static constexpr size_t kSizes[] = {1, 5, 31, 32, 255, 256, 300};
    forms.name.assign(kSizes[random() % std::size(kSizes)], static_cast<char>('a' + random() % 26));
  }
  for (size_t i = random() % 25; i > 0; --i) forms.ticks.push_back(RandomMagnitude(random));
  for (size_t i = random() % 6; i > 0; --i) {
    forms.steps.push_back(static_cast<int64_t>(RandomMagnitude(random) >> 1) *
                          (random() % 2 ? -1 : 1));
  }
  for (size_t i = random() % 5; i > 0; --i) forms.marks.push_back(RandomMagnitude(random));
  for (size_t i = random() % 6; i > 0; --i)
    forms.called.push_back(static_cast<int64_t>(random() % 40) - 20);
  if (some()) {
    forms.at = std::chrono::system_clock::time_point(
        std::chrono::nanoseconds(static_cast<int64_t>(random())) / 1000 * 1000);
  }
  if (random() % 4 == 0) forms.inner = Inner{.flag = true, .names = {"n"}};
  return forms;
}

// A source that hands out one byte a read: every item spans what the
// reader holds, so each is read the long way.
class ByteByByte final : public ByteSource {
 public:
  explicit ByteByByte(std::string_view bytes) : bytes_(bytes) {}
  Result<size_t> Read(char* data, size_t size) override {
    if (bytes_.empty() || size == 0) return size_t{0};
    data[0] = bytes_[0];
    bytes_.remove_prefix(1);
    return size_t{1};
  }

 private:
  std::string_view bytes_;  // the test keeps them alive
};

enum class Way { kInPlace, kByteByByte };

Result<std::vector<Forms>> DecodeForms(std::string_view bytes, Way way, size_t budget, bool visit) {
  ByteByByte source(bytes);
  std::optional<ObjDecoder> decoder;
  if (way == Way::kInPlace) {
    decoder.emplace(bytes, kObjMaxMessageBytes, budget);
  } else {
    decoder.emplace(source, kObjMaxMessageBytes, budget);
  }
  std::vector<Forms> got;
  if (!visit) {
    TRY(decoder->Decode(got));
    return got;
  }
  ObjVisitedList<Forms> visited;
  visited.each = [&](Forms& forms) -> Result<void> {
    got.push_back(forms);
    return Ok();
  };
  TRY(decoder->Decode(visited));
  return got;
}

// Records read from the bytes the decoder holds are what the same records
// read a byte at a time are (and what was written), kept or visited, and
// take the same decoded budget.
TEST(ObjStream, RecordsReadInPlaceAsByteByByte) {
  for (uint64_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    std::vector<Forms> value(random() % 12);
    for (Forms& forms : value) forms = RandomForms(random);
    std::string bytes = EncodeOne(*std::make_unique<ObjEncoder>(), value);
    for (bool visit : {false, true}) {
      for (Way way : {Way::kInPlace, Way::kByteByByte}) {
        Result<std::vector<Forms>> got = DecodeForms(bytes, way, kObjMaxDecodedBytes, visit);
        ASSERT_TRUE(got.ok()) << got.error().Message();
        EXPECT_TRUE(*got == value) << "visit " << visit << " way " << static_cast<int>(way);
      }
    }
    if (seed % 10 != 0) continue;
    // The least budget the long way takes is the one the short way takes.
    size_t low = 0;
    size_t high = 1 << 20;
    while (low < high) {
      size_t mid = (low + high) / 2;
      if (DecodeForms(bytes, Way::kByteByByte, mid, false).ok()) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    EXPECT_TRUE(DecodeForms(bytes, Way::kInPlace, low, false).ok()) << low;
    if (low > 0) {
      Result<std::vector<Forms>> short_by_one = DecodeForms(bytes, Way::kInPlace, low - 1, false);
      ASSERT_FALSE(short_by_one.ok()) << low;
      EXPECT_TRUE(Is(short_by_one.error(), ErrObjStreamBudget)) << short_by_one.error().Message();
    }
  }
}

// A record in a record, and so on: the deepest that can be read, read in
// place, is the deepest that can be read a byte at a time.
struct Chain {
  bool flag = false;
  std::vector<uint64_t> ticks;
  SmallList<int64_t, 2> called;
  std::optional<std::chrono::system_clock::time_point> at;
  std::vector<Chain> next;
  LARIMO_RECORD(Chain, "objtest.Chain", LARIMO_FIELD(flag), LARIMO_FIELD(ticks),
                LARIMO_FIELD(called), LARIMO_FIELD(at), LARIMO_FIELD(next))
};

TEST(ObjStream, NestedRecordsMeetTheDepthLimitAlikeEitherWay) {
  for (int length = 26; length <= 36; ++length) {
    SCOPED_TRACE(length);
    std::vector<Chain> value(1);
    Chain* last = &value[0];
    for (int i = 1; i < length; ++i) last = &last->next.emplace_back();
    *last = Chain{.flag = true,
                  .ticks = {1, 300},
                  .called = {-1},
                  .at = std::chrono::system_clock::time_point(std::chrono::seconds(5))};
    std::string bytes = EncodeOne(*std::make_unique<ObjEncoder>(), value);
    ObjDecoder in_place(std::string_view{bytes});
    ByteByByte source(bytes);
    ObjDecoder byte_by_byte(source);
    std::vector<Chain> got_in_place;
    std::vector<Chain> got_byte_by_byte;
    Result<void> fast = in_place.Decode(got_in_place);
    Result<void> slow = byte_by_byte.Decode(got_byte_by_byte);
    ASSERT_EQ(fast.ok(), slow.ok()) << (fast.ok() ? slow : fast).error().Message();
    if (!fast.ok()) {
      EXPECT_EQ(fast.error().Message(), slow.error().Message());
      continue;
    }
    const Chain* deepest = &got_in_place[0];
    for (int i = 1; i < length; ++i) deepest = &deepest->next[0];
    EXPECT_TRUE(deepest->flag);
    EXPECT_EQ(deepest->ticks, (std::vector<uint64_t>{1, 300}));
    EXPECT_TRUE(deepest->called == (SmallList<int64_t, 2>{-1}));
    EXPECT_EQ(deepest->at, std::chrono::system_clock::time_point(std::chrono::seconds(5)));
  }
}

// The budget is per value: a stream of values each within it decodes.
TEST(ObjStream, TheDecodedBudgetIsPerValue) {
  constexpr size_t kBudget = 64 << 10;
  ObjEncoder encoder;
  std::string bytes;
  Lists value{.positions = std::vector<int64_t>(kBudget / 16, 1)};
  for (int i = 0; i < 8; ++i) MUST(encoder.Encode(value, bytes));
  SpanSource source(bytes);
  ObjDecoder decoder(source, kObjMaxMessageBytes, kBudget);
  for (int i = 0; i < 8; ++i) {
    Lists got;
    MUST(decoder.Decode(got));
  }
}

TEST(ObjStream, DescriptionsAreBoundedTogether) {
  // Descriptions of 1024 fields with 500-byte names, each within the item
  // limit: together they pass kObjMaxDescriptionBytes.
  std::string bytes;
  size_t descriptions = kObjMaxDescriptionBytes / (1024 * 500) + 2;
  for (size_t id = 1; id <= descriptions; ++id) {
    MsgWriter writer(bytes);
    writer.ArrayHeader(4);
    writer.Uint(0);
    writer.Uint(id);
    writer.Str("t" + std::to_string(id));
    writer.ArrayHeader(2048);
    for (int field = 0; field < 1024; ++field) {
      std::string name = std::to_string(field);
      writer.Str(name + std::string(500 - name.size(), 'f'));
      writer.Str("int");
    }
  }
  SpanSource source(bytes);
  ObjDecoder decoder(source);
  Inner got;
  Result<void> result = decoder.Decode(got);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(Is(result.error(), ErrObjStreamBudget)) << result.error().Message();
}

// ---- interop with Debian's python3-msgpack ----

std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/objstream_" + std::to_string(getpid()) + "_" +
         name;
}

// Standard output and errors of a Python script.
std::string RunPython(const std::string& script) {
  return RunProgram({"/usr/bin/python3", "-c", script}, {.stderr_to = StderrTo::kStdout}).out;
}

bool HavePythonMsgpack() { return RunPython("import msgpack\nprint('ok')\n").rfind("ok", 0) == 0; }

TEST(ObjStreamInterop, PythonMsgpackReadsOurStream) {
  if (!HavePythonMsgpack()) GTEST_SKIP() << "python3-msgpack missing";
  RegisterPoint();
  ObjEncoder encoder;
  Outer value{.seq = 300, .method = "Add", .delta = -5};
  value.args["p"] = Point{1, 2};
  std::string bytes = EncodeOne(encoder, value);
  bytes += EncodeOne(encoder, Outer{.seq = 301});
  std::string path = TempPath("ours.bin");
  std::ofstream(path, std::ios::binary) << bytes;
  std::string output = RunPython(R"(
import msgpack
types = {}
out = []
with open(')" + path + R"(', 'rb') as f:
    for item in msgpack.Unpacker(f, raw=False, strict_map_key=False):
        if item[0] == 0:
            types[item[1]] = (item[2], item[3][0::2])
            continue
        value = item[1]
        name, fields = types[value[0]]
        named = {fields[k - 1]: v for k, v in value.items() if k != 0}
        args = named.get('Args', {})
        point = None
        if 'p' in args:
            tname, pv = args['p']
            pname, pfields = types[pv[0]]
            point = (tname, {pfields[k - 1]: v for k, v in pv.items() if k != 0})
        out.append((name, named.get('Seq'), named.get('Method'), named.get('Delta'), point))
print(out)
)");
  std::remove(path.c_str());
  EXPECT_EQ(output,
            "[('objtest.Outer', 300, 'Add', -5, ('objtest.Point', {'X': 1, 'Y': 2})), "
            "('objtest.Outer', 301, None, None, None)]\n");
}

TEST(ObjStreamInterop, WeDecodeAStreamWrittenByPythonMsgpack) {
  if (!HavePythonMsgpack()) GTEST_SKIP() << "python3-msgpack missing";
  std::string path = TempPath("theirs.bin");
  std::string output = RunPython(R"(
import msgpack
items = [
  [0, 1, 'objtest.Inner', ['Flag', 'bool', 'Names', '[]string', 'Newer', 'map[string]int']],
  [0, 2, 'objtest.Outer', ['Seq', 'uint', 'Inner', '{objtest.Inner}', 'Args', 'map[string]any',
                           'Small', 'int']],
  [1, {0: 2, 1: 2**63, 2: {0: 1, 1: True, 2: ['a', 'b'], 3: {'z': 1}},
       3: {'s': ['string', 'v'], 'n': ['int64', -3]}, 4: 7}],
]
with open(')" + path + R"(', 'wb') as f:
    for item in items:
        f.write(msgpack.packb(item, use_bin_type=True))
print('written')
)");
  ASSERT_EQ(output, "written\n");
  std::ifstream file(path, std::ios::binary);
  std::stringstream buffer;
  buffer << file.rdbuf();
  std::string bytes = buffer.str();
  std::remove(path.c_str());
  SpanSource source(bytes);
  ObjDecoder decoder(source);
  Outer got;
  Result<void> result = decoder.Decode(got);
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_EQ(got.seq, 1ull << 63);
  ASSERT_TRUE(got.inner.has_value());
  EXPECT_TRUE(got.inner->flag);
  EXPECT_EQ(got.inner->names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(got.args["s"], Any(std::string("v")));
  EXPECT_EQ(got.args["n"], Any(int64_t{-3}));
  EXPECT_EQ(got.small, 7);
}

// The child's side of the test below: a thread decodes without pause while
// the test returns and the process runs its exit handlers.
TEST(ObjStream, DecodesWhileTheProcessExitsRole) {
  const char* role = std::getenv("OBJSTREAM_EXIT_ROLE");
  if (role == nullptr || *role == '\0') GTEST_SKIP() << "child role only";
  ObjEncoder encoder;
  auto bytes = std::make_shared<const std::string>(EncodeOne(encoder, Inner{true, {"a"}}));
  Signal decoding;
  std::thread([bytes, decoding] {
    for (;;) {
      SpanSource source(*bytes);
      ObjDecoder decoder(source);  // a new stream: the record's description is read again
      Inner got;
      if (!decoder.Decode(got).ok()) std::abort();
      decoding.Close();
    }
  }).detach();
  ASSERT_TRUE(decoding.WaitFor(std::chrono::seconds(20)));
}

// A connection's reader may still be decoding when the process exits (its
// task is detached); what decoding reads must outlive the exit handlers.
// The sanitizers (scripts/test --asan, --tsan) report a read of freed memory.
TEST(ObjStream, DecodingWhileTheProcessExitsReadsNothingFreed) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ProgramResult run =
        RunProgram({std::filesystem::canonical("/proc/self/exe").string(),
                    "--gtest_filter=ObjStream.DecodesWhileTheProcessExitsRole"},
                   {.env = {"OBJSTREAM_EXIT_ROLE=1"}, .stderr_to = StderrTo::kCapture});
    EXPECT_EQ(run.status, 0) << run.error << run.out << run.err;
  }
}

namespace objstream_golden {

struct GoldenBase {
  std::string name;
  int64_t level = 0;
  LARIMO_RECORD(GoldenBase, "objtest.GoldenBase", LARIMO_FIELD(name, R"(obj:"Name")"),
                LARIMO_FIELD(level, R"(obj:"Level")"))
  bool operator==(const GoldenBase&) const = default;
};

// Every kind, every integer width and the long forms of texts, lists and
// maps, with a base whose fields come first and a field left out.
struct Golden : GoldenBase {
  bool on = false;
  int8_t i8 = 0;
  int16_t i16 = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  double ratio = 0;
  std::string text;
  std::vector<uint64_t> ticks;
  std::vector<int64_t> deltas;
  std::vector<std::string> names;
  std::vector<bool> flags;
  std::map<std::string, int64_t> counts;
  std::optional<Point> at;
  std::shared_ptr<const Point> shared;
  std::vector<Point> points;
  Any any;
  Error err;
  std::optional<std::chrono::system_clock::time_point> when;
  std::chrono::nanoseconds wait{0};
  std::string local_only;
  LARIMO_RECORD(Golden, "objtest.Golden", LARIMO_EMBED(GoldenBase), LARIMO_FIELD(on),
                LARIMO_FIELD(i8), LARIMO_FIELD(i16), LARIMO_FIELD(i32), LARIMO_FIELD(i64),
                LARIMO_FIELD(u8), LARIMO_FIELD(u16), LARIMO_FIELD(u32), LARIMO_FIELD(u64),
                LARIMO_FIELD(ratio), LARIMO_FIELD(text), LARIMO_FIELD(ticks), LARIMO_FIELD(deltas),
                LARIMO_FIELD(names), LARIMO_FIELD(flags), LARIMO_FIELD(counts), LARIMO_FIELD(at),
                LARIMO_FIELD(shared), LARIMO_FIELD(points), LARIMO_FIELD(any), LARIMO_FIELD(err),
                LARIMO_FIELD(when), LARIMO_FIELD(wait), LARIMO_FIELD(local_only, R"(obj:"-")"))
};

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  return out;
}

std::string Repeat(std::string_view hex, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(hex);
  return out;
}

std::vector<Golden> GoldenValues() {
  Golden full;
  full.name = "machine";
  full.level = -3;
  full.on = true;
  full.i8 = -100;
  full.i16 = -1000;
  full.i32 = -100000;
  full.i64 = -(int64_t{1} << 40);
  full.u8 = 200;
  full.u16 = 60000;
  full.u32 = 4000000000u;
  full.u64 = uint64_t{1} << 63;
  full.ratio = -1.5;
  full.text = std::string(40, 't');
  full.ticks = {0, 1, 127, 128, 255, 256, 65535, 65536, uint64_t{1} << 32, ~uint64_t{0},
                2, 3, 4,   5,   6,   7,   8,     9};
  full.deltas = {-1, -32, -33, -128, -129, -32768, -32769, 1, 200, INT64_MIN, INT64_MAX};
  full.names = {"", "a", std::string(300, 'n')};
  full.flags = {true, false, true};
  for (int i = 0; i < 17; ++i) full.counts["k" + std::to_string(i)] = i * 1000;
  full.at = Point{1, -2};
  full.shared = std::make_shared<const Point>(Point{3, 4});
  full.points = {Point{}, Point{5, 6}};
  full.any = Point{7, 8};
  full.err = Error::New("failed");
  full.when = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1766000000123456789));
  full.wait = std::chrono::seconds(2);
  full.local_only = "never sent";
  Golden sparse;
  sparse.i32 = 5;
  sparse.text = "short";
  return {full, sparse, Golden{}};
}

// The bytes other readers (stored dumps, the browser's twin) depend on: a
// change of the encoder must leave them as they are.
TEST(ObjStream, EncodedBytesStayAsTheyWere) {
  RegisterPoint();
  ObjEncoder encoder;
  std::string bytes;
  for (const Golden& value : GoldenValues()) ASSERT_TRUE(encoder.Encode(value, bytes).ok());
  // Descriptions of Golden and Point, then the three values.
  std::string want =
      "940001ae6f626a746573742e476f6c64656edc0032a44e616d65a6737472696e67a54c6576656ca3696e74a2"
      "6f6ea4626f6f6ca26938a3696e74a3693136a3696e74a3693332a3696e74a3693634a3696e74a27538a47569"
      "6e74a3753136a475696e74a3753332a475696e74a3753634a475696e74a5726174696fa5666c6f6174a47465"
      "7874a6737472696e67a57469636b73a65b5d75696e74a664656c746173a55b5d696e74a56e616d6573a85b5d"
      "737472696e67a5666c616773a65b5d626f6f6ca6636f756e7473ae6d61705b737472696e675d696e74a26174"
      "af7b6f626a746573742e506f696e747da6736861726564af7b6f626a746573742e506f696e747da6706f696e"
      "7473b15b5d7b6f626a746573742e506f696e747da3616e79a3616e79a3657272a56572726f72a47768656ea4"
      "74696d65a477616974a86475726174696f6e940002ad6f626a746573742e506f696e7494a158a3696e74a159"
      "a3696e749201de001a000101a76d616368696e6502fd03c304d09c05d1fc1806d2fffe796007d3ffffff0000"
      "00000008ccc809cdea600aceee6b28000bcf80000000000000000ccbbff80000000000000dd928" +
      Repeat("74", 40) +
      "0edc001200017fcc80ccffcd0100cdffffce00010000cf0000000100000000cfffffffffffffffff02030405"
      "060708090f9bffe0d0dfd080d1ff7fd18000d2ffff7fff01ccc8d38000000000000000cf7fffffffffffffff"
      "1093a0a161da012c" +
      Repeat("6e", 300) +
      "1193c3c2c312de0011a26b3000a26b31cd03e8a36b3130cd2710a36b3131cd2af8a36b3132cd2ee0a36b3133"
      "cd32c8a36b3134cd36b0a36b3135cd3a98a36b3136cd3e80a26b32cd07d0a26b33cd0bb8a26b34cd0fa0a26b"
      "35cd1388a26b36cd1770a26b37cd1b58a26b38cd1f40a26b39cd232813830002010102fe1483000201030204"
      "1592810002830002010502061692ad6f626a746573742e506f696e748300020107020817a66661696c656418"
      "cf188217a4b8b2cd1519ce77359400920183000106050da573686f72749201810001";
  EXPECT_EQ(Hex(bytes), want);

  ObjEncoder streaming;
  struct Sink final : ByteSink {
    std::string out;
    Result<void> Write(std::string_view piece) override {
      out.append(piece);
      return Ok();
    }
  } sink;
  for (const Golden& value : GoldenValues()) ASSERT_TRUE(streaming.EncodeTo(value, sink, 16).ok());
  EXPECT_EQ(sink.out, bytes);

  ObjDecoder decoder(bytes);
  for (const Golden& want : GoldenValues()) {
    Golden got;
    Result<void> decoded = decoder.Decode(got);
    ASSERT_TRUE(decoded.ok()) << decoded.error().Message();
    EXPECT_EQ(static_cast<const GoldenBase&>(got), static_cast<const GoldenBase&>(want));
    EXPECT_EQ(got.i64, want.i64);
    EXPECT_EQ(got.u64, want.u64);
    EXPECT_EQ(got.ticks, want.ticks);
    EXPECT_EQ(got.deltas, want.deltas);
    EXPECT_EQ(got.names, want.names);
    EXPECT_EQ(got.flags, want.flags);
    EXPECT_EQ(got.counts, want.counts);
    EXPECT_EQ(got.at, want.at);
    EXPECT_EQ(got.shared == nullptr, want.shared == nullptr);
    if (got.shared && want.shared) {
      EXPECT_EQ(*got.shared, *want.shared);
    }
    EXPECT_EQ(got.points, want.points);
    EXPECT_EQ(got.any, want.any);
    EXPECT_EQ(got.err ? got.err.Message() : "", want.err ? want.err.Message() : "");
    EXPECT_EQ(got.when, want.when);
    EXPECT_EQ(got.wait, want.wait);
    EXPECT_EQ(got.local_only, "");
  }
}

}  // namespace objstream_golden

}  // namespace objstream_test
}  // namespace base
