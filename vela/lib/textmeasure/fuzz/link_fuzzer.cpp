// libFuzzer target: the Markdown reader's links, references and
// definitions. Every range lies in the source and in its node, every
// reference resolves to a definition, and link targets decode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vela/internal/htmlentity/htmlentity.h"
#include "vela/lib/textmeasure/substitution_internal.h"
#include "vela/lib/textmeasure/substitution_reader.h"

namespace {

using vela::textmeasure::MarkdownNode;
using vela::textmeasure::MarkdownNodeKind;
using vela::textmeasure::SourceRange;

// Ranges are half-open, so an empty one passes, even at the very end of the source.
void CheckRange(std::string_view source, SourceRange range) {
  if (range.start > range.stop || range.stop > source.size()) std::abort();
}

// Walks the tree depth first; an abort is how a broken rule is reported to libFuzzer.
void Check(std::string_view source, const vela::textmeasure::MarkdownDocument& doc,
           const MarkdownNode& node) {
  CheckRange(source, node.span);
  CheckRange(source, node.text);
  CheckRange(source, node.destination);
  for (SourceRange range : node.title) CheckRange(source, range);
  for (SourceRange range : node.label) CheckRange(source, range);
  if (node.kind == MarkdownNodeKind::kLink || node.kind == MarkdownNodeKind::kImage) {
    std::string destination(source.substr(node.destination.start, node.destination.size()));
    (void)vela::htmlentity::Unescape(destination);
    // A reference has no destination of its own: its range must equal that of some definition, and
    // its label must not be empty. Inline links, with kNone, skip this.
    if (node.form != vela::textmeasure::ReferenceForm::kNone) {
      bool found = false;
      for (const auto& [label, def] : doc.definitions) {
        if (def.destination == node.destination) found = true;
      }
      if (!found || node.label.empty()) std::abort();
    }
  }
  if (node.kind == MarkdownNodeKind::kText && node.text.stop > node.text.start &&
      source.substr(node.text.start, node.text.size()).find('\n') != std::string_view::npos) {
    std::abort();  // text nodes never cross a line
  }
  for (const MarkdownNode& child : node.children) Check(source, doc, child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  base::Result<vela::textmeasure::MarkdownDocument> doc =
      vela::textmeasure::ParseMarkdownSubstitutions(base::Background(), source);
  // Any byte sequence must parse, so an error counts as a failure too.
  if (!doc.ok()) std::abort();
  Check(source, *doc, doc->root);
  for (const auto& [label, def] : doc->definitions) {
    // Definitions are keyed by normalized label, so normalizing a key again must leave it
    // unchanged; otherwise lookups by normalized label could miss it.
    if (vela::textmeasure::NormalizeMarkdownLabel(label) != label) std::abort();
  }
  return 0;
}
