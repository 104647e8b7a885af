#pragma once
// Small services of the framework: error states, prompt-text dedenting,
// menu numbers, the desktop's URL opener, the build version, a log writer
// adapter, machine telemetry and a list map.
//
//   std::string text = Sp(R"(
//       Hello %s,
//       you have %d messages.
//   )", name, count);
//   int choice = NumRef(" 2.\n");     // 2
//   AddErrDB(event, mach, err);       // ErrDB with "DB error: <err>"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/format/format.h"
#include "base/slog/logger.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/mutation.h"

namespace morvex::machine {
class Api;
struct Event;
}  // namespace morvex::machine

namespace vantic::shared {

// Adds ErrDB from the event with `err` wrapped as "DB error: <err>", and the
// first of `args`; nothing (and Result 0) without an error.
morvex::machine::Result AddErrDB(morvex::machine::Event* event, morvex::machine::Api& mach,
                                 base::Error err, morvex::machine::A args = {});
// The same with ErrAI and "AI error: <err>".
morvex::machine::Result AddErrAI(morvex::machine::Event* event, morvex::machine::Api& mach,
                                 base::Error err, morvex::machine::A args = {});

// Empties blank lines, then removes the longest run of leading spaces and
// tabs that begins every non-empty line.
std::string Dedent(std::string_view text);

// The text without leading and trailing newlines, dedented, then formatted
// with the values when there are any (without values, '%' stays as it is).
// The text is the program's own template; values may come from anywhere.
template <typename... Values>
std::string Sp(std::string_view text, const Values&... values) {
  size_t start = text.find_first_not_of('\n');
  if (start == std::string_view::npos) return "";
  size_t end = text.find_last_not_of('\n');
  std::string dedented = Dedent(text.substr(start, end - start + 1));
  if constexpr (sizeof...(Values) == 0) {
    return dedented;
  } else {
    return base::Sprintf(dedented, values...);
  }
}

// The integer left after trimming spaces, newlines, tabs and full stops
// from both ends; -1 when that is not an integer.
int64_t NumRef(std::string_view text);

// `url` without the user information of its authority ("user:password@"),
// which may hold a password: for logs and pages. A URL without it, or a
// text that is no URL, comes back as it is.
std::string UrlWithoutUserInfo(std::string_view url);

// Opens the URL with the desktop's opener ("xdg-open", or "cmd.exe start"
// under WSL) as an argument vector, and waits for it to exit.
base::Result<void> OpenURL(const std::string& url);
// Whether "uname -r" names a Microsoft kernel.
bool IsWsl();

// The build's version, "(devel)" when none was stamped.
std::string GetVersion();

// The function's results for each element, in order.
template <typename T, typename F>
auto Map(const std::vector<T>& list, F&& fn) {
  std::vector<std::decay_t<decltype(fn(list.front()))>> out;
  out.reserve(list.size());
  for (const T& element : list) out.push_back(fn(element));
  return out;
}

// A byte-stream writer over a structured logger: each write becomes one
// record at `level` (one trailing newline dropped, no attributes).
class SlogWriter {
 public:
  SlogWriter(base::slog::Logger logger, base::slog::Level level)
      : logger_(std::move(logger)), level_(level) {}
  // All bytes are always taken.
  size_t Write(std::string_view bytes);

 private:
  base::slog::Logger logger_;
  base::slog::Level level_;
};

// Integers with commas between groups of three digits: 1,234.
std::string EnglishNumber(int64_t value);

// One bracketed run ("[red]"), the terminal toolkit's colour and region
// tags, stripped from menu choices (RE2 syntax).
inline constexpr std::string_view kBracketPattern = R"(\[[^\]]*\])";
// The text without bracketed runs.
std::string StripBrackets(std::string_view text);

// Where a machine's telemetry goes besides its log: metrics, a log sink,
// dashboards and tracing. The default binds nothing.
class TelemetrySinks {
 public:
  virtual ~TelemetrySinks() = default;
  virtual void BindMetrics(const std::shared_ptr<morvex::machine::Api>& mach) {}
  virtual base::Error BindLogSink(const std::shared_ptr<morvex::machine::Api>& mach) { return {}; }
  virtual base::Error BindDashboards(const std::shared_ptr<morvex::machine::Api>& mach) {
    return {};
  }
  virtual base::Error BindTracing(const std::shared_ptr<morvex::machine::Api>& mach) { return {}; }
};
void SetTelemetrySinks(std::shared_ptr<TelemetrySinks> sinks);

// Log level "changes", the argument mapper (the default one when empty),
// the debug set-up from the environment, then the sinks; a sink's error
// becomes Exception on the machine. Never fails.
void MachTelemetry(const std::shared_ptr<morvex::machine::Api>& mach,
                   morvex::machine::LogArgsMapperFn mapper = {});

}  // namespace vantic::shared
