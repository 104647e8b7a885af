/*
 * Replaces HTML character references in a string in one pass from left to right. Unescape copies
 * the text between ampersands and, at each "&", hands the remaining input to a numeric or a named
 * step, which appends its result and says how many bytes to skip. The numeric step gathers digits
 * into a value and leaves its mapping to AppendCodePoint; the named step searches a generated
 * table. Decoded output is not scanned again, so "&amp;lt;" gives "&lt;".
 */
#include "vela/internal/htmlentity/htmlentity.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "vela/internal/htmlentity/named_references.h"

namespace vela::htmlentity {
namespace {

using generated::kNamedReferences;
using generated::NamedReference;

// Numeric values stop growing past the last code point, so no run of digits
// can overflow; the value is then U+FFFD whatever follows.
constexpr uint32_t kMaxCodePoint = 0x10FFFF;
// The shortest reference that can decode: "&#" plus one digit and ";" (or
// "&#x" plus ";", which decodes to U+FFFD).
constexpr size_t kMinNumericReference = 4;
// The longest name the standard allows without a closing ";" ("frac34",
// "middot", ...).
constexpr size_t kMaxLegacyName = 6;

// The HTML standard's replacements for numeric references to the C1
// controls 0x80-0x9F; zero keeps the value itself.
constexpr std::array<uint16_t, 32> kC1Replacements = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Expects a value up to 0x10FFFF that is no surrogate, which AppendCodePoint sees to. 0x20AC takes
// the three-byte form: E2 82 AC.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Binary search, so the table has to be sorted by name in byte order. Names are stored without the
// "&" but with their ";": "amp" and "amp;" are separate entries.
const NamedReference* FindName(std::string_view name) {
  const NamedReference* end = std::end(kNamedReferences);
  const NamedReference* it = std::lower_bound(
      std::begin(kNamedReferences), end, name,
      [](const NamedReference& entry, std::string_view key) { return entry.name < key; });
  if (it == end || it->name != name) return nullptr;
  return it;
}

bool IsAsciiAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace internal {

size_t AppendCodePoint(std::string& out, std::string_view rest, uint32_t value, size_t consumed) {
  (void)rest;
  // Too short to decode: only the "&" is consumed, and Unescape copies the remainder as plain
  // text. "&#9" has length 3 and stays, "&#9;" has 4 and becomes a tab.
  if (consumed < kMinNumericReference) {
    out.push_back('&');
    return 1;
  }
  // 0x80 becomes 0x20AC; 0x81 has a zero entry and falls through to the last branch, which keeps
  // it.
  if (value >= 0x80 && value <= 0x9F && kC1Replacements[value - 0x80] != 0) {
    AppendUtf8(out, kC1Replacements[value - 0x80]);
  } else if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > kMaxCodePoint) {
    AppendUtf8(out, 0xFFFD);
  } else {
    AppendUtf8(out, value);
  }
  return consumed;
}

size_t AppendNumeric(std::string& out, std::string_view rest) {
  // This check also makes rest[2] readable below.
  if (rest.size() < kMinNumericReference) {
    out.push_back('&');
    return 1;
  }
  bool hex = rest[2] == 'x' || rest[2] == 'X';
  size_t i = hex ? 3 : 2;
  uint32_t value = 0;
  for (; i < rest.size(); ++i) {
    int digit = DigitValue(rest[i], hex);
    if (digit < 0) break;
    // Past kMaxCodePoint further digits are still consumed but no longer counted in. The largest
    // possible result, 0x10FFFF * 16 + 15, fits 32 bits.
    if (value <= kMaxCodePoint) value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
  }
  size_t consumed = i;
  if (i < rest.size() && rest[i] == ';') ++consumed;
  return AppendCodePoint(out, rest, value, consumed);
}

size_t AppendNamed(std::string& out, std::string_view rest) {
  // The run of letters and digits stops before the next "&", so a reference that follows directly
  // is left for Unescape to find.
  size_t end = 1;
  while (end < rest.size() && IsAsciiAlphanumeric(rest[end])) ++end;
  bool semicolon = end < rest.size() && rest[end] == ';';
  size_t consumed = end + (semicolon ? 1 : 0);
  std::string_view candidate = rest.substr(0, consumed);
  // Copied through before any lookup: the two listed names, and an "&" with no name after it (end
  // == 1), as in "& b" or "&;".
  if (candidate == "&nGt;" || candidate == "&nLt;" || end == 1) {
    out.append(candidate);
    return consumed;
  }
  // A known name as written ("amp;", or a legacy "amp" without ";").
  if (const NamedReference* found = FindName(candidate.substr(1))) {
    out.append(found->value);
    return consumed;
  }
  // The longest legacy name at the start; the rest stays as text.
  std::string_view name = rest.substr(1, end - 1);
  // Counting down makes the longest match win. "&notit;" fails at 5 and 4 letters, matches "not"
  // at 3, and appends that character followed by "it;".
  for (size_t length = std::min(kMaxLegacyName, name.size()); length > 0; --length) {
    const NamedReference* found = FindName(name.substr(0, length));
    if (found == nullptr) continue;
    out.append(found->value);
    out.append(candidate.substr(1 + length));
    return consumed;
  }
  out.append(candidate);
  return consumed;
}

}  // namespace internal

std::string Unescape(std::string owned) {
  size_t amp = owned.find('&');
  if (amp == std::string::npos) return owned;
  // A view into owned, which therefore has to stay unchanged while out is built.
  std::string_view text = owned;
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (amp != std::string_view::npos) {
    out.append(text.substr(at, amp - at));
    std::string_view rest = text.substr(amp);
    size_t consumed = rest.size() > 1 && rest[1] == '#' ? internal::AppendNumeric(out, rest)
                                                        : internal::AppendNamed(out, rest);
    at = amp + consumed;
    // Each step consumes at least one byte, so the loop ends; at stays within text.size(), as
    // substr requires.
    amp = text.find('&', at);
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace vela::htmlentity
