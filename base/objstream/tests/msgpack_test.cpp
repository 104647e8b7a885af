#include "base/objstream/msgpack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/objstream/tests/hex.h"
#include "base/objstream/tests/split_bytes.h"

namespace base {
namespace msgpack_test {

using objstream_testing::Hex;
using objstream_testing::SkipByReads;
using objstream_testing::SkipWhole;
using objstream_testing::WalkInPieces;

// One item of a run, with what a reader makes of it.
struct Item {
  std::string bytes;
  std::optional<uint64_t> as_uint;  // what ReadUint gives, if it reads it
  std::optional<int64_t> as_int;    // what ReadInt gives
  // Whether an unsigned run takes it: the unsigned forms only (a signed
  // form of a number that is not negative is left to ReadUint).
  bool Unsigned() const {
    uint8_t form = static_cast<uint8_t>(bytes[0]);
    return as_uint.has_value() && (form <= 0x7f || (form >= 0xcc && form <= 0xcf));
  }
};

// The big-endian `bytes` of `value` behind `form`, shortest or not.
std::string Form(uint8_t form, uint64_t value, int bytes) {
  std::string out(1, static_cast<char>(form));
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

// Integers in every form (longer ones than needed too, as other writers
// send), at the edges of their ranges, and items that are not integers.
Item RandomItem(std::mt19937_64& random) {
  uint64_t value = random();
  switch (random() % 12) {
    case 0:
      value %= 128;
      return {std::string(1, static_cast<char>(value)), value, static_cast<int64_t>(value)};
    case 1: {
      int64_t negative = -1 - static_cast<int64_t>(value % 32);
      return {std::string(1, static_cast<char>(negative)), std::nullopt, negative};
    }
    case 2:
      value %= 256;
      return {Form(0xcc, value, 1), value, static_cast<int64_t>(value)};
    case 3:
      value %= 65536;
      return {Form(0xcd, value, 2), value, static_cast<int64_t>(value)};
    case 4:
      value = random() % 2 ? value % (uint64_t{1} << 32) : 0xffffffffu;
      return {Form(0xce, value, 4), value, static_cast<int64_t>(value)};
    case 5: {
      // uint 64: an int only up to INT64_MAX.
      if (random() % 2) value = uint64_t{1} << 63 | (value % 3);
      std::optional<int64_t> as_int;
      if (value <= static_cast<uint64_t>(INT64_MAX)) as_int = static_cast<int64_t>(value);
      return {Form(0xcf, value, 8), value, as_int};
    }
    case 6: {
      int8_t v = static_cast<int8_t>(value);
      return {Form(0xd0, static_cast<uint8_t>(v), 1),
              v >= 0 ? std::optional<uint64_t>(v) : std::nullopt, v};
    }
    case 7: {
      int16_t v = static_cast<int16_t>(value);
      return {Form(0xd1, static_cast<uint16_t>(v), 2),
              v >= 0 ? std::optional<uint64_t>(v) : std::nullopt, v};
    }
    case 8: {
      int32_t v = random() % 2 ? static_cast<int32_t>(value) : INT32_MIN;
      return {Form(0xd2, static_cast<uint32_t>(v), 4),
              v >= 0 ? std::optional<uint64_t>(v) : std::nullopt, v};
    }
    case 9: {
      int64_t v = random() % 2 ? static_cast<int64_t>(value) : INT64_MIN;
      return {Form(0xd3, static_cast<uint64_t>(v), 8),
              v >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(v)) : std::nullopt, v};
    }
    case 10:
      // Not integers: nil, false, a fixstr, a float, the reserved byte.
      switch (random() % 5) {
        case 0:
          return {Hex("c0"), std::nullopt, std::nullopt};
        case 1:
          return {Hex("c2"), std::nullopt, std::nullopt};
        case 2:
          return {Hex("a1") + "x", std::nullopt, std::nullopt};
        case 3:
          return {Hex("cb") + std::string(8, '\0'), std::nullopt, std::nullopt};
        default:
          return {Hex("c1"), std::nullopt, std::nullopt};
      }
    default:
      // Runs are mostly alike: a small number, as a clock's ticks are.
      value %= 300;
      return {value < 128 ? std::string(1, static_cast<char>(value)) : Form(0xcd, value, 2), value,
              static_cast<int64_t>(value)};
  }
}

// A run stops at the first item it does not take (every form ReadInt
// reads; the unsigned forms of what ReadUint reads), or one not all inside
// the cursor, having read every item before it as the reader would.
TEST(MsgCursor, RunsReadWhatTheReaderReadsAndStopWhereItWould) {
  for (uint64_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    std::vector<Item> items(1 + random() % 40);
    std::string bytes;
    for (Item& item : items) {
      item = RandomItem(random);
      bytes += item.bytes;
    }
    // A cut anywhere, in a copy of exactly its size: a sanitizer sees any
    // read past the cursor's end.
    size_t cut = random() % 4 == 0 ? random() % (bytes.size() + 1) : bytes.size();
    std::unique_ptr<uint8_t[]> held(new uint8_t[cut + 1]);
    std::memcpy(held.get(), bytes.data(), cut);
    size_t want = random() % (items.size() + 2);
    for (bool signed_run : {false, true}) {
      size_t expect = 0;
      size_t offset = 0;
      while (expect < want && expect < items.size() && offset + items[expect].bytes.size() <= cut &&
             (signed_run ? items[expect].as_int.has_value() : items[expect].Unsigned())) {
        offset += items[expect].bytes.size();
        ++expect;
      }
      MsgCursor in{held.get(), held.get() + cut};
      std::vector<uint64_t> unsigned_out(want + 1, 7);
      std::vector<int64_t> signed_out(want + 1, 7);
      size_t done = signed_run ? in.TakeIntRun(signed_out.data(), want)
                               : in.TakeUintRun(unsigned_out.data(), want);
      ASSERT_EQ(done, expect) << (signed_run ? "signed" : "unsigned");
      EXPECT_EQ(static_cast<size_t>(in.at - held.get()), offset);
      for (size_t i = 0; i < done; ++i) {
        if (signed_run) {
          EXPECT_EQ(signed_out[i], *items[i].as_int) << i;
        } else {
          EXPECT_EQ(unsigned_out[i], *items[i].as_uint) << i;
        }
      }
    }
  }
}

// A take that fails leaves the cursor where it was; one that succeeds
// moves it past the item exactly.
TEST(MsgCursor, ATakeConsumesItsItemOrNothing) {
  struct Case {
    std::string_view name;
    std::string bytes;
    bool taken;
    size_t consumed;
  };
  auto take = [](std::string_view name, MsgCursor& in) {
    uint32_t count = 0;
    std::string_view text;
    bool flag = false;
    uint64_t number = 0;
    if (name.starts_with("str")) return in.TakeStr(text);
    if (name.starts_with("array")) return in.TakeArrayHeader(count);
    if (name.starts_with("map")) return in.TakeMapHeader(count);
    if (name.starts_with("nil")) return in.TakeNil();
    if (name.starts_with("bool")) return in.TakeBool(flag);
    return in.TakeUint(number);
  };
  for (const Case& c : std::initializer_list<Case>{
           {"str fixed", Hex("a3") + "abc", true, 4},
           {"str empty", Hex("a0"), true, 1},
           {"str 8", Hex("d920") + std::string(32, 'x'), true, 34},
           {"str cut", Hex("a3") + "ab", false, 0},
           {"str 8 cut", Hex("d920") + std::string(31, 'x'), false, 0},
           {"str 8 without its size", Hex("d9"), false, 0},
           {"str 16 is left to the reader", Hex("da0001") + "x", false, 0},
           {"str of a number", Hex("05"), false, 0},
           {"array fixed", Hex("92") + Hex("0102"), true, 1},
           {"array 16", Hex("dc0002") + Hex("0102"), true, 3},
           {"array longer than what is here", Hex("93") + Hex("0102"), false, 0},
           {"array 16 cut", Hex("dc00"), false, 0},
           {"map fixed", Hex("81") + Hex("0102"), true, 1},
           {"map longer than what is here", Hex("82") + Hex("0102"), false, 0},
           {"nil", Hex("c0"), true, 1},
           {"nil of false", Hex("c2"), false, 0},
           {"bool", Hex("c3"), true, 1},
           {"bool of nil", Hex("c0"), false, 0},
           {"uint 32", Hex("ce00010000"), true, 5},
           {"uint 32 cut", Hex("ce000100"), false, 0},
           {"uint of a negative", Hex("ff"), false, 0},
           {"uint of nothing", "", false, 0},
       }) {
    SCOPED_TRACE(std::string(c.name));
    std::unique_ptr<uint8_t[]> held(new uint8_t[c.bytes.size() + 1]);
    std::memcpy(held.get(), c.bytes.data(), c.bytes.size());
    MsgCursor in{held.get(), held.get() + c.bytes.size()};
    EXPECT_EQ(take(c.name, in), c.taken);
    EXPECT_EQ(static_cast<size_t>(in.at - held.get()), c.consumed);
  }
}

// The reader's cursor stops at the item's budget as well as at the bytes
// it holds, and handing it back consumes what it read.
TEST(MsgCursor, TheReadersCursorKeepsTheItemBudget) {
  std::string bytes = Hex("92") + Hex("01020304");
  MsgReader reader(std::string_view(bytes), 3);
  ASSERT_TRUE(reader.BeginItem().ok());
  EXPECT_EQ(MUST(reader.ReadArrayHeader()), 2u);
  MsgCursor in = reader.Cursor();
  EXPECT_EQ(in.Left(), 2u);  // three bytes allowed, one read, four held
  uint64_t numbers[3] = {};
  EXPECT_EQ(in.TakeUintRun(numbers, 3), 2u);
  reader.Advance(in);
  EXPECT_EQ(reader.BudgetLeft(), 0u);
  EXPECT_EQ(numbers[1], 2u);
  Result<uint64_t> past = reader.ReadUint();
  ASSERT_FALSE(past.ok());
  EXPECT_TRUE(Is(past.error(), ErrObjStream)) << past.error().Message();
}

// The resumable walk ends where the reader's skip ends, or fails as it
// does, wherever its bytes are split; a truncated item stays open rather
// than failing, unless what is there is wrong already.
TEST(MsgSkip, WalksInPiecesAsTheWholeSkip) {
  struct Case {
    std::string_view name;
    std::string bytes;
    std::string want;
    size_t max_item_bytes = kObjMaxMessageBytes;
    int depth = 0;
  };
  std::string deep64(64, '\x91');
  deep64.push_back('\x01');
  std::string deep65(65, '\x91');
  deep65.push_back('\x01');
  const std::string kTooDeep = "objstream: nesting too deep";
  for (const Case& c : std::initializer_list<Case>{
           {"fixint", Hex("07"), "end 1"},
           {"negative fixint", Hex("ff"), "end 1"},
           {"nil", Hex("c0"), "end 1"},
           {"bool", Hex("c3"), "end 1"},
           {"uint 16", Hex("cd0102"), "end 3"},
           {"int 64", Hex("d3ffffffffffffff00"), "end 9"},
           {"float 32", Hex("ca3f800000"), "end 5"},
           {"float 64", Hex("cb3ff0000000000000"), "end 9"},
           {"fixstr", Hex("a3616263"), "end 4"},
           {"empty text", Hex("a0"), "end 1"},
           {"str 8", Hex("d903616263"), "end 5"},
           {"str 16", Hex("da0003616263"), "end 6"},
           {"str 32", Hex("db00000003616263"), "end 8"},
           {"bin 8", Hex("c4020102"), "end 4"},
           {"bin 32", Hex("c600000001ff"), "end 6"},
           {"fixext 1", Hex("d40102"), "end 3"},
           {"fixext 16",
            Hex("d801"
                "30313233343536373839616263646566"),
            "end 18"},
           {"ext 8", Hex("c70201aabb"), "end 5"},
           {"ext 16 empty", Hex("c8000005"), "end 4"},
           {"ext 32", Hex("c9000000010199"), "end 7"},
           {"nested lists and maps",
            Hex("9301"
                "92a161c0"
                "81a16b90"),
            "end 10"},
           {"empty map and list", Hex("9280dc0000"), "end 5"},
           {"map 16", Hex("de0001a16101"), "end 6"},
           {"map 32", Hex("df00000001a16192c2c3"), "end 10"},
           {"array 32", Hex("dd000000020102"), "end 7"},
           {"bytes after the item", Hex("0102"), "end 1"},
           {"a list followed by more",
            Hex("920102"
                "03"),
            "end 3"},
           {"as deep as allowed", deep64, "end 65"},
           {"one too deep", deep65, kTooDeep},
           {"too deep before its bytes", std::string(65, '\x91'), kTooDeep},
           {"too deep from where it starts", Hex("9101"), kTooDeep, kObjMaxMessageBytes, 64},
           {"reserved byte", Hex("c1"), "objstream: reserved byte 0xc1"},
           {"reserved byte inside", Hex("93a2616201c1"), "objstream: reserved byte 0xc1"},
           {"text past the budget", Hex("a56162636465"),
            "objstream: length 5 exceeds the 3 bytes left", 4},
           {"extension past the budget", Hex("d7"), "objstream: length 9 exceeds the 3 bytes left",
            4},
           {"count past the budget", Hex("dc0005"), "objstream: count 5 exceeds the 3 bytes left",
            6},
           {"map count past the budget", Hex("df80000000"),
            "objstream: count 4294967296 exceeds the 11 bytes left", 16},
           {"a head past the budget, cut short", Hex("cf00"), "objstream: item larger than 5 bytes",
            5},
           {"items past the budget", Hex("9201cd0102"), "objstream: item larger than 4 bytes", 4},
           {"items up to the budget", Hex("9301020304"), "end 4", 4},
           {"empty", "", "waiting"},
           {"text cut short", Hex("a36162"), "waiting"},
           {"head cut short", Hex("dc00"), "waiting"},
           {"number cut short", Hex("cb3ff0"), "waiting"},
           {"list cut short", Hex("9301a161"), "waiting"},
           {"map value missing", Hex("81a16b"), "waiting"},
       }) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(SkipByReads(c.bytes, c.max_item_bytes, c.depth), c.want);
    EXPECT_EQ(SkipWhole(c.bytes, c.max_item_bytes, c.depth), c.want);
    EXPECT_EQ(WalkInPieces(c.bytes, c.max_item_bytes, c.depth, {}), c.want);
    for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      SCOPED_TRACE(cut);
      EXPECT_EQ(WalkInPieces(c.bytes, c.max_item_bytes, c.depth, {cut}), c.want);
    }
    std::vector<size_t> every_byte;
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) every_byte.push_back(cut);
    EXPECT_EQ(WalkInPieces(c.bytes, c.max_item_bytes, c.depth, every_byte), c.want);
  }
}

