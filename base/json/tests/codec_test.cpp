/*
 * Pins down the exact bytes the JSON codec writes and what it accepts when reading. Small record
 * types declare their fields and tags, and the tests encode them, compare the text literally, and
 * decode it back into a fresh or deliberately pre-filled value. Further tests cover the streaming
 * sink, the depth limit, raw values, times, base64 and the document tree. The last one runs in a
 * child process, where two globals let an exit handler and a detached thread wait for each other.
 * Since the expected texts are literal, a change in key order, escaping or number format shows up
 * here.
 */
#include "base/json/codec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/signal/signal.h"

namespace base {
namespace {

using TimePoint = std::chrono::system_clock::time_point;

// The smallest record, used wherever a test needs a nested object: inside an optional, behind a
// shared_ptr, or alone as {"count":7}.
struct Inner {
  int count = 0;
  LARIMO_RECORD(Inner, "json.Inner", LARIMO_FIELD(count, R"(json:"count")"))
};

// Covers the tag forms side by side: a renamed key, no tag at all (`ratio` goes by its field
// name), omitempty, and "-", which keeps a field out of the JSON.
struct Sample {
  std::string name;
  double ratio = 0;
  std::vector<uint8_t> bytes;
  std::map<std::string, int> scores;
  std::optional<Inner> inner;
  std::string skipped;
  std::string empty;
  LARIMO_RECORD(Sample, "json.Sample", LARIMO_FIELD(name, R"(json:"name")"), LARIMO_FIELD(ratio),
                LARIMO_FIELD(bytes, R"(json:"bytes,omitempty")"),
                LARIMO_FIELD(scores, R"(json:"scores")"), LARIMO_FIELD(inner, R"(json:"inner")"),
                LARIMO_FIELD(skipped, R"(json:"-")"),
                LARIMO_FIELD(empty, R"(json:"empty,omitempty")"))
};

TEST(JsonCodec, RecordWritesFieldsInOrderWithSortedMapKeysAndEscapes) {
  Sample sample{"<a&b>\xe2\x80\xa8", 1.5, {1, 2, 3}, {{"z", 1}, {"a", 2}}, Inner{4}, "x", ""};
  Result<std::string> json = EncodeJson(sample);
  ASSERT_TRUE(json.ok()) << json.error().Message();
  EXPECT_EQ(*json, R"({"name":"\u003ca\u0026b\u003e\u2028","ratio":1.5,"bytes":"AQID",)"
                   R"("scores":{"a":2,"z":1},"inner":{"count":4}})");
  Sample back;
  ASSERT_TRUE(DecodeJson(*json, &back).ok());
  EXPECT_EQ(back.name, sample.name);
  EXPECT_EQ(back.ratio, 1.5);
  EXPECT_EQ(back.bytes, sample.bytes);
  EXPECT_EQ(back.scores, sample.scores);
  ASSERT_TRUE(back.inner.has_value());
  EXPECT_EQ(back.inner->count, 4);
  // "x" was never written, so the decoded record keeps its default.
  EXPECT_EQ(back.skipped, "");
}

// Has no names in JSON: kGreen is written as the number 1 and read back from it.
enum class Color : uint8_t { kRed, kGreen };

struct Base {
  std::string id;
  LARIMO_RECORD(Base, "json.Base", LARIMO_FIELD(id, R"(json:"id")"))
};

// The inherited constructors allow Names{"a", "b"}; with braces the initializer-list constructor
// wins over the iterator-pair one, so this is a list of two strings.
class Names : public std::vector<std::string> {
 public:
  using std::vector<std::string>::vector;
};

class Table : public std::map<std::string, Names, std::less<>> {};

// Every kind "omitempty" knows, and the derived list and map classes.
struct Kinds : Base {
  // Each field declared here carries omitempty while the embedded `id` does not, which is why a
  // value with nothing set still encodes as {"id":""}.
  bool flag = false;
  int64_t number = 0;
  Color color = Color::kRed;
  float ratio = 0;
  std::optional<Names> names;
  std::optional<int> maybe;
  std::shared_ptr<Inner> pointer;
  std::unordered_map<std::string, bool> set;
  Table table;
  RawJson raw;
  // Embedding puts the base's members at the same level as the record's own, at the place where
  // the base is listed; here `id` comes first.
  LARIMO_RECORD(Kinds, "json.Kinds", LARIMO_EMBED(Base),
                LARIMO_FIELD(flag, R"(json:"flag,omitempty")"),
                LARIMO_FIELD(number, R"(json:"number,omitempty")"),
                LARIMO_FIELD(color, R"(json:"color,omitempty")"),
                LARIMO_FIELD(ratio, R"(json:"ratio,omitempty")"),
                LARIMO_FIELD(names, R"(json:"names,omitempty")"),
                LARIMO_FIELD(maybe, R"(json:"maybe,omitempty")"),
                LARIMO_FIELD(pointer, R"(json:"pointer,omitempty")"),
                LARIMO_FIELD(set, R"(json:"set,omitempty")"),
                LARIMO_FIELD(table, R"(json:"table,omitempty")"),
                LARIMO_FIELD(raw, R"(json:"raw,omitempty")"))
};

TEST(JsonCodec, OmitEmptyLeavesOutZeroValuesAndEmptyOptionalLists) {
  Kinds kinds;
  kinds.names = Names{};  // present but empty counts as empty
  EXPECT_EQ(*EncodeJson(kinds), R"({"id":""})");

  kinds.id = "k";
  kinds.flag = true;
  kinds.number = -3;
  kinds.color = Color::kGreen;
  // Must come out as 0.1, the shortest text that reads back as this float; widened to double
  // first, it would show digits such as 0.10000000149.
  kinds.ratio = 0.1f;
  kinds.names = Names{"a", "b"};
  kinds.maybe = 0;  // an optional scalar is empty only when absent
  kinds.pointer = std::make_shared<Inner>(Inner{2});
  // An unordered_map has no order of its own, so the expected x before y shows that keys are
  // sorted on writing.
  kinds.set = {{"y", true}, {"x", false}};
  kinds.table["t"] = Names{"n"};
  // The blanks around and inside the raw text go away, but 2.50 keeps its trailing zero: raw
  // numbers are carried as text and not reformatted.
  kinds.raw = RawJson{" [1, 2.50] "};
  Result<std::string> json = EncodeJson(kinds);
  ASSERT_TRUE(json.ok()) << json.error().Message();
  std::string want = R"({"id":"k","flag":true,"number":-3,"color":1,"ratio":0.1,)"
                     R"("names":["a","b"],"maybe":0,"pointer":{"count":2},)"
                     R"("set":{"x":false,"y":true},"table":{"t":["n"]},"raw":[1,2.50]})";
  EXPECT_EQ(*json, want);

  Kinds back;
  ASSERT_TRUE(DecodeJson(*json, &back).ok());
  EXPECT_EQ(back.id, "k");
  EXPECT_EQ(back.color, Color::kGreen);
  EXPECT_EQ(back.ratio, 0.1f);
  EXPECT_EQ(back.names, kinds.names);
  EXPECT_EQ(back.maybe, 0);
  ASSERT_NE(back.pointer, nullptr);
  EXPECT_EQ(back.pointer->count, 2);
  EXPECT_EQ(back.set, kinds.set);
  EXPECT_EQ(back.table, kinds.table);
  EXPECT_EQ(back.raw.text, "[1,2.50]");
  // Encoding the decoded value again must give the same text, which also covers the fields not
  // compared one by one above.
  EXPECT_EQ(*EncodeJson(back), want);
}

// Keys are read from the tags once per record type; what they say must not
// depend on which value, or which type, is written first.
struct OddKeys : Base {
  // The record lists Base after `plain`, so the keys follow that list and not the layout in
  // memory, where the base comes first. In the raw string literal the key of `marked` holds a real
  // backslash followed by u2028, so the output doubles the backslash instead of showing a U+2028
  // escape. `note` has an empty name before the comma and falls back to its field name, and its
  // json tag is found behind another one.
  int plain = 0;
  int marked = 0;
  std::string note;
  LARIMO_RECORD(OddKeys, "json.OddKeys", LARIMO_FIELD(plain), LARIMO_EMBED(Base),
                LARIMO_FIELD(marked, R"(json:"a<b>&\u2028,omitempty" log:"m")"),
                LARIMO_FIELD(note, R"(log:"n" json:",omitempty")"))
};

TEST(JsonCodec, TagKeysAreWrittenTheSameForEveryValueOfAType) {
  struct Case {
    OddKeys value;
    std::string_view want;
  };
  auto make = [](std::string id, int plain, int marked, std::string note) {
    OddKeys keys;
    keys.id = std::move(id);
    keys.plain = plain;
    keys.marked = marked;
    keys.note = std::move(note);
    return keys;
  };
  // Starts non-empty and is reused for each case, so a writer that appended instead of replacing
  // would fail the comparison.
  std::string buffer = "left over";
  // The cases differ in which omitempty fields are present: `note` and `marked` are both absent,
  // then both there, then only `note` is. A key list cached from the first value alone would give
  // the later ones wrong text.
  for (const Case& c : std::initializer_list<Case>{
           {make("x", 1, 0, ""), R"({"plain":1,"id":"x"})"},
           {make("", 0, 2, "n"),
            R"({"plain":0,"id":"","a\u003cb\u003e\u0026\\u2028":2,"note":"n"})"},
           {make("<", -3, 0, "\x80"), R"({"plain":-3,"id":"\u003c","note":"\ufffd"})"},
       }) {
    EXPECT_EQ(EncodeJson(c.value).value_or("?"), c.want);
    ASSERT_TRUE(EncodeJsonTo(c.value, buffer).ok());
    EXPECT_EQ(buffer, c.want);
    OddKeys back;
    ASSERT_TRUE(DecodeJson(c.want, &back).ok());
    EXPECT_EQ(back.marked, c.value.marked);
    EXPECT_EQ(back.note, c.value.note == "\x80" ? "\xef\xbf\xbd" : c.value.note);
  }
  // Another type through the same buffer, then a failure.
  ASSERT_TRUE(EncodeJsonTo(Inner{7}, buffer).ok());
  EXPECT_EQ(buffer, R"({"count":7})");
  std::vector<double> bad{1, std::nan("")};
  // Fails at the NaN after the 1 has already been accepted; the next call must still produce
  // exactly "1", with nothing left from the failed attempt.
  EXPECT_FALSE(EncodeJsonTo(bad, buffer).ok());
  ASSERT_TRUE(EncodeJsonTo(bad[0], buffer).ok());
  EXPECT_EQ(buffer, "1");
}

TEST(JsonCodec, NullEmptiesOptionalsAndPointersAndLeavesOtherTargets) {
  Kinds kinds;
  kinds.id = "kept";
  kinds.names = Names{"a"};
  kinds.pointer = std::make_shared<Inner>();
  // One null per kind of target: a plain string ignores it, an optional and a pointer are reset,
  // and a raw value stores the word itself. The unknown member names2 must be skipped and not
  // taken for `names`.
  ASSERT_TRUE(
      DecodeJson(R"({"id":null,"names":null,"pointer":null,"raw":null,"names2":[]})", &kinds).ok());
  EXPECT_EQ(kinds.id, "kept");
  EXPECT_FALSE(kinds.names.has_value());
  EXPECT_EQ(kinds.pointer, nullptr);
  EXPECT_EQ(kinds.raw.text, "null");
}

TEST(JsonCodec, DecodingMatchesNamesIgnoringCaseAndSkipsUnknownMembers) {
  Sample back;
  ASSERT_TRUE(DecodeJson(R"({"NAME":"n","Ratio":2,"other":[1,{}],"inner":null})", &back).ok());
  EXPECT_EQ(back.name, "n");
  EXPECT_EQ(back.ratio, 2);
  EXPECT_FALSE(back.inner.has_value());
  // An exact match wins over a case-insensitive one; of duplicates the last.
  ASSERT_TRUE(DecodeJson(R"({"name":"exact","Name":"folded","name":"last"})", &back).ok());
  EXPECT_EQ(back.name, "last");
  // No key matches exactly here, so both fold to `name` and the later one decides.
  ASSERT_TRUE(DecodeJson(R"({"NAME":"first","Name":"second"})", &back).ok());
  EXPECT_EQ(back.name, "second");
}

TEST(JsonCodec, MapsAreAddedToAndLaterDuplicatesWin) {
  // The target starts with an entry that is not in the text; it has to survive, because decoding
  // merges into the map instead of clearing it.
  std::map<std::string, int> map{{"kept", 1}};
  ASSERT_TRUE(DecodeJson(R"({"a":1,"a":2,"b":3})", &map).ok());
  EXPECT_EQ(map, (std::map<std::string, int>{{"a", 2}, {"b", 3}, {"kept", 1}}));
}

TEST(JsonCodec, MismatchedKindsAndOutOfRangeNumbersFail) {
  struct Case {
    std::string_view json;
  };
  // Each text fails for an int for its own reason: wrong kinds, a fraction, an exponent (1e2 is
  // refused although it equals 100), a value beyond 32 bits, an unclosed array, a second value
  // after the first, and no value at all.
  for (const Case& c : std::initializer_list<Case>{{R"("x")"},
                                                   {"1.5"},
                                                   {"1e2"},
                                                   {"99999999999"},
                                                   {"[1"},
                                                   {"{}"},
                                                   {"true"},
                                                   {"1 2"},
                                                   {""}}) {
    SCOPED_TRACE(c.json);
    int value = 7;
    EXPECT_FALSE(DecodeJson(c.json, &value).ok());
  }
  int value = 7;
  ASSERT_TRUE(DecodeJson("null", &value).ok());
  EXPECT_EQ(value, 7);  // null leaves the target as it was

  uint8_t small = 0;
  // The limits are those of the target type: 255 is the largest uint8_t, so 256 is the first value
  // refused, and -1 fails for lack of a sign.
  EXPECT_FALSE(DecodeJson("256", &small).ok());
  EXPECT_FALSE(DecodeJson("-1", &small).ok());
  uint64_t large = 0;
  ASSERT_TRUE(DecodeJson("18446744073709551615", &large).ok());
  EXPECT_EQ(large, UINT64_MAX);
  int64_t negative = 0;
  // This is 2^63, one more than INT64_MAX, while the unsigned target above takes values up to 2^64
  // - 1.
  EXPECT_FALSE(DecodeJson("9223372036854775808", &negative).ok());
  float single = 0;
  // Fits a double but not a float, whose largest finite value is about 3.4e38; it must fail and
  // not turn into infinity.
  EXPECT_FALSE(DecodeJson("1e300", &single).ok());
  double number = 0;
  ASSERT_TRUE(DecodeJson("12", &number).ok());
  EXPECT_EQ(number, 12);

  Sample sample;
  Result<void> wrong = DecodeJson(R"({"name":5})", &sample);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Message(), "json: cannot unmarshal number into value of type string");
}

TEST(JsonCodec, SyntaxErrorsAndInvalidUtf8AreReported) {
  // The target is a string, so several of these texts are also of the wrong kind; the syntax error
  // has to be the one reported. The lone 0xff byte is refused here, whereas ReadJsonString in
  // scan.cpp would replace it with U+FFFD.
  for (std::string_view bad : {"{", "[1,]", R"({"a" 1})", "nul", "\"\xff\"", "01"}) {
    SCOPED_TRACE(bad);
    std::string target;
    Result<void> read = DecodeJson(bad, &target);
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(Is(read.error(), ErrJsonSyntax)) << read.error().Message();
  }
}

TEST(JsonCodec, NonFiniteFloatsCannotBeEncoded) {
  EXPECT_TRUE(Is(EncodeJson(std::nan("")).error(), ErrUnsupportedJsonValue));
  // The bad number sits behind a good one, so the error has to come out of the middle of a list
  // too.
  EXPECT_FALSE(EncodeJson(std::vector<double>{1, INFINITY}).ok());
  EXPECT_FALSE(EncodeJson(std::vector<float>{NAN}).ok());
}

// Nested(2) is "[[]]": as many levels as the argument says, with the innermost array empty.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonCodec, NestingIsLimitedTheSameWayWhenReadingAndWriting) {
  RawJson raw;
  // The limit itself is still allowed, for reading and for writing; one level more is refused.
  ASSERT_TRUE(DecodeJson(Nested(kMaxJsonDepth), &raw).ok());
  EXPECT_EQ(raw.text, Nested(kMaxJsonDepth));
  EXPECT_EQ(*EncodeJson(raw), Nested(kMaxJsonDepth));
  Result<void> read = DecodeJson(Nested(kMaxJsonDepth + 1), &raw);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(Is(read.error(), ErrJsonTooDeep));

