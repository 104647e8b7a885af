/*
 * Holds one KDL text compiled into the program and hands it out as a view. Nothing here parses it,
 * so a KDL mistake in the text shows up only when something reads it. WriteTemplate takes such a
 * text as the upper part of a new file and puts the default values below it; once the file exists,
 * its own upper part is used instead.
 */
#include "vantic/shared/config_template.h"

namespace vantic::shared {

namespace {

// A raw literal, so quotes and backslashes reach the KDL reader as typed: the \" in Footer is a
// KDL escape, not a C++ one. The text must not contain a closing parenthesis directly followed by
// a double quote, which would end the literal early.
constexpr std::string_view kTemplate =
    R"(// Larimo configuration. Copy to config.kdl and fill in what you need.

AI {
  OpenAI {
    Model "gpt-5-mini"
    Key ""
    Priority 50
  }
  Gemini {
    Model "gemini-2.5-flash"
    Key ""
    Priority 50
  }
  // #HEAVY for HTML designs
  OpenAI {
    Name "#HEAVY"
    Disabled true
    Model "qwen3.7-plus"
    Key ""
    URL ""
    Tags "heavy"
    Priority 100
  }
  // DeepSeek
  OpenAI {
    Model "deepseek-v4.1-flash"
    Key ""
    URL "https://api.deepseek.com/v1"
    Priority 100
  }
  // llama.cpp server
  OpenAI {
    Model "Qwen3-8B-GGUF"
    // uncomment to enable
    // Key "-"
    URL "http://127.0.0.1:13305/v1"
    Tags "small" "local"
    Priority 150
  }
  // LM Studio
  OpenAI {
    Model "qwen/qwen3-8b"
    // uncomment to enable
    // Key "-"
    URL "http://127.0.0.1:7432/v1"
    Tags "small" "local"
    Priority 150
  }
  ReqLimit 1_000
}

Agent {
  ID "rimo"
  Label "Larimo the Ulvane Browser"
  Dir "tmp-rimo"
  Intro "Larimo can:
- extract content from pages into feeds (Pagloom)
- mute Mastodon authors you do not want to read (Hushpost)
- browse and answer questions about the open pages"
  IntroDash "<p>Larimo can:</p><ul><li>extract content from pages into feeds (Pagloom)</li><li>mute Mastodon authors you do not want to read (Hushpost)</li><li>browse and answer questions about the open pages</li></ul>"
  Footer "<p>Larimo runs on your machine. <a href=\"https://example.com/larimo\">About</a></p>"
  Log {
    // Prompts true
    FwdErrState true
    FwdWarnState true
    MachLevel 3
    // MachPrint true
    Level "DEBUG"
    AI true
  }
  History {
    // Available: memory, sqlite, bbolt (default: memory)
    Backend "sqlite"
    Max 10_000
  }
}

Web {
  Addr "127.0.0.1:14854"
  DBPort 14180
  LogPort 14858
}

TUI {
  Host "localhost"
  PortSSH 14868
  // PortSSH -1
  PortWeb 14878
  // PortWeb -1
  ClockRange 10
}

Debug {
  // display extra info about these stories in the machine log
  Story ""
  // Verbose true
  // VerboseSQL true
  ValFiles true
  REPL true
  DBGAddr "127.0.0.1:14170"
  DBGEmbed true
  DBGEmbedWeb true
  REPLWeb 14179
  // REPLWeb -1
}
)";

}  // namespace

// The view points at static storage, so it stays valid for the whole run.
std::string_view ConfigTemplate() { return kTemplate; }

}  // namespace vantic::shared
