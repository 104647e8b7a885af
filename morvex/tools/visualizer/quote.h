#pragma once
// Names from remote machines (ids, state names, tags) written into diagram
// texts so that no name can change the text around it. A plain name (ASCII
// letters, digits, "_" and single "-") is written byte for byte; any other
// is quoted for its place, and reads back as the same string.
//
//   text += key + ": " + VelaValue(id) + " {\n";         // rm-1, or "a;b}"
//   text += "\tclass: [" + VelaArrayItem("M_" + id) + "; mach]\n";
//   VelaBlock block = VelaBlockFor(body);                 // |text ... |
//   text += "\t" + key + "[" + MermaidLabel(id) + "]\n"; // rm-1, or "a#35;b"
#include <string>
#include <string_view>

namespace morvex::tools::visualizer {

// ASCII letters, digits and "_", with "-" between them (never two in a
// row, never first or last); not the word "null" in any case.
bool IsPlainName(std::string_view name);

// A value (a label): plain as it is, else double-quoted with the Vela
// printer's escapes (line breaks escaped, "$" not substituted).
std::string VelaValue(std::string_view name);
// A key (a class declaration).
std::string VelaKey(std::string_view name);
// One element of an array (a class list), where ";" and "]" end it.
std::string VelaArrayItem(std::string_view name);

// The delimiters of a block string whose body is `body`: "|" and a
// terminator "|" when the body holds no "|", else a run of backticks long
// enough that the body cannot hold the terminator.
struct VelaBlock {
  std::string open;   // "|" + quote, then the tag follows
  std::string close;  // quote + "|"
};
VelaBlock VelaBlockFor(std::string_view body);
// A line of a block string's body: line breaks become blanks.
std::string VelaBlockLine(std::string_view text);

// The text of a Mermaid node or subgraph label with its delimiters'
// content: plain names as they are; otherwise in double quotes with the
// characters Mermaid or HTML would read ('"', '#', '&', '<', '>', ';', '`'
// and '%') as Mermaid entity codes ("#quot;", "#35;", ...), so the label shows
// the text and never markup; line breaks and other control characters
// but tabs become blanks.
std::string MermaidLabel(std::string_view text);
// The same escaping without the quotes, for parts of a label that the
// caller quotes itself (around its own "<br>").
std::string MermaidEscape(std::string_view text);
// Text for a "%%" comment line: no line breaks (control characters but
// tabs become blanks) and no "%%" that could open a directive.
std::string MermaidCommentText(std::string_view text);

}  // namespace morvex::tools::visualizer