  // A raw value counts inside the containers around it.
  std::vector<RawJson> list{RawJson{Nested(kMaxJsonDepth)}};
  EXPECT_TRUE(Is(EncodeJson(list).error(), ErrJsonTooDeep));

  // A value nested too deep in itself stops at the limit.
  struct Chain {
    std::shared_ptr<Chain> next;
    LARIMO_RECORD(Chain, "json.Chain", LARIMO_FIELD(next, R"(json:"next")"))
  };
  auto chain = std::make_shared<Chain>();
  // The object now contains itself, so only the depth limit can end the encoding.
  chain->next = chain;
  Result<std::string> cyclic = EncodeJson(chain);
  // Breaks the ownership cycle before the check; otherwise the shared_ptr would hold itself alive
  // and the object would never be freed.
  chain->next = nullptr;
  EXPECT_TRUE(Is(cyclic.error(), ErrJsonTooDeep));
}

// Pieces as they arrive; fixed ones are marked with a leading '='.
void CollectPiece(void* context, std::string_view piece, std::string_view fixed) {
  // `context` is the vector the test passed along with the callback. The pieces are copied into
  // strings, and one call may deliver both parts, the variable one first.
  auto* pieces = static_cast<std::vector<std::string>*>(context);
  if (!piece.empty()) pieces->emplace_back(piece);
  if (!fixed.empty()) pieces->push_back("=" + std::string(fixed));
}

