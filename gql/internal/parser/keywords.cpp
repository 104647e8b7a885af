#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "gql/internal/parser/token.h"

namespace gql::parser {
namespace keywords_detail {  // this file's helpers; a unity batch keeps them apart

// Indexed by Kw.
constexpr std::array<std::string_view, 94> kKeywordTexts = {
    "",
    "acyclic",
    "all",
    "allshortestpaths",
    "and",
    "any",
    "as",
    "asc",
    "by",
    "call",
    "case",
    "cast",
    "collect",
    "commit",
    "contains",
    "cost",
    "count",
    "create",
    "date",
    "datetime",
    "delete",
    "desc",
    "detach",
    "different",
    "distinct",
    "drop",
    "duration",
    "edges",
    "elements",
    "else",
    "end",
    "ends",
    "except",
    "exists",
    "explain",
    "false",
    "filter",
    "for",
    "in",
    "insert",
    "intersect",
    "is",
    "is_normalized",
    "labeled",
    "let",
    "limit",
    "localdatetime",
    "match",
    "merge",
    "next",
    "nfc",
    "nfd",
    "nfkc",
    "nfkd",
    "none",
    "normalize",
    "normalized",
    "not",
    "null",
    "offset",
    "optional",
    "or",
    "order",
    "profile",
    "reduce",
    "remove",
    "repeatable",
    "return",
    "rollback",
    "session",
    "set",
    "shortest",
    "shortestpath",
    "simple",
    "single",
    "skip",
    "starts",
    "then",
    "timestamp",
    "trail",
    "true",
    "typed",
    "union",
    "unknown",
    "unwind",
    "value",
    "walk",
    "weightedshortestpath",
    "when",
    "where",
    "with",
    "xor",
    "yield",
    "zoned_datetime",
};

constexpr size_t kLongestKeyword = 20;

constexpr std::array<std::string_view, 49> kReservedWords = {
    "distinct", "optional", "return", "exists",  "order",  "limit",  "match",  "where", "false",
    "yield",    "with",     "when",   "then",    "else",   "case",   "call",   "skip",  "null",
    "true",     "desc",     "asc",    "end",     "and",    "not",    "as",     "by",    "or",
    "is",       "in",       "union",  "reduce",  "unwind", "filter", "let",    "for",   "next",
    "offset",   "shortest", "insert", "set",     "delete", "remove", "create", "drop",  "merge",
    "detach",   "session",  "commit", "rollback"};
constexpr std::array<std::string_view, 11> kWriteKeywords = {
    "insert", "set",    "delete",  "remove", "create",  "drop",
    "merge",  "detach", "session", "commit", "rollback"};

// Keywords by a hash of their length and their first, middle and last
// letter, in a table a fifth full where no two keywords share a slot (the
// multiplier was picked for that; BuildSlots checks it): a word is looked up
// with one probe and at most one comparison.
constexpr size_t kSlots = 512;

// Letters are hashed with the 0x20 bit set, which lowers an ASCII capital
// without a test. The word has at least one byte.
constexpr uint32_t HashWord(std::string_view word) {
  auto letter = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(word[at])) | 0x20u;
  };
  size_t size = word.size();
  uint32_t shape = (letter(0) << 24) | (letter((size - 1) / 2) << 16) | (letter(size - 1) << 8) |
                   static_cast<uint32_t>(size);
  static_assert(kSlots == 1u << 9);
  return (shape * 2654439149u) >> 23;  // the top 9 bits: a slot
}

struct Slots {
  std::array<uint8_t, kSlots> kw{};  // Kw values; 0 is an empty slot
  std::array<uint8_t, kKeywordTexts.size()> flags{};
  bool shared = false;  // two keywords in one slot
};
constexpr uint8_t kReservedFlag = 1;
constexpr uint8_t kWriteFlag = 2;

constexpr uint8_t IndexOf(std::string_view word) {
  for (size_t k = 1; k < kKeywordTexts.size(); ++k) {
    if (kKeywordTexts[k] == word) return static_cast<uint8_t>(k);
  }
  return 0;
}

constexpr Slots BuildSlots() {
  Slots slots;
  for (size_t k = 1; k < kKeywordTexts.size(); ++k) {
    std::string_view word = kKeywordTexts[k];
    size_t at = HashWord(word);
    if (slots.kw[at] != 0) slots.shared = true;
    slots.kw[at] = static_cast<uint8_t>(k);
  }
  for (std::string_view word : kReservedWords) slots.flags[IndexOf(word)] |= kReservedFlag;
  for (std::string_view word : kWriteKeywords) slots.flags[IndexOf(word)] |= kWriteFlag;
  return slots;
}

