#include <utf8proc.h>

#include <algorithm>
#include <array>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "gql/internal/parser/token.h"

namespace gql::parser {
namespace keywords_detail {  // this file's helpers; a unity batch keeps them apart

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
constexpr size_t kLongestKeyword = 8;

// Sorted at compile time, for binary search.

template <size_t N>
constexpr std::array<std::string_view, N> Sorted(std::array<std::string_view, N> words) {
  std::sort(words.begin(), words.end());
  return words;
}

constexpr std::array<std::string_view, 49> kReservedSorted = Sorted(kReservedWords);
constexpr std::array<std::string_view, 11> kWriteSorted = Sorted(kWriteKeywords);

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// By first letter, the lengths (bit n for n bytes) some word of the set has:
// most names are turned away before any comparison.
template <size_t N>
constexpr std::array<uint16_t, 26> LengthsByLetter(const std::array<std::string_view, N>& set) {
  std::array<uint16_t, 26> lengths{};
  for (std::string_view word : set) lengths[word[0] - 'a'] |= uint16_t(1u << word.size());
  return lengths;
}

template <size_t N>
bool InSet(const std::array<std::string_view, N>& set, const std::array<uint16_t, 26>& lengths,
           std::string_view text) {
  if (text.empty() || text.size() > kLongestKeyword) return false;
  char first = LowerAscii(text[0]);
  if (first < 'a' || first > 'z' || (lengths[first - 'a'] & (1u << text.size())) == 0) {
    return false;
  }
  char lowered[kLongestKeyword];
  for (size_t i = 0; i < text.size(); ++i) lowered[i] = LowerAscii(text[i]);
  return std::binary_search(set.begin(), set.end(), std::string_view(lowered, text.size()));
}

constexpr std::array<uint16_t, 26> kReservedLengths = LengthsByLetter(kReservedWords);
constexpr std::array<uint16_t, 26> kWriteLengths = LengthsByLetter(kWriteKeywords);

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

bool IsReservedWord(std::string_view text) {
  return keywords_detail::InSet(keywords_detail::kReservedSorted, keywords_detail::kReservedLengths,
                                text);
}

bool IsWriteKeyword(std::string_view text) {
  return keywords_detail::InSet(keywords_detail::kWriteSorted, keywords_detail::kWriteLengths,
                                text);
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
