/*
 * Pins the object stream's wire format: three sample values go through one encoder, and their
 * bytes must equal a hex string written out in the test. The same values are then streamed to a
 * sink in small pieces, which must give the same bytes, and decoded again to compare fields. One
 * encoder or decoder serves all three values in order, because the type descriptions are sent
 * once, ahead of the first value, and the later values rely on them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/objstream/objstream.h"
#include "base/objstream/tests/objstream_records.h"

namespace base {
namespace objstream_test {

namespace objstream_golden {

// Its two fields take keys 1 and 2 in Golden's map, ahead of Golden's own, which start at 3 with
// `on`; key 0 holds the type id. The tags put "Name" and "Level" on the wire instead of the member
// names.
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
  // The {0} matters: a default-initialized duration holds an indeterminate count, so the sparse
  // value's bytes could change from run to run.
  std::chrono::nanoseconds wait{0};
  std::string local_only;
  // The order here sets the keys, so moving or inserting a field changes the expected bytes. 25
  // fields are described, as 50 texts (dc0032) of names and types.
  LARIMO_RECORD(Golden, "objtest.Golden", LARIMO_EMBED(GoldenBase), LARIMO_FIELD(on),
                LARIMO_FIELD(i8), LARIMO_FIELD(i16), LARIMO_FIELD(i32), LARIMO_FIELD(i64),
                LARIMO_FIELD(u8), LARIMO_FIELD(u16), LARIMO_FIELD(u32), LARIMO_FIELD(u64),
                LARIMO_FIELD(ratio), LARIMO_FIELD(text), LARIMO_FIELD(ticks), LARIMO_FIELD(deltas),
                LARIMO_FIELD(names), LARIMO_FIELD(flags), LARIMO_FIELD(counts), LARIMO_FIELD(at),
                LARIMO_FIELD(shared), LARIMO_FIELD(points), LARIMO_FIELD(any), LARIMO_FIELD(err),
                LARIMO_FIELD(when), LARIMO_FIELD(wait), LARIMO_FIELD(local_only, R"(obj:"-")"))
};

// Goes from bytes to digits, the reverse of the Hex in hex.h. The unsigned char keeps byte >> 4
// within 0 to 15: byte 0x92 gives "92", where a signed char could index before kDigits.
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
  // Values on both sides of each change of width: 127 is the single byte 7f, 128 is cc80, 256 is
  // cd0100. The small numbers after them bring the list to 18 items, past the 15 a one-byte list
  // head can count, so it starts with dc0012.
  full.ticks = {0, 1, 127, 128, 255, 256, 65535, 65536, uint64_t{1} << 32, ~uint64_t{0},
                2, 3, 4,   5,   6,   7,   8,     9};
  // Negative numbers take the shortest signed form (-32 is e0, -33 is d0df), while those that are
  // not negative take the unsigned ones: 200 is ccc8.
  full.deltas = {-1, -32, -33, -128, -129, -32768, -32769, 1, 200, INT64_MIN, INT64_MAX};
  full.names = {"", "a", std::string(300, 'n')};
  full.flags = {true, false, true};
  // 17 entries need the map 16 head, de0011. They are written in the map's text order, so k10
  // comes before k2.
  for (int i = 0; i < 17; ++i) full.counts["k" + std::to_string(i)] = i * 1000;
  full.at = Point{1, -2};
  full.shared = std::make_shared<const Point>(Point{3, 4});
  // The first point is all zeros and encodes as 810002, its type id alone, since zero fields are
  // left out.
  full.points = {Point{}, Point{5, 6}};
  full.any = Point{7, 8};
  full.err = Error::New("failed");
  full.when = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1766000000123456789));
  full.wait = std::chrono::seconds(2);
  // Set so that a leak would show, both in the bytes and in the decoded value.
  full.local_only = "never sent";
  Golden sparse;
  sparse.i32 = 5;
  sparse.text = "short";
  return {full, sparse, Golden{}};
}

// The bytes other readers (stored dumps, the browser's twin) depend on: a
// change of the encoder must leave them as they are.
TEST(ObjStream, EncodedBytesStayAsTheyWere) {
  // The any field holds a Point and carries its registered name on the wire; an unregistered type
  // there fails the encoding.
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
  // The small piece size makes even these values go out in several writes; the sink joins them
  // again.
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
    // Compares what is pointed to, as decoding makes an object of its own; the check before it
    // already reports one side being null.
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
