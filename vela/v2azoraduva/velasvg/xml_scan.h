#pragma once
// A strict XML token reader over SVG fragments: the fragment is read inside
// an svg root that declares the SVG namespace and the xlink prefix, so
// several top-level elements and xlink attributes are allowed. Malformed
// markup, undefined entities, document type declarations and processing
// instructions end the read as failures; comments are skipped.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace vela::velasvg {

inline constexpr std::string_view kSVGNamespace = "http://www.w3.org/2000/svg";
inline constexpr std::string_view kXLinkNamespace = "http://www.w3.org/1999/xlink";

struct XMLAttribute {
  std::string space;  // namespace URI; empty for none
  std::string local;
  std::string value;
};

// Receives the fragment's tokens in document order; each returns false to
// fail the read. The synthetic root is not reported.
class XMLTokenSink {
 public:
  virtual ~XMLTokenSink() = default;
  virtual bool Start(std::string_view space, std::string_view local,
                     const std::vector<XMLAttribute>& attributes) = 0;
  virtual bool End() = 0;
  virtual bool CharacterData(std::string_view data) = 0;
};

// Whether the whole fragment was read without an error or a refusal.
bool ScanXMLFragment(std::string_view fragment, XMLTokenSink& sink);
// The same read, saying why it stopped: the XML error with its line and
// column, the refused markup, or "refused by the reader" when the sink
// returned false (the sink keeps its own reason). No error when the whole
// fragment was read.
base::Error ReadXMLFragment(std::string_view fragment, XMLTokenSink& sink);

}  // namespace vela::velasvg