TEST(JsonCodec, StreamedPiecesMakeUpTheTextSplitAtMembersWithRecordKeysFixed) {
  // `bytes` is empty and tagged omitempty, so no piece for it appears below.
  Sample sample{"a", 1.5, {}, {{"z", 1}, {"a", 2}}, Inner{4}, "x", ""};
  std::string plain = *EncodeJson(sample);
  std::vector<std::string> pieces;
  std::string buffer = "old text";
  ASSERT_TRUE(EncodeJsonTo(sample, buffer, &CollectPiece, &pieces).ok());
  EXPECT_EQ(buffer, plain);
  // Leaving out the = marks and joining the pieces gives `plain`. Keys of record fields arrive as
  // fixed pieces, with the comma before them included. Map keys are data, so they come in ordinary
  // pieces that are split between members.
  EXPECT_EQ(pieces, (std::vector<std::string>{"{", R"(="name":)", R"("a")", R"(=,"ratio":)", "1.5",
                                              R"(=,"scores":)", "{", R"("a":2)", R"(,"z":1})",
                                              R"(=,"inner":)", "{", R"(="count":)", "4}}"}));

  // Record keys come from the same bytes every time.
  std::vector<const char*> addresses[2];
  // Encodes the same sample twice and keeps only the addresses of the fixed pieces, one list per
  // run.
  for (auto& list : addresses) {
    JsonWriter::PieceSink note = [](void* context, std::string_view, std::string_view fixed) {
      if (!fixed.empty()) static_cast<std::vector<const char*>*>(context)->push_back(fixed.data());
    };
    ASSERT_TRUE(EncodeJsonTo(sample, buffer, note, &list).ok());
  }
  // Four keys of Sample are written (name, ratio, scores, inner) and one of Inner (count).
  EXPECT_EQ(addresses[0].size(), 5u);
  // These are pointers, so equality means the same memory and not merely the same characters.
  EXPECT_EQ(addresses[0], addresses[1]);

  // Text written before streaming starts is not handed over.
  JsonWriter writer;
  writer.BeginArray();
  writer.Int(1);
  pieces.clear();
  // At this point the writer already holds "[1". The sink gets only what follows, beginning with
  // the comma that separates the second element, while Finish still returns the whole text.
  writer.StreamTo(&CollectPiece, &pieces);
  writer.BeginObject();
  writer.Key("k");
  writer.Bool(true);
  writer.EndObject();
  writer.EndArray();
  EXPECT_EQ(*std::move(writer).Finish(), R"([1,{"k":true}])");
  EXPECT_EQ(pieces, (std::vector<std::string>{",{", R"("k":true}])"}));

  // A failure ends the streaming: nothing from it on is handed over.
  Sample bad = sample;
  bad.ratio = NAN;
  pieces.clear();
  EXPECT_FALSE(EncodeJsonTo(bad, buffer, &CollectPiece, &pieces).ok());
  // The key of `ratio` had gone out before its value turned out to be NaN, so a receiver can be
  // left with a cut-off text and must rely on the returned error.
  EXPECT_EQ(pieces, (std::vector<std::string>{"{", R"(="name":)", R"("a")", R"(=,"ratio":)"}));
  pieces.clear();
  // A list of numbers has no members to split at, so even the "[1" before the NaN was still held
  // back when the failure came.
  EXPECT_FALSE(EncodeJsonTo(std::vector<double>{1, NAN}, buffer, &CollectPiece, &pieces).ok());
  EXPECT_TRUE(pieces.empty());
}

