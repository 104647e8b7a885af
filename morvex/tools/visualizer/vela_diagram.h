#pragma once
// The Vela text of machine diagrams: the shared header (theme overrides and
// the classes that the restyle and the transition diagrams rely on) and the
// colours it is built from.
//
//   std::string text = MachineDiagramHeader();  // "#${CLASSES}" left in: a comment
//   text += "a: Start\n";
//
// The class names are a contract: machine containers carry "M_<id>" and
// "mach", states "state" with an activity class ("_0", "_1", "_0i", "_1i",
// "_0s", "_1s", "_0r", "_1r") and "state-zoom", relations "M_<id>",
// "F_<from>", "T_<to>" and one of "req", "add", "rem", "rem2" (and
// "rel-zoom"); links "parent", "rpc", "pipe", "pipe_add", "pipe_rem".
#include <string>
#include <string_view>

namespace morvex::tools::visualizer {

inline constexpr std::string_view kColorActive = "yellow";
inline constexpr std::string_view kColorStart = "#329241";
inline constexpr std::string_view kColorReady = "deepskyblue";
inline constexpr std::string_view kColorRequire = "lightblue";
inline constexpr std::string_view kColorAdd = "orange";
inline constexpr std::string_view kColorRemove = "#DA70D6";

// Where a machine diagram puts its class declarations.
inline constexpr std::string_view kClassesPlaceholder = "#${CLASSES}";

// The header, built once: vars with the theme, the classes block ending in
// the placeholder line, then "direction: right" and an empty line.
const std::string& MachineDiagramHeader();

}  // namespace morvex::tools::visualizer
