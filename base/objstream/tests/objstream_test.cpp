#include "base/objstream/objstream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/objstream/tests/hex.h"
#include "base/objstream/tests/objstream_records.h"
#include "base/signal/signal.h"
#include "base/testing/run_program.h"

namespace base {
namespace objstream_test {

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

// DecodeZeroed reads into a fresh value what Decode reads, record by
// record and with the fields a value leaves out; both read the same stream
// one value after the other, descriptions included.
TEST(ObjStream, DecodeZeroedReadsWhatDecodeReads) {
  RegisterPoint();
  Outer full{.seq = 7, .method = "m", .delta = -3, .inner = Inner{true, {"a"}}};
  full.by_name["k"] = Inner{false, {"b", "c"}};
  full.args["point"] = Point{1, 2};
  full.nested = {{4}, {}};
  full.err = Error::New("bad");
  full.wait = std::chrono::seconds(2);
  std::vector<Outer> values{full, Outer{}, Outer{.seq = 5}, Outer{.inner = Inner{}}, full};
  ObjEncoder encoder;
  std::string bytes;
  for (const Outer& value : values) ASSERT_TRUE(encoder.Encode(value, bytes).ok());
  for (bool zeroed : {false, true}) {
    SCOPED_TRACE(zeroed ? "DecodeZeroed" : "Decode");
    SpanSource source(bytes);
    ObjDecoder decoder(source);
    for (size_t i = 0; i < values.size(); ++i) {
      SCOPED_TRACE(i);
      Outer got;
      Result<void> read = zeroed ? decoder.DecodeZeroed(got) : decoder.Decode(got);
      ASSERT_TRUE(read.ok()) << read.error().Message();
      ObjEncoder want_encoder, got_encoder;
      EXPECT_EQ(EncodeOne(got_encoder, got), EncodeOne(want_encoder, values[i]));
    }
    Outer end;
    EXPECT_TRUE(Is(decoder.DecodeZeroed(end).error(), ErrObjStreamEnd));
  }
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

}  // namespace objstream_test
}  // namespace base