enum class Level : int8_t { kNone, kSome };

// None of the fields has a tag, so each is written under its own name even when empty. Adding a
// field means extending both expected texts and the list of pieces.
struct EmptyForms {
  bool flag = false;
  int count = 0;
  Level level = Level::kNone;
  double ratio = 0;
  // Compares equal to 0 but must be written as -0, so a plain comparison with zero is not enough
  // to recognise the empty form.
  double negative_zero = -0.0;
  float small = 0;
  std::string text;
  std::optional<int> maybe;
  std::shared_ptr<Inner> pointer;
  RawJson raw;
  std::vector<int> list;
  // Present but empty: written as [], where an absent optional gives null.
  std::optional<std::vector<int>> present_list = std::vector<int>{};
  std::map<std::string, int> map;
  LARIMO_RECORD(EmptyForms, "json.EmptyForms", LARIMO_FIELD(flag), LARIMO_FIELD(count),
                LARIMO_FIELD(level), LARIMO_FIELD(ratio), LARIMO_FIELD(negative_zero),
                LARIMO_FIELD(small), LARIMO_FIELD(text), LARIMO_FIELD(maybe), LARIMO_FIELD(pointer),
                LARIMO_FIELD(raw), LARIMO_FIELD(list), LARIMO_FIELD(present_list),
                LARIMO_FIELD(map))
};

