#pragma once
// Tells the one XML directive that SVG input may carry, the standard external
// DOCTYPE of SVG 1.0 or 1.1 at the start of the document, from any other. It
// compares text only: nothing is fetched and the DTD is never resolved.
//
//   // The importer's tokenizer met "<!DOCTYPE ...>" in `document`:
//   if (!svg::IsSupportedExternalDoctype(document, directive)) {
//     return base::Error::New("unsupported XML directive or DTD");
//   }
#include <cstddef>
#include <string_view>

namespace vela::svg {

// A declaration is accepted only when it fits in this many bytes.
inline constexpr size_t kMaxDoctypeBytes = 256;
// The declaration must start within this many bytes of the document.
inline constexpr size_t kDoctypeSearchBytes = 16384;

// Whether `directive` (the text between "<!" and ">", beginning with
// DOCTYPE) is a supported declaration and the document's prolog holds one.
bool IsSupportedExternalDoctype(std::string_view document, std::string_view directive);

struct DoctypeParse {
  size_t end = 0;  // the position after the declaration
  bool accepted = false;
};

// Reads `DOCTYPE svg PUBLIC "public" "system"` (in the prolog: "<!" before it
// and ">" after it, within kMaxDoctypeBytes; otherwise only white space may
// follow) and accepts the SVG 1.0 and 1.1 identifier pairs.
DoctypeParse ParseSupportedExternalDoctype(std::string_view input, bool in_prolog);

// Whether the first markup of the document other than comments and
// processing instructions (after an optional UTF-8 byte-order mark) is a
// supported declaration starting within kDoctypeSearchBytes.
bool HasSupportedExternalDoctypeInProlog(std::string_view document);

}  // namespace vela::svg
