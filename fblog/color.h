#pragma once
// Terminal colours of the log printer: ECMA-48 select-graphic-rendition
// sequences around a text, and the decision whether to write them.
//
//   fblog::Colorize("INFO", {fblog::kGreen, fblog::kBold}, true);
//   // "\x1b[32;1mINFO\x1b[0;22m"
#include <initializer_list>
#include <string>
#include <string_view>

namespace fblog {

// Attribute codes.
inline constexpr int kBold = 1;
inline constexpr int kFaint = 2;
inline constexpr int kRed = 31;
inline constexpr int kGreen = 32;
inline constexpr int kYellow = 33;
inline constexpr int kBlue = 34;
inline constexpr int kMagenta = 35;
inline constexpr int kCyan = 36;

enum class Colors {
  kAuto,  // as the environment says (ColorsFromEnvironment)
  kOff,
  kOn,
};

// Off when NO_COLOR is set and not empty, when TERM is "dumb", or when
// standard output is not a terminal. Decided once per process, at the first
// call, and the same for every later call.
bool ColorsFromEnvironment();

// Whether `colors` means colour.
bool ColorsOn(Colors colors);

// ESC "[" the codes joined by ";" "m", the text, ESC "[" each code's reset
// (22 for bold and faint, 0 for colours) joined by ";" "m". The text alone
// when `on` is false.
std::string Colorize(std::string_view text, std::initializer_list<int> attributes, bool on);

}  // namespace fblog