TEST(JsonCodec, EmptyValuesOfEveryKindAreWrittenAsUsual) {
  constexpr std::string_view kEmpty =
      R"({"flag":false,"count":0,"level":0,"ratio":0,"negative_zero":-0,"small":0,"text":"",)"
      R"("maybe":null,"pointer":null,"raw":null,"list":[],"present_list":[],"map":{}})";
  EXPECT_EQ(*EncodeJson(EmptyForms{}), kEmpty);
  // Moves each field away from its empty form, in some cases to a value that only looks empty,
  // such as an optional holding 0 or a list holding one 0.
  EmptyForms full;
  full.flag = true;
  full.count = -1;
  full.level = Level::kSome;
  full.ratio = 0.5;
  full.negative_zero = 1;
  full.small = 2;
  full.text = "t";
  full.maybe = 0;
  full.pointer = std::make_shared<Inner>();
  full.raw.text = "0";
  full.list = {0};
  // The reverse for this field: its default is a present list, so the other form is null.
  full.present_list.reset();
  full.map["k"] = 0;
  EXPECT_EQ(*EncodeJson(full),
            R"({"flag":true,"count":-1,"level":1,"ratio":0.5,"negative_zero":1,"small":2,)"
            R"("text":"t","maybe":0,"pointer":{"count":0},"raw":0,"list":[0],)"
            R"("present_list":null,"map":{"k":0}})");
  // Streamed, a member whose value is in its type's empty form comes whole.
  std::vector<std::string> pieces;
  std::string buffer;
  ASSERT_TRUE(EncodeJsonTo(EmptyForms{}, buffer, &CollectPiece, &pieces).ok());
  EXPECT_EQ(buffer, kEmpty);
  // For flag, count and the like, key and value come as a single fixed piece. -0 is not the empty
  // form of a double, so its key and value are split, and lists and maps also keep their brackets
  // out of the fixed piece.
  EXPECT_EQ(pieces,
            (std::vector<std::string>{"{", R"(="flag":false)", R"(=,"count":0)", R"(=,"level":0)",
                                      R"(=,"ratio":0)", R"(=,"negative_zero":)", "-0",
                                      R"(=,"small":0)", R"(=,"text":"")", R"(=,"maybe":null)",
                                      R"(=,"pointer":null)", R"(=,"raw":null)", R"(=,"list":)",
                                      "[]", R"(=,"present_list":)", "[]", R"(=,"map":)", "{}}"}));
}

