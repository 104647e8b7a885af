#pragma once
// The leaf parsers of the importer's value grammar: SVG white space,
// numbers, absolute lengths, MathJax ex lengths, unit intervals, solid
// colours, number lists and dash arrays. They are strict and return bare
// message texts that their callers frame ("element <%s> has invalid %s: %v").
// Package-private.
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/signal/signal.h"
#include "base/text/ascii.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::velasvgimport {

// Cancellation is polled every this many bytes of any text scan.
inline constexpr size_t kPollBytes = 4096;
// ... and every this many entries of any list.
inline constexpr size_t kPollEntries = 256;
// Numbers, lengths and unit intervals longer than this are refused unread:
// no number needs more, and the check bounds the conversion.
inline constexpr size_t kMaxNumberBytes = 512;
// Solid colours and paints longer than this are refused unread.
inline constexpr size_t kMaxColorBytes = 4096;
// Keywords longer than this are refused before lower-casing.
inline constexpr size_t kMaxKeywordBytes = 64;

// Shared by splitSVGNumberList; callers match it by identity.
inline const base::Error& ErrNumberListItemLimit =
    base::Error::Sentinel("SVG number list exceeds item limit");

// Polls a context cheaply: one atomic load while it is live, the context's
// error once it is done. Kept by loops that poll at every token.
class CancelPoll {
 public:
  explicit CancelPoll(const base::Context& ctx) : ctx_(ctx), done_(ctx.Done()) {}
  bool Live() const { return !done_.IsClosed(); }
  base::Error Err() const { return ctx_.Err(); }

 private:
  base::Context ctx_;  // a handle: copies share one context
  base::Signal done_;
};

inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Tab, line feed, form feed, carriage return and space.
inline bool IsSvgSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
// The context's error, or none.
inline base::Result<void> Poll(const base::Context& ctx) {
  base::Error err = ctx.Err();
  if (err) return err;
  return {};
}

// Without SVG white space at both ends; polls every 4096 bytes and once at
// the end.
base::Result<std::string_view> TrimSvgSpace(const base::Context& ctx, std::string_view text);
// Without Unicode White_Space code points at both ends.
std::string_view TrimUnicodeSpace(std::string_view text);
// Whether the text holds a Unicode White_Space code point.
bool IsUnicodeSpaceAt(std::string_view text, size_t at, size_t* length);
bool ContainsUnicodeSpace(std::string_view text);
base::Result<bool> ContainsAsciiEqualFold(const base::Context& ctx, std::string_view text,
                                          std::string_view needle);
using base::EqualFoldAscii;
using base::LowerAscii;
// Unicode lower-casing, refused beyond 64 bytes.
base::Result<std::string> StyleKeyword(std::string_view text);

// Our number grammar, then a correctly rounded conversion. Used by the path
// and transform parsers on text they have already scanned.
base::Result<double> ParseSvgNumber(std::string_view text);
// Converts text already matching the number grammar; none when the result
// is not finite. Underflow gives a signed zero or a subnormal.
bool ConvertScannedNumber(std::string_view scanned, double* out);
base::Result<double> ParseSvgLength(std::string_view text, bool allow_units);
base::Result<double> ParseMathJaxExLength(std::string_view text);
base::Result<double> ParseUnitInterval(std::string_view text);
base::Result<velaodara::Color> ParseSolidColor(std::string_view text);
// Item substrings separated by SVG white space and commas; a sign not after
// an exponent starts a new item. max_items < 0 means no maximum.
base::Result<std::vector<std::string_view>> SplitSvgNumberList(const base::Context& ctx,
                                                               std::string_view text,
                                                               int64_t max_items);
base::Result<std::vector<double>> ParseDashArray(const base::Context& ctx, std::string_view text);
base::Result<std::vector<velaodara::GradientStop>> StopsWithOpacity(
    const base::Context& ctx, const std::vector<velaodara::GradientStop>& stops, double opacity);
// alpha × opacity, rounded half away from zero.
uint8_t ScaleAlpha(uint8_t alpha, double opacity);

}  // namespace vela::velasvgimport