// A walk of several items one after another, the way a record's entries
// follow its head.
TEST(MsgSkip, WalksSeveralItemsOrNone) {
  std::string bytes = Hex("01a16192c0c3") + Hex("07");
  MsgSkip three(kObjMaxMessageBytes, 0, 0, 3);
  MsgCursor in{reinterpret_cast<const uint8_t*>(bytes.data()),
               reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size()};
  EXPECT_TRUE(MUST(three.Walk(in)));
  EXPECT_EQ(three.Walked(), 6u);
  MsgSkip none(kObjMaxMessageBytes, 0, 0, 0);
  EXPECT_TRUE(MUST(none.Walk(in)));
  EXPECT_EQ(none.Walked(), 0u);
  // The budget counts the bytes of the item that went before the walk.
  MsgSkip late(8, 6, 0, 1);
  std::string text = Hex("a26162");
  MsgCursor over{reinterpret_cast<const uint8_t*>(text.data()),
                 reinterpret_cast<const uint8_t*>(text.data()) + text.size()};
  Result<bool> walked = late.Walk(over);
  ASSERT_FALSE(walked.ok());
  EXPECT_EQ(walked.error().Message(), "objstream: length 2 exceeds the 1 bytes left");
}

}  // namespace msgpack_test
}  // namespace base