TEST(JsonCodec, RawValuesAreCheckedCompactedAndEscaped) {
  Result<std::string> json = EncodeJson(RawJson{"{ \"a\" : \"<\\u0041>\", \"n\": 1E+2 }"});
  ASSERT_TRUE(json.ok()) << json.error().Message();
  EXPECT_EQ(*json, R"({"a":"\u003cA\u003e","n":1E+2})");
  EXPECT_EQ(*EncodeJson(RawJson{}), "null");
  Result<std::string> bad = EncodeJson(RawJson{"{"});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(Is(bad.error(), ErrJsonSyntax));
}

TEST(JsonCodec, TimesRoundTripAsRfc3339) {
  struct Case {
    std::string_view text, want;
  };
  // Lower-case t and z, a fraction of zeros and the offset -00:00 are accepted and normalised. The
  // last case converts to UTC: 01:00 at +02:00 on 1 March is 23:00 the day before, which is 29
  // February in the leap year 2024.
  for (const Case& c : std::initializer_list<Case>{
           {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
           {"0001-01-01t00:00:00.000z", "0001-01-01T00:00:00Z"},
           {"0001-01-01T00:00:00-00:00", "0001-01-01T00:00:00Z"},
           {"2024-02-29T12:30:45.5Z", "2024-02-29T12:30:45.5Z"},
           {"2024-02-29T12:30:45.000000001Z", "2024-02-29T12:30:45.000000001Z"},
           {"2024-03-01T01:00:00+02:00", "2024-02-29T23:00:00Z"}}) {
    SCOPED_TRACE(c.text);
    Result<TimePoint> time = ParseJsonTime(c.text);
    ASSERT_TRUE(time.ok()) << time.error().Message();
    EXPECT_EQ(FormatJsonTime(*time), c.want);
  }
  // The default TimePoint is written as year 1 and not as 1970, so year 1 serves as the text of an
  // unset time.
  EXPECT_EQ(*ParseJsonTime("0001-01-01T00:00:00Z"), TimePoint{});
  // In turn: a day that does not exist, a blank for the T, no zone, a year out of range, a moment
  // just after the unset time, and a decimal point without digits.
  for (std::string_view bad :
       {"2024-02-30T00:00:00Z", "2024-01-01 00:00:00Z", "2024-01-01T00:00:00",
        "9999-01-01T00:00:00Z", "0001-01-01T00:00:01Z", "0001-01-01T00:00:00.Z"}) {
    EXPECT_FALSE(ParseJsonTime(bad).ok()) << bad;
  }

  struct Stamped {
    TimePoint at;
    LARIMO_RECORD(Stamped, "json.Stamped", LARIMO_FIELD(at, R"(json:"at,omitempty")"))
  };
  // omitempty does not drop a time, not even the default one.
  EXPECT_EQ(*EncodeJson(Stamped{}), R"({"at":"0001-01-01T00:00:00Z"})");
  // Starts from the current time, so the check below can only pass if decoding really replaced the
  // value.
  Stamped back{std::chrono::system_clock::now()};
  ASSERT_TRUE(DecodeJson(R"({"at":"1970-01-01T00:00:01Z"})", &back).ok());
  EXPECT_EQ(back.at, TimePoint(std::chrono::seconds(1)));
  EXPECT_FALSE(DecodeJson(R"({"at":5})", &back).ok());
}

TEST(JsonCodec, BytesTravelAsBase64) {
  std::vector<uint8_t> bytes{0xff, 0xfe};
  // The bits of ff fe split into 111111 111111 111000, that is 63, 63 and 56, or //4 in the
  // standard alphabet, padded with one = sign.
  EXPECT_EQ(*EncodeJson(bytes), R"("//4=")");
  std::vector<uint8_t> back;
  ASSERT_TRUE(DecodeJson(R"("AQID")", &back).ok());
  EXPECT_EQ(back, (std::vector<uint8_t>{1, 2, 3}));
  Result<void> bad = DecodeJson(R"("A!==")", &back);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(Is(bad.error(), ErrInvalidBase64));
}

TEST(JsonDocument, NodesExposeKindsNumbersAndMembersInTextOrder) {
  Result<JsonDocument> document = JsonDocument::Parse(
      R"( {"b":[true,null,-5,18446744073709551615,2.5e0],"a":"t\u00e9","B":{}} )");
  ASSERT_TRUE(document.ok()) << document.error().Message();
  JsonNode root = document->Root();
  ASSERT_EQ(root.Kind(), JsonKind::kObject);
  ASSERT_EQ(root.Size(), 3u);
  std::vector<std::string> keys;
  root.ForEachMember([&](const std::string& key, JsonNode) { keys.push_back(key); });
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "B"}));
  // There is no member "A", so the lookup falls back to "a"; "B" exists and is preferred to "b",
  // which holds the array.
  EXPECT_EQ(root.Find("A")->String(), "t\xc3\xa9");
  EXPECT_EQ(root.Find("B")->Kind(), JsonKind::kObject);
  EXPECT_FALSE(root.Find("c").has_value());

  JsonNode list = root.MemberValue(0);
  EXPECT_TRUE(list.At(0).Bool());
  EXPECT_TRUE(list.At(1).IsNull());
  // Each accessor answers only if the number fits its type: -5 has no unsigned form, 2^64 - 1 no
  // signed one, and 2.5e0 is available only as a double.
  EXPECT_EQ(list.At(2).Int(), -5);
  EXPECT_FALSE(list.At(2).Uint().has_value());
  EXPECT_EQ(list.At(3).Uint(), UINT64_MAX);
  EXPECT_FALSE(list.At(3).Int().has_value());
  EXPECT_FALSE(list.At(4).Int().has_value());
  EXPECT_EQ(list.At(4).Double(), 2.5);
  EXPECT_EQ(list.KindName(), "array");
  EXPECT_EQ(root.Dump(), R"({"b":[true,null,-5,18446744073709551615,2.5e0],"a":"té","B":{}})");
}

