#include <utf8proc.h>

#include <algorithm>
#include <array>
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

// Reading a word of up to kLongestKeyword bytes a few bytes at a time:
// two loads that overlap cover every length from one to twice their width,
// so each byte is read once or twice and never past the end.
template <typename Unit>
Unit LoadUnit(const char* at) {
  Unit unit;
  std::memcpy(&unit, at, sizeof(Unit));
  return unit;
}

// The bits in which the pieces of `text` and `word` (both `size` bytes, the
// word a keyword) differ once each text byte has the keyword byte's 0x20
// bit set; zero when the text is the keyword under ASCII lowering. A
// keyword letter has that bit, so a capital in the text matches; '_' has
// not, and matches only itself.
template <typename Unit>
Unit FoldedDifference(const char* text, const char* word, size_t size) {
  constexpr Unit kCaseBits = static_cast<Unit>(0x2020202020202020ull);
  auto differ = [&](size_t at) {
    Unit w = LoadUnit<Unit>(word + at);
    return static_cast<Unit>((LoadUnit<Unit>(text + at) | (w & kCaseBits)) ^ w);
  };
  return static_cast<Unit>(differ(0) | differ(size - sizeof(Unit)));
}

inline bool FoldedEqual(const char* text, const char* word, size_t size) {
  static_assert(kLongestKeyword <= 24);
  if (size >= 16) {
    return (FoldedDifference<uint64_t>(text, word, 16) |
            FoldedDifference<uint64_t>(text + 8, word + 8, size - 8)) == 0;
  }
  if (size >= 8) return FoldedDifference<uint64_t>(text, word, size) == 0;
  if (size >= 4) return FoldedDifference<uint32_t>(text, word, size) == 0;
  if (size >= 2) return FoldedDifference<uint16_t>(text, word, size) == 0;
  return (text[0] | (word[0] & 0x20)) == word[0];
}

// The keyword a word is once its ASCII letters are lowered; the word has
// one to kLongestKeyword bytes.
inline Kw LookUp(std::string_view text) {
  uint8_t k = kSlotTable.kw[HashWord(text)];
  std::string_view word = kKeywordTexts[k];  // empty for an empty slot
  return word.size() == text.size() && FoldedEqual(text.data(), word.data(), word.size())
             ? static_cast<Kw>(k)
             : Kw::kNoKeyword;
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
  if (text.empty() || text.size() > keywords_detail::kLongestKeyword) return Kw::kNoKeyword;
  return keywords_detail::LookUp(text);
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

void ClassifyAsciiWord(Token& token) {
  Kw kw = AsciiKeywordOf(token.text);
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
