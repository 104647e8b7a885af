#pragma once
// The browser script of a terminal screen page: it sends the keys, mouse
// buttons and moves, wheel turns and window sizes of the screen element to
// the server as "term-key", "term-mouse", "term-wheel" and "term-resize"
// messages through the live page client (window.quoma.send). The screen
// puts it inline into its page's head.
//
//   std::string head = "<script>" + std::string(term_quoma::TermScript()) + "</script>";
#include <string_view>

namespace grille::term_quoma {

// The script's text (static storage; contains no "</script").
std::string_view TermScript();

}  // namespace grille::term_quoma