constexpr Slots kSlotTable = BuildSlots();
static_assert(!kSlotTable.shared, "two keywords share a slot: pick another multiplier");

// Keywords hold only lower-case ASCII letters and '_', which LookUp's
// comparison relies on.
constexpr bool OnlyLettersAndUnderscores() {
  for (size_t k = 1; k < kKeywordTexts.size(); ++k) {
    for (char c : kKeywordTexts[k]) {
      if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    }
  }
  return true;
}
static_assert(OnlyLettersAndUnderscores());

// Every reserved and write word is in the keyword list.
constexpr bool AllListed() {
  for (std::string_view word : kReservedWords) {
    if (IndexOf(word) == 0) return false;
  }
  for (std::string_view word : kWriteKeywords) {
    if (IndexOf(word) == 0) return false;
  }
  return kKeywordTexts.size() == static_cast<size_t>(Kw::kZonedDatetime) + 1;
}
static_assert(AllListed());

template <typename Unit>
Unit LoadUnit(const char* at) {
  Unit unit;
  std::memcpy(&unit, at, sizeof(Unit));
  return unit;
}

// The lookup compares a word with a keyword eight bytes at a time, three
// units in all, without a branch on either length: the word's bytes past
// its end are masked off, and the keyword's units are zero past its end.
constexpr size_t kUnits = 3;
constexpr size_t kUnitBytes = kUnits * sizeof(uint64_t);
static_assert(kLongestKeyword <= kUnitBytes);
static_assert(kLexReadAhead >= kUnitBytes);
static_assert(std::endian::native == std::endian::little, "units are read little-endian");

struct Units {
  std::array<uint64_t, kUnits> unit{};
  uint64_t size = 0;
};

// Indexed by Kw; the entry of kNoKeyword has size 0, which no word has.
constexpr std::array<Units, kKeywordTexts.size()> BuildKeywordUnits() {
  std::array<Units, kKeywordTexts.size()> units{};
  for (size_t k = 0; k < kKeywordTexts.size(); ++k) {
    std::string_view word = kKeywordTexts[k];
    for (size_t i = 0; i < word.size(); ++i) {
      units[k].unit[i / 8] |= uint64_t{static_cast<unsigned char>(word[i])} << (8 * (i % 8));
    }
    units[k].size = word.size();
  }
  return units;
}
constexpr std::array<Units, kKeywordTexts.size()> kKeywordUnits = BuildKeywordUnits();

// For a word of n bytes (up to kUnitBytes), the bits of each unit that hold
// its bytes.
constexpr std::array<std::array<uint64_t, kUnits>, kUnitBytes + 1> BuildMasks() {
  std::array<std::array<uint64_t, kUnits>, kUnitBytes + 1> masks{};
  for (size_t n = 0; n <= kUnitBytes; ++n) {
    for (size_t i = 0; i < n; ++i) masks[n][i / 8] |= uint64_t{0xFF} << (8 * (i % 8));
  }
  return masks;
}
constexpr std::array<std::array<uint64_t, kUnits>, kUnitBytes + 1> kMasks = BuildMasks();

// The keyword a word of `size` bytes at `at` is once its ASCII letters are
// lowered; kUnitBytes bytes from `at` must be readable. Each text byte gets
// the keyword byte's 0x20 bit: a keyword letter has it, so a capital in
// the text matches; '_' has not, and matches only itself.
inline Kw LookUpReadable(const char* at, size_t size) {
  constexpr uint64_t kCaseBits = 0x2020202020202020ull;
  uint8_t k = kSlotTable.kw[HashWord(std::string_view(at, size))];
  const Units& word = kKeywordUnits[k];
  const std::array<uint64_t, kUnits>& mask = kMasks[size < kUnitBytes ? size : kUnitBytes];
  uint64_t differ = size ^ word.size;
  for (size_t i = 0; i < kUnits; ++i) {
    uint64_t w = word.unit[i];
    differ |= ((LoadUnit<uint64_t>(at + 8 * i) & mask[i]) | (w & kCaseBits)) ^ w;
  }
  return differ == 0 ? static_cast<Kw>(k) : Kw::kNoKeyword;
}

// The same for a word with `readable` bytes readable from `at`; the word
// has at least one byte.
inline Kw LookUp(const char* at, size_t size, size_t readable) {
  if (readable >= kUnitBytes) return LookUpReadable(at, size);
  if (size > kLongestKeyword) return Kw::kNoKeyword;
  char copy[kUnitBytes] = {};
  std::memcpy(copy, at, size);
  return LookUpReadable(copy, size);
}

