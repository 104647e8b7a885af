/*
 * Decides once whether the process writes colour, from the environment and the terminal, and wraps
 * text in escape sequences when its caller passes that decision as `on`.
 */
#include "fblog/color.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace fblog {

bool ColorsFromEnvironment() {
  static const bool on = [] {
    const char* no_color = std::getenv("NO_COLOR");
    // A variable that is set but empty counts as unset, so the checks below still run.
    if (no_color != nullptr && no_color[0] != '\0') return false;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::string_view(term) == "dumb") return false;
    return isatty(STDOUT_FILENO) == 1;
  }();
  return on;
}

bool ColorsOn(Colors colors) {
  switch (colors) {
    case Colors::kOn:
      return true;
    case Colors::kOff:
      return false;
    case Colors::kAuto:
      break;
  }
  return ColorsFromEnvironment();
}

std::string Colorize(std::string_view text, std::initializer_list<int> attributes, bool on) {
  if (!on || attributes.size() == 0) return std::string(text);
  std::string out = "\x1b[";
  bool first = true;
  for (int code : attributes) {
    if (!first) out += ';';
    out += std::to_string(code);
    first = false;
  }
  out += 'm';
  out += text;
  out += "\x1b[";
  first = true;
  for (int code : attributes) {
    if (!first) out += ';';
    // 22 ends bold and faint without touching the colour, while 0 clears every attribute.
    out += (code == kBold || code == kFaint) ? "22" : "0";
    first = false;
  }
  out += 'm';
  return out;
}

}  // namespace fblog