namespace codec_test_detail {

// Set by the exit handler in the main thread and polled by the encoding thread, hence atomic.
std::atomic<bool> exiting{false};
Signal* encoded_past_exit = nullptr;  // the death test child's; never destroyed

// Runs after the exit work of what the encoding thread makes on first use
// (it is registered before that) and waits until the thread has gone on
// past it.
void WaitForEncodingPastExit() {
  // The flag has to be set before the wait, since the thread counts its rounds towards the signal
  // only once it sees it. The wait is bounded, so the child ends even if the signal does not come.
  exiting.store(true);
  (void)encoded_past_exit->WaitFor(std::chrono::seconds(5));
}

}  // namespace codec_test_detail

// A thread still encoding and decoding records while the process exits must
// find each record type's keys whole (under the sanitizers destroyed ones
// are a use after free).
TEST(JsonCodecDeathTest, RecordKeysOutliveExitWhileDetachedThreadsUseThem) {
  using namespace codec_test_detail;
  // A fresh process, not a fork, so the exit is this test's alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        encoded_past_exit = new Signal();
        std::atexit(WaitForEncodingPastExit);
        Signal started;
        std::thread([started] {
          int after_exit = 0;
          for (int i = 0;; ++i) {
            Inner inner{i};
            Result<std::string> json = EncodeJson(inner);
            // An abort ends the child by a signal instead of exit code 0, which is how a wrong
            // result in this thread fails the test.
            if (!json.ok() || *json != "{\"count\":" + std::to_string(i) + "}") std::abort();
            if (!DecodeJson(*json, &inner).ok()) std::abort();
            // By now the thread has encoded and decoded 101 records, so what is created on first
            // use exists before the main thread calls exit.
            if (i == 100) started.Close();
            // Counts rounds made after exit began; the test for exactly 1000 closes the signal
            // once, though the loop runs on until the process is gone.
            if (exiting.load() && ++after_exit == 1000) encoded_past_exit->Close();
          }
        }).detach();
        started.Wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace base
