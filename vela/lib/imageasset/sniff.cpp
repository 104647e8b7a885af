// Content sniffing as the WHATWG MIME Sniffing standard's "rules for
// identifying an unknown MIME type" (no scriptable check, sniff bytes 512).
#include <cctype>

#include "vela/lib/imageasset/imageasset_internal.h"

namespace vela::imageasset::internal {
namespace {

// Only this many leading bytes are looked at.
constexpr size_t kSniffBytes = 512;

// One row of the signature table. A zero mask byte makes that position a wildcard, and
// skip_whitespace lets the match begin after leading whitespace.
struct MaskedSignature {
  std::string_view mask, pattern, type;
  bool skip_whitespace;
};

// Narrower than std::isspace: vertical tab is left out, and IsBinaryByte counts it as binary.
bool IsSniffWhitespace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// Compares (data & mask) with the pattern byte by byte. The mask must be at least as long as the
// pattern, because it is indexed by pattern position. Only the data byte is masked, so a pattern
// byte with bits outside its mask can never match.
bool MatchMasked(std::string_view data, const MaskedSignature& s) {
  size_t at = 0;
  if (s.skip_whitespace) {
    while (at < data.size() && IsSniffWhitespace(static_cast<unsigned char>(data[at]))) ++at;
  }
  // Wildcard positions count towards the length too: the WebP pattern needs 4 + 4 + 6 = 14 bytes.
  // Since at never passes the end, the subtraction cannot wrap.
  if (data.size() - at < s.pattern.size()) return false;
  for (size_t i = 0; i < s.pattern.size(); ++i) {
    if ((uint8_t(data[at + i]) & uint8_t(s.mask[i])) != uint8_t(s.pattern[i])) return false;
  }
  return true;
}

// An HTML tag start: the name case-insensitively, then a space or ">".
bool MatchHtmlTag(std::string_view data, std::string_view tag) {
  size_t at = 0;
  while (at < data.size() && IsSniffWhitespace(static_cast<unsigned char>(data[at]))) ++at;
  // The extra byte is the terminator read after the loop.
  if (data.size() - at < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    char c = data[at + i];
    // Only the data is upper-cased, so tags must be passed in upper case.
    if (std::toupper(static_cast<unsigned char>(c)) != tag[i]) return false;
  }
  // The terminator keeps short tags from matching longer ones: "<BR>" tested against "<B" ends in
  // 'R' and fails, so the order of the tag list does not matter.
  char end = data[at + tag.size()];
  return end == ' ' || end == '>';
}

// Tab, line feed, form feed, carriage return and escape (0x1B) are not binary, nor is any byte
// from 0x20 up, so UTF-8 text passes.
bool IsBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// Lengths come from sizeof because masks and patterns contain zero bytes, at which a view built
// from a plain pointer would stop. "OggS\x00" has sizeof 6 and gives 5 bytes. The arguments must
// therefore be string literals, not pointers.
#define SNIFF_SIG(mask, pattern, type)                                                        \
  MaskedSignature {                                                                           \
    std::string_view(mask, sizeof(mask) - 1), std::string_view(pattern, sizeof(pattern) - 1), \
        type, false                                                                           \
  }

}  // namespace

// Tries HTML tags, then the signatures in table order, then MP4, and takes the first match. What
// remains is split into binary and text by its bytes; empty data matches nothing and ends as plain
// text.
std::string SniffContentType(std::string_view data) {
  data = data.substr(0, kSniffBytes);
  for (std::string_view tag :
       {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
        "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"}) {
    if (MatchHtmlTag(data, tag)) return "text/html; charset=utf-8";
  }
  static const MaskedSignature kSignatures[] = {
      {std::string_view("\xFF\xFF\xFF\xFF\xFF", 5), "<?xml", "text/xml; charset=utf-8", true},
      SNIFF_SIG("\xFF\xFF\xFF\xFF\xFF", "%PDF-", "application/pdf"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "%!PS-Adobe-",
                "application/postscript"),
      SNIFF_SIG("\xFF\xFF\x00\x00", "\xFE\xFF\x00\x00", "text/plain; charset=utf-16be"),
      SNIFF_SIG("\xFF\xFF\x00\x00", "\xFF\xFE\x00\x00", "text/plain; charset=utf-16le"),
      SNIFF_SIG("\xFF\xFF\xFF\x00", "\xEF\xBB\xBF\x00", "text/plain; charset=utf-8"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF", "\x00\x00\x01\x00", "image/x-icon"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF", "\x00\x00\x02\x00", "image/x-icon"),
      SNIFF_SIG("\xFF\xFF", "BM", "image/bmp"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF\xFF\xFF", "GIF87a", "image/gif"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF\xFF\xFF", "GIF89a", "image/gif"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF",
                "RIFF\x00\x00\x00\x00WEBPVP", "image/webp"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "\x89PNG\x0D\x0A\x1A\x0A", "image/png"),
      SNIFF_SIG("\xFF\xFF\xFF", "\xFF\xD8\xFF", "image/jpeg"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF", "\x1A\x45\xDF\xA3", "video/webm"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", "FORM\x00\x00\x00\x00AIFF",
                "audio/aiff"),
      SNIFF_SIG("\xFF\xFF\xFF", "ID3", "audio/mpeg"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF\xFF", "OggS\x00", "application/ogg"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "MThd\x00\x00\x00\x06", "audio/midi"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF",
                "RIFF\x00\x00\x00\x00"
                "AVI ",
                "video/avi"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", "RIFF\x00\x00\x00\x00WAVE",
                "audio/wave"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF", "OTTO", "font/otf"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF", "ttcf", "font/collection"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF", "wOFF", "font/woff"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF", "wOF2", "font/woff2"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF", "\x00\x01\x00\x00", "font/ttf"),
      SNIFF_SIG("\xFF\xFF\xFF", "\x1F\x8B\x08", "application/x-gzip"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF", "PK\x03\x04", "application/zip"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "Rar!\x1A\x07\x00", "application/x-rar-compressed"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "Rar!\x1A\x07\x01\x00",
                "application/x-rar-compressed"),
      SNIFF_SIG("\xFF\xFF\xFF\xFF", "\x00\x61\x73\x6D", "application/wasm"),
  };
  for (const MaskedSignature& s : kSignatures) {
    if (MatchMasked(data, s)) return std::string(s.type);
  }
  // MP4: a box of type "ftyp" whose brands include "mp4".
  if (data.size() >= 12) {
    // The box length is a big-endian 32-bit number. Each byte goes through uint8_t first, since a
    // negative char would otherwise spread its sign into the upper bits.
    uint32_t box = uint32_t(uint8_t(data[0])) << 24 | uint32_t(uint8_t(data[1])) << 16 |
                   uint32_t(uint8_t(data[2])) << 8 | uint8_t(data[3]);
    // A box longer than the bytes kept for sniffing is not examined, so the substr calls below
    // stay in range.
    if (box % 4 == 0 && box <= data.size() && data.substr(4, 4) == "ftyp") {
      // Brands are four bytes each, starting at 8. A box of 24 bytes tests offsets 8, 16 and 20.
      for (size_t at = 8; at + 3 <= box; at += 4) {
        // Bytes 12 to 15 hold the minor version, not a brand.
        if (at == 12) continue;
        if (data.substr(at, 3) == "mp4") return "video/mp4";
      }
    }
  }
  for (char c : data) {
    if (IsBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace vela::imageasset::internal
