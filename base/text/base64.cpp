#include "base/text/base64.h"

#include <cstdint>
#include <string>

namespace base {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a Base64 digit, or -1 for any other character.
int DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// base/timex quotes with this library, and the formatter prints durations
// with base/timex, so the message is put together without the formatter.
Error InvalidAt(size_t offset) {
  return Error::Wrap(ErrInvalidBase64.Message() + " at input byte " + std::to_string(offset),
                     {ErrInvalidBase64});
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  // Written in place into the text's final size.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* next = out.data();
  auto at = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    next[0] = kAlphabet[(group >> 18) & 63];
    next[1] = kAlphabet[(group >> 12) & 63];
    next[2] = kAlphabet[(group >> 6) & 63];
    next[3] = kAlphabet[group & 63];
    next += 4;
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t group = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    next[0] = kAlphabet[(group >> 18) & 63];
    next[1] = kAlphabet[(group >> 12) & 63];
    if (rest == 2) next[2] = kAlphabet[(group >> 6) & 63];  // else the padding stays
  }
  return out;
}

Result<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;  // the digits of the current group of four so far
  int count = 0;       // places of the current group filled, padding included
  int padding = 0;
  bool done = false;  // a padded group ends the text
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (done) return InvalidAt(i);
    uint32_t value = 0;
    if (c == '=') {
      // Padding fills only the last one or two places of a group.
      if (count < 2) return InvalidAt(i);
      ++padding;
    } else {
      int digit = DigitValue(c);
      if (digit < 0 || padding > 0) return InvalidAt(i);
      value = static_cast<uint32_t>(digit);
    }
    group = group << 6 | value;
    if (++count < 4) continue;
    out += static_cast<char>(group >> 16);
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(group & 0xFF);
    group = 0;
    count = 0;
    done = padding > 0;
  }
  if (count != 0) return InvalidAt(text.size());
  return out;
}

Result<void> DecodeBase64CanonicalInto(std::string_view text, std::string& out) {
  if (text.size() % 4 != 0) return InvalidAt(text.size());
  const size_t start = out.size();
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t group = 0;
    int padding = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      int digit = DigitValue(c);
      bool last_group = i + 4 == text.size();
      if (c == '=' && last_group && k >= 2 && (k == 3 || text[i + 3] == '=')) {
        ++padding;
        digit = 0;
      } else if (digit < 0 || padding > 0) {
        out.resize(start);
        return InvalidAt(i + k);
      }
      group = group << 6 | static_cast<uint32_t>(digit);
    }
    // The bits that padding leaves unused must be zero.
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
      out.resize(start);
      return InvalidAt(i + 3 - static_cast<size_t>(padding));
    }
    out += static_cast<char>(group >> 16);
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(group & 0xFF);
  }
  return {};
}

}  // namespace base
