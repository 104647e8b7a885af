// The framework's settings as dotenv text with VANTIC_ keys.
//
// Values are written between double quotes with '\', '"', '$' and '`'
// backslashed, so that a shell sourcing the file (`set -a; . ./env`) reads
// every value back as written and runs nothing; newlines stay literal inside
// the quotes.
#include "base/format/format.h"
#include "vantic/shared/config.h"

namespace vantic::shared {

namespace {

constexpr std::string_view kPrefix = "VANTIC_";

// Builds the text by appending to one buffer, so the order of calls is the order of lines. Each
// value method writes the key first, then the value and a newline.
class DotEnvWriter {
 public:
  // Writes the title as given, so it must bring its own "# " to stay a comment. The blank line
  // goes before a banner only when text precedes it, which keeps the output from starting with an
  // empty line.
  void Banner(std::string_view title) {
    if (!out_.empty()) out_ += '\n';
    std::string rule = "# " + std::string(42, '=') + "\n";
    out_ += rule;
    out_ += title;
    out_ += '\n';
    out_ += rule;
  }

  // The only method that escapes, so any free text has to go through it: a$b becomes "a\$b".
  void String(std::string_view key, std::string_view value) {
    Key(key);
    out_ += '"';
    for (char c : value) {
      if (c == '\\' || c == '"' || c == '$' || c == '`') out_ += '\\';
      out_ += c;
    }
    out_ += "\"\n";
  }

  // Joins first and escapes once, in String: the items a and b give "a,b", and an empty list gives
  // "".
  void List(std::string_view key, const std::vector<std::string>& values) {
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) joined += ',';
      joined += values[i];
    }
    String(key, joined);
  }

  void Bool(std::string_view key, bool value) {
    Key(key);
    out_ += value ? "true\n" : "false\n";
  }

  void Int(std::string_view key, int64_t value) {
    Key(key);
    out_ += base::Sprintf("%d\n", value);
  }

  // Writes the value with no quotes and no escaping, so it must hold no spaces or characters
  // special to a shell.
  void Bare(std::string_view key, std::string_view value) {
    Key(key);
    out_ += value;
    out_ += '\n';
  }

  // Moves the buffer out, so it has to be the last call on the writer.
  std::string Take() { return std::move(out_); }

 private:
  // Keys are not escaped and must be plain shell names: WEB_ADDR starts the line VANTIC_WEB_ADDR=.
  void Key(std::string_view key) {
    out_ += kPrefix;
    out_ += key;
    out_ += '=';
  }

  std::string out_;
};

}  // namespace

// The key names are spelled out here and not derived from the fields, so a new setting appears in
// the output only once a line is added under its banner.
std::string Config::DotEnv() const {
  DotEnvWriter w;
  w.Banner("# AGENT CONFIGURATION");
  w.String("ID", Agent.ID);
  w.String("LABEL", Agent.Label);
  w.String("DIR", Agent.Dir);
  w.String("INTRO", Agent.Intro);
  w.String("INTRO_DASH", Agent.IntroDash);
  w.String("FOOTER", Agent.Footer);
  w.String("LOG_FILE", Agent.Log.File);
  w.Bool("LOG_PROMPTS", Agent.Log.Prompts);
  // The level goes out as its text form without quotes, unlike the string settings around it.
  w.Bare("LOG_MACH_LEVEL", Agent.Log.MachLevel.String());
  w.Bool("LOG_MACH_PRINT", Agent.Log.MachPrint);
  w.String("HISTORY_BACKEND", Agent.History.Backend);
  w.Int("HISTORY_MAX", Agent.History.Max);

  w.Banner("# WEB CONFIGURATION");
  w.String("WEB_ADDR", Web.Addr);
  w.Int("WEB_DB_PORT", Web.DBPort);
  w.Int("WEB_LOG_PORT", Web.LogPort);

  w.Banner("# TUI CONFIGURATION");
  w.String("TUI_HOST", TUI.Host);
  w.Int("TUI_PORT_SSH", TUI.PortSSH);
  w.String("TUI_WEB_HOST", TUI.WebHost);
  w.Int("TUI_PORT_WEB", TUI.PortWeb);
  w.Int("TUI_CLOCK_RANGE", TUI.ClockRange);

  w.Banner("# TOOLS CONFIGURATION");
  w.String("TOOLS_SEARXNG_PORT", Tools.SearXNG.Port);
  w.String("TOOLS_SEARXNG_URL", Tools.SearXNG.URL);

  w.Banner("# DEBUG CONFIGURATION");
  w.List("DEBUG_STORY", Debug.Story);
  w.Bool("DEBUG_MOCK", Debug.Mock);
  w.String("DEBUG_PROFILER_ADDR", Debug.ProfilerAddr);
  w.Bool("DEBUG_VERBOSE", Debug.Verbose);
  w.Bool("DEBUG_VERBOSE_SQL", Debug.VerboseSQL);
  w.Bool("DEBUG_REPL", Debug.REPL);
  w.String("DEBUG_DBG_ADDR", Debug.DBGAddr);
  w.Bool("DEBUG_DBG_EMBED", Debug.DBGEmbed);
  w.Bool("DEBUG_DBG_EMBED_WEB", Debug.DBGEmbedWeb);
  w.Int("DEBUG_REPL_WEB", Debug.REPLWeb);
  return w.Take();
}

}  // namespace vantic::shared