// Words of up to 16 bytes (nearly all) are read as two overlapping units.
inline bool IsAsciiText(std::string_view text) {
  const char* at = text.data();
  size_t size = text.size();
  auto high_bits = [&](auto unit) {
    using Unit = decltype(unit);
    constexpr Unit kHighBits = static_cast<Unit>(0x8080808080808080ull);
    return static_cast<Unit>((LoadUnit<Unit>(at) | LoadUnit<Unit>(at + size - sizeof(Unit))) &
                             kHighBits);
  };
  if (size > 16) {
    for (char c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
  }
  if (size >= 8) return high_bits(uint64_t{}) == 0;
  if (size >= 4) return high_bits(uint32_t{}) == 0;
  if (size >= 2) return high_bits(uint16_t{}) == 0;
  return size == 0 || static_cast<unsigned char>(at[0]) < 0x80;
}

// Whether two characters are equal under simple case folding.
bool FoldEqual(char32_t a, char32_t b) {
  if (a == b) return true;
  auto lower = [](char32_t r) { return static_cast<char32_t>(utf8proc_tolower(r)); };
  auto upper = [](char32_t r) { return static_cast<char32_t>(utf8proc_toupper(r)); };
  return lower(a) == lower(b) || upper(a) == upper(b);
}

}  // namespace keywords_detail

std::string Error::String() const { return base::Sprintf("at offset %d: %s", pos, msg); }

base::Error MakeError(int64_t pos, std::string msg) {
  Error record{pos, std::move(msg)};
  std::string text = record.String();
  return base::Error::WithPayload(std::move(text), std::move(record));
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsReservedWord(std::string_view text) { return IsReservedWord(AsciiKeywordOf(text)); }

bool IsReservedWord(Kw kw) {
  return (keywords_detail::kSlotTable.flags[static_cast<size_t>(kw)] &
          keywords_detail::kReservedFlag) != 0;
}

bool IsWriteKeyword(std::string_view text) { return IsWriteKeyword(AsciiKeywordOf(text)); }

bool IsWriteKeyword(Kw kw) {
  return (keywords_detail::kSlotTable.flags[static_cast<size_t>(kw)] &
          keywords_detail::kWriteFlag) != 0;
}

Kw AsciiKeywordOf(std::string_view text) {
  if (text.empty()) return Kw::kNoKeyword;
  return keywords_detail::LookUp(text.data(), text.size(), text.size());
}

Kw KeywordOf(std::string_view text) {
  Kw kw = AsciiKeywordOf(text);
  if (kw != Kw::kNoKeyword || keywords_detail::IsAsciiText(text)) return kw;
  // A word with other characters can still fold to a keyword (the long s
  // to s): rare enough to try every keyword.
  for (size_t k = 1; k < keywords_detail::kKeywordTexts.size(); ++k) {
    if (KeywordIs(text, keywords_detail::kKeywordTexts[k])) return static_cast<Kw>(k);
  }
  return Kw::kNoKeyword;
}

std::string_view KeywordText(Kw kw) {
  return keywords_detail::kKeywordTexts[static_cast<size_t>(kw)];
}

void ClassifyWord(Token& token) {
  Kw kw = AsciiKeywordOf(token.text);
  token.ascii_kw = kw;
  if (kw == Kw::kNoKeyword && !keywords_detail::IsAsciiText(token.text)) kw = KeywordOf(token.text);
  token.kw = kw;
}

void ClassifyAsciiWord(Token& token, size_t readable) {
  Kw kw = keywords_detail::LookUp(token.text.data(), token.text.size(), readable);
  token.ascii_kw = kw;
  token.kw = kw;
}

bool KeywordIs(std::string_view text, std::string_view keyword) {
  // ASCII first: nearly every identifier is.
  if (text.size() == keyword.size()) {
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != keyword[i]) return false;
    }
    return true;
  }
  // A character that folds to an ASCII letter takes at most three bytes and
  // at least one more than the letter, so only a longer text can still match.
  if (text.size() < keyword.size() || text.size() > 3 * keyword.size()) return false;
  bool ascii = std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return false;
  size_t at = 0;
  for (char want : keyword) {
    if (at >= text.size()) return false;
    base::DecodedRune rune = base::DecodeRune(text.substr(at));
    if (!keywords_detail::FoldEqual(rune.rune, static_cast<unsigned char>(want))) return false;
    at += rune.width;
  }
  return at == text.size();
}

std::string QuoteText(std::string_view text) { return base::Quote(text); }

}  // namespace gql::parser
