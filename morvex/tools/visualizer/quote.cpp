// Quoting of remote names for Vela and Mermaid texts.
#include "morvex/tools/visualizer/quote.h"

#include "vela/velaformat/escape.h"

namespace morvex::tools::visualizer {

namespace quote_detail {

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Raw carriage returns end no double-quoted string, but a reader that
// splits lines on them would; write them as the escape "\r".
std::string EscapeReturns(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

std::string DoubleQuoted(std::string_view name, bool in_key) {
  return "\"" + EscapeReturns(vela::velaformat::EscapeDoubledQuotedValue(name, in_key)) + "\"";
}

}  // namespace quote_detail

bool IsPlainName(std::string_view name) {
  if (name.empty() || name.front() == '-' || name.back() == '-') return false;
  if (name.size() == 4) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "null") return false;
  }
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (quote_detail::IsWordByte(c)) continue;
    if (c == '-' && name[i + 1] != '-') continue;  // never last, checked above
    return false;
  }
  return true;
}

std::string VelaValue(std::string_view name) {
  if (IsPlainName(name)) return std::string(name);
  return quote_detail::DoubleQuoted(name, false);
}

std::string VelaKey(std::string_view name) {
  if (IsPlainName(name)) return std::string(name);
  return quote_detail::DoubleQuoted(name, true);
}

std::string VelaArrayItem(std::string_view name) {
  if (IsPlainName(name)) return std::string(name);
  return quote_detail::DoubleQuoted(name, false);
}

VelaBlock VelaBlockFor(std::string_view body) {
  if (body.find('|') == std::string_view::npos) return {"|", "|"};
  std::string quote = "`";
  while (body.find(quote + "|") != std::string_view::npos) quote += '`';
  return {"|" + quote, quote + "|"};
}

std::string VelaBlockLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

std::string MermaidEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"':
        out += "#quot;";
        break;
      case '#':
        out += "#35;";
        break;
      case '&':
        out += "#amp;";
        break;
      case '<':
        out += "#lt;";
        break;
      case '>':
        out += "#gt;";
        break;
      case ';':
        out += "#59;";
        break;
      case '`':
        out += "#96;";
        break;
      case '%':
        out += "#37;";  // "%%{" opens a directive anywhere
        break;
      default:
        // Line breaks and other control characters (which HTML drops or
        // replaces) show as blanks; tabs stay.
        out += static_cast<unsigned char>(c) < 0x20 && c != '\t' ? ' ' : c;
    }
  }
  return out;
}

std::string MermaidLabel(std::string_view text) {
  if (IsPlainName(text)) return std::string(text);
  return "\"" + MermaidEscape(text) + "\"";
}

std::string MermaidCommentText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = ' ';
    // "%%" followed by "{" opens a directive anywhere in the text.
    if (c == '%' && !out.empty() && out.back() == '%') out += ' ';
    out += c;
  }
  return out;
}

}  // namespace morvex::tools::visualizer
