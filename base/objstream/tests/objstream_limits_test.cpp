// The decoded budget, the depth limit and the bound on descriptions, met
// alike by records read in place and read a byte at a time.
#include "base/objstream/objstream_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/objstream/objstream.h"
#include "base/objstream/tests/objstream_records.h"
#include "base/objstream/visited_list.h"

namespace base {
namespace objstream_test {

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

}  // namespace objstream_test
}  // namespace base
