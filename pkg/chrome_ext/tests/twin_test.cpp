// The object stream's JavaScript twin (js/src/objstream.js) against
// base/objstream: values written by one side read back equal through the
// other, under node (js/tests/twin_peer.mjs), and python3-msgpack reads the
// twin's items.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/any/any.h"
#include "base/objstream/msgpack.h"
#include "base/objstream/objstream.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "base/text/utf8.h"

namespace pkg::chrome_ext {
namespace twin_test {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// The order of the fields is part of the stream: N is number 1 and S number 2, while key 0 holds
// the type id. InnerRecords and the size arithmetic in the limits test depend on these numbers.
struct TwinInner {
  int64_t N = 0;
  std::string S;
  bool operator==(const TwinInner&) const = default;
  LARIMO_RECORD(TwinInner, "twin.Inner", LARIMO_FIELD(N), LARIMO_FIELD(S))
};

// Every kind the stream has; js/tests/twin_peer.mjs holds its twin.
#define TWIN_VALUE_FIELDS                                                                       \
  LARIMO_FIELD(B), LARIMO_FIELD(I), LARIMO_FIELD(U), LARIMO_FIELD(F), LARIMO_FIELD(S),          \
      LARIMO_FIELD(E), LARIMO_FIELD(T), LARIMO_FIELD(D), LARIMO_FIELD(Any), LARIMO_FIELD(Ints), \
      LARIMO_FIELD(Map), LARIMO_FIELD(Inners), LARIMO_FIELD(InnerMap), LARIMO_FIELD(Inner),     \
      LARIMO_FIELD(Nested), LARIMO_FIELD(Args)
// A new field has to be added in the macro above, in Equal, in Diff and in the JavaScript twin;
// one missing from Equal would go unchecked.
struct TwinValue {
  bool B = false;
  int64_t I = 0;
  uint64_t U = 0;
  double F = 0;
  std::string S;
  base::Error E;
  Clock::time_point T;
  std::chrono::nanoseconds D{0};
  base::Any Any;
  std::vector<int64_t> Ints;
  std::map<std::string, std::string> Map;
  std::vector<TwinInner> Inners;
  std::map<std::string, TwinInner> InnerMap;
  std::optional<TwinInner> Inner;
  std::vector<std::vector<std::string>> Nested;
  std::map<std::string, base::Any> Args;
  LARIMO_RECORD(TwinValue, "twin.Value", TWIN_VALUE_FIELDS)
};
// The same record as a newer peer has it.
struct TwinValueNewer : TwinValue {
  // The record keeps the name "twin.Value", so a peer that knows only the older fields still takes
  // the stream for its own type.
  std::string Extra;
  LARIMO_RECORD(TwinValueNewer, "twin.Value", LARIMO_EMBED(TwinValue), LARIMO_FIELD(Extra))
};

// Errors are compared by their message alone. F is compared with ==, which a NaN would fail even
// after a perfect round trip, so Gen::Float does not produce one.
bool Equal(const TwinValue& a, const TwinValue& b) {
  return a.B == b.B && a.I == b.I && a.U == b.U && a.F == b.F && a.S == b.S &&
         a.E.Message() == b.E.Message() && a.T == b.T && a.D == b.D && a.Any == b.Any &&
         a.Ints == b.Ints && a.Map == b.Map && a.Inners == b.Inners && a.InnerMap == b.InnerMap &&
         a.Inner == b.Inner && a.Nested == b.Nested && a.Args == b.Args;
}

// The names of the fields that differ, for a failure's message.
std::string Diff(const TwinValue& a, const TwinValue& b) {
  // Stays empty when all fields match; when B and T differ it becomes "B, T".
  std::string out;
  auto note = [&](bool same, const char* name) {
    if (!same) out += std::string(out.empty() ? "" : ", ") + name;
  };
  note(a.B == b.B, "B");
  note(a.I == b.I, "I");
  note(a.U == b.U, "U");
  note(a.F == b.F, "F");
  note(a.S == b.S, "S");
  note(a.E.Message() == b.E.Message(), "E");
  note(a.T == b.T, "T");
  note(a.D == b.D, "D");
  note(a.Any == b.Any, "Any");
  note(a.Ints == b.Ints, "Ints");
  note(a.Map == b.Map, "Map");
  note(a.Inners == b.Inners, "Inners");
  note(a.InnerMap == b.InnerMap, "InnerMap");
  note(a.Inner == b.Inner, "Inner");
  note(a.Nested == b.Nested, "Nested");
  note(a.Args == b.Args, "Args");
  return out;
}

// Values inside a base::Any are decoded without a static type to go by, so their types are
// registered by name. Several tests call this within one process, so registering the same pair
// again has to succeed. A failed ASSERT here leaves only this helper, not the calling test.
void Register() {
  ASSERT_TRUE(base::RegisterObjType<TwinInner>("twin.Inner").ok());
  ASSERT_TRUE(base::RegisterObjType<std::vector<base::Any>>("twin.Anys").ok());
}

std::string JsDir() { return CHROME_EXT_JS_DIR; }

// Runs the peer; its output is its verdict.
base::ProgramResult Peer(std::vector<std::string> args) {
  std::vector<std::string> argv{"node", JsDir() + "/tests/twin_peer.mjs"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Standard error is joined to the output, so a failing check can print the peer's complaint and
  // the last test can search for it.
  return base::RunProgram(argv, {.stderr_to = base::StderrTo::kStdout});
}

// A file that cannot be opened reads as an empty string, so callers also check the peer's status
// or the number of values decoded.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}
void WriteFile(const fs::path& path, const std::string& bytes) {
  // The temporary stream is flushed and closed at the end of the statement, before a peer is
  // started on the file.
  std::ofstream(path, std::ios::binary) << bytes;
}

template <typename T>
std::string EncodeAll(const std::vector<T>& values) {
  // One encoder serves the whole list because type ids run on through a stream. A fresh encoder
  // for each value would start its numbering again in the middle.
  base::ObjEncoder encoder;
  std::string out;
  for (const T& value : values) EXPECT_TRUE(encoder.Encode(value, out).ok());
  return out;
}

// Returns the values once the stream ends cleanly. With any other error the values read so far are
// dropped and the error is returned.
template <typename T>
base::Result<std::vector<T>> DecodeAll(const std::string& bytes) {
  base::SpanSource source(bytes);
  base::ObjDecoder decoder(source);
  std::vector<T> values;
  while (true) {
    // A new value for each item matters: zero fields are left out of the stream, so a reused one
    // would keep what the item before it had set.
    T value;
    base::Result<void> read = decoder.Decode(value);
    // The end of the stream also arrives as an error, so it has to be picked out before the
    // general error return.
    if (!read.ok() && base::Is(read.error(), base::ErrObjStreamEnd)) return values;
    if (!read.ok()) return read.error();
    values.push_back(std::move(value));
  }
}

// C++ writes `values`, node reads them as `kind` and writes them again, C++
// reads them back.
template <typename T>
std::vector<T> ThroughNode(const std::vector<T>& values, const std::string& kind) {
  base::TempDir dir("twin");
  WriteFile(dir.path() / "in", EncodeAll(values));
  base::ProgramResult run =
      Peer({"roundtrip", (dir.path() / "in").string(), (dir.path() / "out").string(), kind});
  // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and an
  // empty list returned. Callers then assert the size before they index.
  EXPECT_EQ(run.status, 0) << run.out;
  base::Result<std::vector<T>> back = DecodeAll<T>(ReadFile(dir.path() / "out"));
  EXPECT_TRUE(back.ok()) << back.error().Message();
  return back.ok() ? *back : std::vector<T>{};
}

// ---- seeded values ----

class Gen {
 public:
  // Values are drawn straight from the engine, whose sequence the standard fixes, and not through
  // the library's distributions, whose results differ between implementations. A seed therefore
  // identifies a run.
  explicit Gen(uint64_t seed) : rng_(seed) {}
  // Gives 0 to n - 1; n must not be 0.
  uint64_t Below(uint64_t n) { return rng_() % n; }
  int64_t Int() {
    // A quarter of the values lie in -100 to 99, to reach the short integer forms that random
    // 64-bit patterns almost never hit.
    return Below(4) == 0 ? static_cast<int64_t>(Below(200)) - 100 : static_cast<int64_t>(rng_());
  }
  double Float() {
    // A quarter are whole numbers from -50 to 49, a hard case for the twin, since a JavaScript
    // number does not tell 3.0 from 3.
    if (Below(4) == 0) return static_cast<double>(Below(100)) - 50;
    uint64_t bits = rng_();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // Random bits can also spell an infinity or a NaN; both are replaced by 0.5.
    return std::isfinite(value) ? value : 0.5;
  }
  std::string Text() {
    // The first pool encodes to one byte of UTF-8, the second to two, the next two to three and
    // the last to four. The gap between 0xd7ff and 0xe000 leaves out the surrogates, which are not
    // valid in UTF-8.
    static constexpr std::pair<uint32_t, uint32_t> kPools[] = {
        {0x20, 0x7e}, {0xa0, 0x7ff}, {0x800, 0xd7ff}, {0xe000, 0xfffd}, {0x10000, 0x10ffff}};
    std::string out;
    for (uint64_t i = Below(12); i > 0; --i) {
      auto [lo, hi] = kPools[Below(5)];
      // The + 1 includes the upper end: the first pool has 0x7e - 0x20 + 1 = 95 characters.
      base::AppendRune(out, static_cast<char32_t>(lo + Below(hi - lo + 1)));
    }
    return out;
  }
  TwinInner Inner() { return {.N = Int(), .S = Text()}; }
  base::Any AnyValue() {
    switch (Below(8)) {
      case 0:
        return base::Any();
      case 1:
        return base::Any(Text());
      case 2:
        return base::Any(Int());
      case 3:
        return base::Any(Below(2) == 1);
      case 4:
        return base::Any(Float());
      case 5:
        // Decoding this case needs TwinInner in the registry, so a test that uses Gen calls
        // Register first.
        return base::Any(Inner());
      case 6: {
        std::vector<std::string> list;
        for (uint64_t i = Below(4); i > 0; --i) list.push_back(Text());
        return base::Any(list);
      }
      default: {
        std::map<std::string, std::string> map;
        // Two equal keys leave one entry, so the map may hold fewer than the number drawn.
        for (uint64_t i = Below(3); i > 0; --i) map["k" + Text()] = Text();
        return base::Any(map);
      }
    }
  }
  TwinValue Value() {
    TwinValue v;
    v.B = Below(2) == 1;
    v.I = Int();
    // A third lie in 0 to 299, on both sides of the one-byte limit of 255; the rest also reach
    // values above the int64 maximum.
    v.U = Below(3) == 0 ? Below(300) : rng_();
    v.F = Float();
    v.S = Text();
    if (Below(2) == 1) v.E = base::Error::New("e" + Text());  // "" reads as no error
    // Any int64 is accepted, so times before 1970 occur as well. The conversion compiles only
    // where the system clock counts in nanoseconds.
    v.T = Clock::time_point(std::chrono::nanoseconds(Int()));
    v.D = std::chrono::nanoseconds(Int());
    v.Any = AnyValue();
    for (uint64_t i = Below(5); i > 0; --i) v.Ints.push_back(Int());
    for (uint64_t i = Below(4); i > 0; --i) v.Map["k" + Text()] = Text();
    for (uint64_t i = Below(3); i > 0; --i) v.Inners.push_back(Inner());
    for (uint64_t i = Below(3); i > 0; --i) v.InnerMap["k" + Text()] = Inner();
    if (Below(2) == 1) v.Inner = Inner();
    for (uint64_t i = Below(3); i > 0; --i) {
      std::vector<std::string> row;
      for (uint64_t j = Below(3); j > 0; --j) row.push_back(Text());
      v.Nested.push_back(row);
    }
    for (uint64_t i = Below(3); i > 0; --i) v.Args["k" + Text()] = AnyValue();
    return v;
  }

 private:
  std::mt19937_64 rng_;
};

// ---- tests ----

TEST(JsTwin, TableOfValuesRoundTrips) {
  Register();
  TwinValue every;
  every.B = true;
  every.I = std::numeric_limits<int64_t>::min();
  every.U = std::numeric_limits<uint64_t>::max();
  every.F = -1.5e300;
  every.S = "héllo, 世界 🌍";
  every.E = base::Error::New("it failed");
  every.T = Clock::time_point(std::chrono::nanoseconds(1'700'000'000'123'456'789));
  every.D = std::chrono::nanoseconds(-90'000'000'000);
  every.Any = base::Any(TwinInner{.N = 3, .S = "in any"});
  // 127 and 128 lie on either side of MessagePack's one-byte positive integers, and -33 is just
  // past the negative ones, which end at -32.
  every.Ints = {0, -1, 1, 127, 128, -33, 1LL << 40, std::numeric_limits<int64_t>::max()};
  every.Map = {{"a", "b"}, {"", "empty key"}};
  every.Inners = {TwinInner{.N = 1}, TwinInner{}, TwinInner{.S = "x"}};
  every.InnerMap = {{"k", TwinInner{.N = -7, .S = "v"}}};
  // This is 2^53 + 1, which a double rounds to 9007199254740992, so the twin has to carry it as
  // something other than a plain number.
  every.Inner = TwinInner{.N = 9007199254740993, .S = "past 2^53"};
  every.Nested = {{"a", "b"}, {}, {"c"}};
  every.Args = {{"url", base::Any(std::string("about:blank"))},
                {"focused", base::Any(true)},
                {"windowId", base::Any(int64_t{42})},
                {"ratio", base::Any(0.25)},
                {"none", base::Any()},
                {"list", base::Any(std::vector<std::string>{"a", "b"})},
                {"dict", base::Any(std::map<std::string, std::string>{{"x", "y"}})}};
  TwinValue zeros;  // every field left out
  TwinValue some;   // omitted zeros beside set fields
  some.S = "only this";
  some.Inner = TwinInner{};  // set, all zero: present
  some.Args = {{"n", base::Any(int64_t{-5})}};
  TwinValue anys;
  // A list of any values within another such list; this is the type registered as "twin.Anys".
  anys.Any = base::Any(std::vector<base::Any>{base::Any(std::string("deep")),
                                              base::Any(std::vector<base::Any>{base::Any(true)})});
  std::vector<TwinValue> table{every, zeros, some, anys};
  // The edges are those of 32-bit integers, 2147483648 and -2147483649, then the first whole
  // number a double cannot hold, then the int64 maximum.
  for (int64_t edge : {int64_t{0}, int64_t{-1}, int64_t{1} << 31, -(int64_t{1} << 31) - 1,
                       (int64_t{1} << 53) + 1, std::numeric_limits<int64_t>::max()}) {
    TwinValue v;
    v.I = edge;
    v.T = Clock::time_point(std::chrono::nanoseconds(edge));
    // The cast wraps: -1 becomes 18446744073709551615, the uint64 maximum.
    v.U = static_cast<uint64_t>(edge);
    table.push_back(v);
  }
  std::vector<TwinValue> back = ThroughNode(table, "{twin.Value}");
  ASSERT_EQ(back.size(), table.size());
  for (size_t i = 0; i < table.size(); ++i)
    EXPECT_TRUE(Equal(back[i], table[i])) << "value " << i << ": " << Diff(back[i], table[i]);
}

TEST(JsTwin, NewerPeersExtraFieldIsSkipped) {
  Register();
  // A newer C++ peer's field goes through a twin that does not know it.
  TwinValueNewer newer;
  newer.S = "kept";
  newer.Extra = "dropped by the older side";
  std::vector<TwinValueNewer> back =
      ThroughNode(std::vector<TwinValueNewer>{newer}, "{twin.Value}");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].S, "kept");
  // Node read the value as a type without this field and wrote it again, so the text set above
  // must be gone.
  EXPECT_EQ(back[0].Extra, "");
  // A newer twin's field is skipped by this side.
  base::TempDir dir("twin");
  base::ProgramResult run = Peer({"newer", (dir.path() / "newer").string()});
  ASSERT_EQ(run.status, 0) << run.out;
  base::Result<std::vector<TwinValue>> older = DecodeAll<TwinValue>(ReadFile(dir.path() / "newer"));
  ASSERT_TRUE(older.ok()) << older.error().Message();
  ASSERT_EQ(older->size(), 1u);
  // The same bytes are read with the newer type to prove that the extra field really was in the
  // stream; without that, the older type's success would show nothing.
  base::Result<std::vector<TwinValueNewer>> same =
      DecodeAll<TwinValueNewer>(ReadFile(dir.path() / "newer"));
  ASSERT_TRUE(same.ok());
  EXPECT_EQ((*same)[0].Extra, "from a newer peer");
  // Both arguments bind as TwinValue, so only the shared fields are compared.
  EXPECT_TRUE(Equal((*older)[0], (*same)[0]));
}

TEST(JsTwin, SeededRandomValuesBothWays) {
  Register();
  constexpr int kCount = 10000;
  // Each run draws its own seed. To repeat a failure, put the seed printed by the trace here.
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  // C++ to node and back.
  Gen gen(seed);
  std::vector<TwinValue> values;
  for (int i = 0; i < kCount; ++i) values.push_back(gen.Value());
  std::vector<TwinValue> back = ThroughNode(values, "{twin.Value}");
  ASSERT_EQ(back.size(), values.size());
  for (int i = 0; i < kCount; ++i) {
    // ASSERT stops at the first mismatch, where EXPECT could print up to 10000 of them.
    ASSERT_TRUE(Equal(back[i], values[i])) << "value " << i << ": " << Diff(back[i], values[i]);
  }
  // Node to C++ and back.
  base::TempDir dir("twin");
  std::string seed_text = std::to_string(seed);
  // The peer is a new process for each command, so "check" below is given the same seed and count
  // again to know which values to expect.
  base::ProgramResult made =
      Peer({"generate", seed_text, std::to_string(kCount), (dir.path() / "js").string()});
  ASSERT_EQ(made.status, 0) << made.out;
  base::Result<std::vector<TwinValue>> read = DecodeAll<TwinValue>(ReadFile(dir.path() / "js"));
  ASSERT_TRUE(read.ok()) << read.error().Message();
  ASSERT_EQ(read->size(), static_cast<size_t>(kCount));
  WriteFile(dir.path() / "cpp", EncodeAll(*read));
  base::ProgramResult checked =
      Peer({"check", seed_text, std::to_string(kCount), (dir.path() / "cpp").string()});
  EXPECT_EQ(checked.status, 0) << checked.out;
}

TEST(JsTwin, PythonMsgpackReadsTheTwinsItems) {
  base::TempDir dir("twin");
  fs::path stream = dir.path() / "stream";
  fs::path raw = dir.path() / "raw.json";
  // The count of 300 is also asserted inside the script, so the two must change together.
  ASSERT_EQ(Peer({"generate", "5", "300", stream.string()}).status, 0);
  ASSERT_EQ(Peer({"rawjson", stream.string(), raw.string()}).status, 0);
  // Python reads the items on its own and checks the stream's shape: each
  // item a description with the next type id or a value, record values
  // with their type id under key 0; then that it read what the library did.
  const char* script = R"(
import json, msgpack, sys
data = open(sys.argv[1], 'rb').read()
items = list(msgpack.Unpacker(__import__('io').BytesIO(data), raw=False, strict_map_key=False))
types = 0
values = 0
def norm(v):
    if isinstance(v, bool) or v is None or isinstance(v, (str, float)): return v
    if isinstance(v, int): return v if abs(v) <= 2**53 - 1 else {'$big': str(v)}
    if isinstance(v, list): return [norm(x) for x in v]
    if isinstance(v, dict): return {str(k): norm(x) for k, x in v.items()}
    raise TypeError(type(v))
def records_ok(v):
    if isinstance(v, dict):
        keys = list(v.keys())
        if keys and all(isinstance(k, int) for k in keys):
            assert keys[0] == 0 and 1 <= v[0] <= types, keys
        return all(records_ok(x) for x in v.values())
    if isinstance(v, list): return all(records_ok(x) for x in v)
    return True
for item in items:
    assert isinstance(item, list)
    if item[0] == 0:
        assert len(item) == 4 and item[1] == types + 1 and isinstance(item[2], str)
        assert len(item[3]) % 2 == 0 and all(isinstance(x, str) for x in item[3])
        types += 1
    else:
        assert item[0] == 1 and len(item) == 2
        assert isinstance(item[1], dict) and item[1][0] >= 1
        assert records_ok(item[1])
        values += 1
assert values == 300, values
def floats(v):  # JSON wrote large floats as integers; big integers are {'$big': ...}
    if isinstance(v, bool): return v
    if isinstance(v, int) and abs(v) > 2**53 - 1: return float(v)
    if isinstance(v, list): return [floats(x) for x in v]
    if isinstance(v, dict): return {k: floats(x) for k, x in v.items()}
    return v
want = floats(json.load(open(sys.argv[2])))
assert [norm(i) for i in items] == want
print('ok', types, values)
)";
  // With -c the script's own arguments start at sys.argv[1]: first the stream, then the JSON of
  // what the library read.
  base::ProgramResult run =
      base::RunProgram({"/usr/bin/python3", "-c", script, stream.string(), raw.string()},
                       {.stderr_to = base::StderrTo::kStdout});
  EXPECT_EQ(run.status, 0) << run.out;
  // The script prints "ok" as its last step, after its assertions have held.
  EXPECT_TRUE(run.out.starts_with("ok ")) << run.out;
}

// ---- limits ----

// A value nested `levels` deep in lists of any values.
base::Any Nest(int levels) {
  base::Any inner(std::string("leaf"));
  // Each turn wraps the value in one more list: Nest(0) is the text itself and Nest(2) is
  // [["leaf"]].
  for (int i = 0; i < levels; ++i) inner = base::Any(std::vector<base::Any>{inner});
  return inner;
}

// A stream of `types` descriptions of `fields` fields each, then a value of
// type 1. The first type's name takes `type_name_bytes`, each field's name
// `field_name_bytes` (at least its number's digits).
std::string Described(int types, int fields, size_t type_name_bytes, size_t field_name_bytes) {
  // The items are written by hand so that counts and names can go past what real record types
  // have. Described(1, 1, 1, 3) gives [0, 1, "n", ["0ff", "string"]] and then [1, {0: 1}].
  std::string out;
  base::MsgWriter w(out);
  for (int id = 1; id <= types; ++id) {
    w.ArrayHeader(4);
    w.Uint(0);
    w.Uint(static_cast<uint64_t>(id));
    w.Str(id == 1 ? std::string(type_name_bytes, 'n') : "t" + std::to_string(id));
    // A field takes two entries, its name and its kind, hence the doubled count.
    w.ArrayHeader(static_cast<uint32_t>(fields * 2));
    for (int f = 0; f < fields; ++f) {
      std::string name = std::to_string(f);
      // The padding follows the number, so names stay distinct: "1ff" and "11f" at three bytes.
      if (name.size() < field_name_bytes) name += std::string(field_name_bytes - name.size(), 'f');
      w.Str(name);
      w.Str("string");
    }
  }
  w.ArrayHeader(2);
  w.Uint(1);
  // The value holds only its type id and sets no field, so it decodes as an all-zero record
  // whatever the described names are.
  w.MapHeader(1);
  w.Uint(0);
  w.Uint(1);
  return out;
}

TEST(JsTwin, LimitsAreTheSameOnBothSides) {
  Register();
  struct Case {
    std::string name;
    std::string bytes;
    std::string kind;  // as node reads it
    bool want_ok;
  };
  auto any_stream = [](const base::Any& value) {
    base::ObjEncoder encoder;
    std::string out;
    EXPECT_TRUE(encoder.Encode(value, out).ok());
    return out;
  };
  auto text_stream = [](size_t bytes) {
    base::ObjEncoder encoder;
    std::string out;
    // N is zero and so left out of the item, which the overhead of 11 bytes below counts on: the
    // longest accepted text is the limit less 11.
    EXPECT_TRUE(encoder.Encode(TwinInner{.S = std::string(bytes, 'x')}, out).ok());
    return out;
  };
  // A description item takes 24 bytes of header for one of these names:
  // the largest text that keeps the value item within its limit, and one
  // byte more than the limit.
  const size_t value_overhead = 1 + 1 + 1 + 1 + 1 + 1 + 5;  // [1, {0: 1, 2: str32}]
  // Cases at a limit are paired with ones just past it. The depths 31 and 32 are written as
  // numbers, unlike the limits taken from constants, so a change of the depth limit has to be made
  // here by hand.
  std::vector<Case> cases{
      {"depth at the limit", any_stream(Nest(31)), "any", true},
      {"depth past the limit", any_stream(Nest(32)), "any", false},
      {"item at the limit", text_stream(base::kObjMaxMessageBytes - value_overhead), "{twin.Inner}",
       true},
      {"item past the limit", text_stream(base::kObjMaxMessageBytes - value_overhead + 1),
       "{twin.Inner}", false},
      {"types at the limit", Described(base::kObjMaxTypes, 1, 1, 1), "{twin.Inner}", true},
      {"types past the limit", Described(base::kObjMaxTypes + 1, 1, 1, 1), "{twin.Inner}", false},
      {"fields at the limit", Described(1, base::kObjMaxFields, 1, 1), "{twin.Inner}", true},
      {"fields past the limit", Described(1, base::kObjMaxFields + 1, 1, 1), "{twin.Inner}", false},
      {"names at the limit", Described(1, 1, base::kObjMaxNameBytes, base::kObjMaxNameBytes),
       "{twin.Inner}", true},
      {"type name past the limit", Described(1, 1, base::kObjMaxNameBytes + 1, 1), "{twin.Inner}",
       false},
      {"field name past the limit", Described(1, 1, 1, base::kObjMaxNameBytes + 1), "{twin.Inner}",
       false},
      // 1000 descriptions of 8 fields: about 4.1 MB counted, then 4.7 MB.
      {"descriptions under their limit", Described(1000, 8, 1, 440), "{twin.Inner}", true},
      {"descriptions past their limit", Described(1000, 8, 1, base::kObjMaxNameBytes),
       "{twin.Inner}", false},
  };
  base::TempDir dir("twin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This side's verdict first, so the case tests what it says it does.
    bool cpp_ok;
    if (c.kind == "any") {
      base::Result<std::vector<base::Any>> read = DecodeAll<base::Any>(c.bytes);
      // Each stream holds exactly one value, so the count also catches a decoder that stops early
      // without an error.
      cpp_ok = read.ok() && read->size() == 1;
    } else {
      base::Result<std::vector<TwinInner>> read = DecodeAll<TwinInner>(c.bytes);
      cpp_ok = read.ok() && read->size() == 1;
    }
    EXPECT_EQ(cpp_ok, c.want_ok);
    fs::path file = dir.path() / "limit";
    // The file is reused by the next case; opening it for writing empties it first.
    WriteFile(file, c.bytes);
    base::ProgramResult run = Peer({"accepts", file.string(), c.kind});
    EXPECT_EQ(run.status == 0, c.want_ok) << run.out;
  }
}

// A twin.Inner description, then a value item of `inners` record maps
// (read as "[]{twin.Inner}"), each given as its keys after the type id;
// a key of -1 is written as the text "x".
std::string InnerRecords(const std::vector<std::vector<int>>& inners) {
  // For example, {{2}, {-1}} becomes the value [1, [{0: 1, 2: ""}, {0: 1, "x": ""}]].
  std::string out;
  base::MsgWriter w(out);
  w.ArrayHeader(4);
  w.Uint(0);
  w.Uint(1);
  w.Str("twin.Inner");
  w.ArrayHeader(4);
  for (const char* text : {"N", "int", "S", "string"}) w.Str(text);
  w.ArrayHeader(2);
  w.Uint(1);
  w.ArrayHeader(static_cast<uint32_t>(inners.size()));
  for (const std::vector<int>& keys : inners) {
    // One more than the listed keys, for the type id under key 0.
    w.MapHeader(static_cast<uint32_t>(keys.size() + 1));
    w.Uint(0);
    w.Uint(1);
    for (int key : keys) {
      if (key < 0) {
        w.Str("x");
      } else {
        w.Uint(static_cast<uint64_t>(key));
      }
      // Every listed key gets an empty text, which suits S but not the integer N, so 2 is the one
      // described key a case should list.
      w.Str("");
    }
  }
  return out;
}

TEST(JsTwin, RecordKeysOutsideTheDescriptionAreRefusedOnBothSides) {
  Register();
  struct Case {
    std::string name;
    std::vector<std::vector<int>> inners;
    bool want_ok;
  };
  // A refused case must end with a record that has at least one key, because the message check
  // below takes the last key of the last record.
  const std::vector<Case> cases{
      {"every key described", {{2}, {}, {2}}, true},
      {"a field number past the description", {{2}, {3}}, false},
      {"a text key", {{}, {-1}}, false},
  };
  base::TempDir dir("twin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = InnerRecords(c.inners);
    // The item's value is itself a list of records, so the result is a list of lists.
    base::Result<std::vector<std::vector<TwinInner>>> read =
        DecodeAll<std::vector<TwinInner>>(bytes);
    EXPECT_EQ(read.ok(), c.want_ok) << (read.ok() ? "" : read.error().Message());
    fs::path file = dir.path() / "keys";
    WriteFile(file, bytes);
    base::ProgramResult run = Peer({"accepts", file.string(), "[]{twin.Inner}"});
    EXPECT_EQ(run.status == 0, c.want_ok) << run.out;
    // Only the case with key 3 gets here; the text key is held as -1 and is skipped. The exit
    // status alone does not say why a stream was refused, so the message is checked too.
    if (!c.want_ok && c.inners.back().back() > 0) {
      EXPECT_NE(run.out.find("field number 3 outside twin.Inner"), std::string::npos) << run.out;
    }
  }
}

}  // namespace twin_test
}  // namespace pkg::chrome_ext
