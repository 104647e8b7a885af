#pragma once
// What the Vela and the Mermaid forms of a transition share.
#include <string>
#include <string_view>
#include <vector>

namespace morvex::tools::visualizer::transition_internal {

// A step's text split at every single blank, as step texts are written.
std::vector<std::string> StepWords(std::string_view text);

}  // namespace morvex::tools::visualizer::transition_internal
