/*
 * Reads an external SVG DOCTYPE with a small forward-only cursor and compares its two quoted
 * identifiers with a fixed table. One parser serves two forms: a bare directive that has to fill
 * its whole input, and a declaration inside the prolog, wrapped in "<!" and ">". The prolog scan
 * steps over white space, comments and processing instructions, then hands the parser the document
 * from the first DOCTYPE on. Nothing is copied, so the views live only as long as the caller's
 * text.
 */
#include "vela/lib/svg/doctype.h"

#include <optional>

namespace vela::svg {
namespace {

struct Identifiers {
  std::string_view public_id;
  std::string_view system_id;
};

// Identifiers are matched as pairs, byte for byte: the 1.0 public identifier with the 1.1 system
// identifier is not accepted.
constexpr Identifiers kSupported[] = {
    {"-//W3C//DTD SVG 1.0//EN", "http://www.w3.org/TR/2001/REC-SVG-20010904/DTD/svg10.dtd"},
    {"-//W3C//DTD SVG 1.1//EN", "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd"},
};

bool IsXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A cursor over at most the first kMaxDoctypeBytes + 1 bytes of its input.
class ExternalDoctypeParser {
 public:
  // The extra byte makes an overrun visible: a ">" that is byte 257 is still consumed, leaves
  // Position() at 257 and so fails the limit check.
  explicit ExternalDoctypeParser(std::string_view input)
      : view_(input.substr(0, kMaxDoctypeBytes + 1)) {}

  size_t Position() const { return position_; }
  bool AtEnd() const { return position_ == view_.size(); }

  bool Consume(std::string_view literal) {
    if (view_.substr(position_).starts_with(literal)) {
      position_ += literal.size();
      return true;
    }
    return false;
  }

  void SkipSpace() {
    while (position_ < view_.size() && IsXMLSpace(view_[position_])) ++position_;
  }

  bool SkipRequiredSpace() {
    size_t before = position_;
    SkipSpace();
    return position_ > before;
  }

  // Only the opening kind of quote closes the literal, so the other kind may occur inside. An
  // empty literal gives an empty view, not nullopt, and a failure leaves the cursor where it was.
  std::optional<std::string_view> Quoted() {
    if (position_ >= view_.size()) return std::nullopt;
    char quote = view_[position_];
    if (quote != '"' && quote != '\'') return std::nullopt;
    size_t close = view_.find(quote, position_ + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view inside = view_.substr(position_ + 1, close - position_ - 1);
    position_ = close + 1;
    return inside;
  }

 private:
  std::string_view view_;
  size_t position_ = 0;
};

}  // namespace

DoctypeParse ParseSupportedExternalDoctype(std::string_view input, bool in_prolog) {
  // The cursor sees a truncated view, so a longer directive could appear to end at the cut. In the
  // prolog the input is the rest of the document, whose length says nothing about the declaration.
  if (!in_prolog && input.size() > kMaxDoctypeBytes) return {};
  ExternalDoctypeParser parser(input);
  if (in_prolog && !parser.Consume("<!")) return {};
  if (!parser.Consume("DOCTYPE") || !parser.SkipRequiredSpace() || !parser.Consume("svg") ||
      !parser.SkipRequiredSpace() || !parser.Consume("PUBLIC") || !parser.SkipRequiredSpace()) {
    return {};
  }
  std::optional<std::string_view> public_id = parser.Quoted();
  if (!public_id || !parser.SkipRequiredSpace()) return {};
  std::optional<std::string_view> system_id = parser.Quoted();
  if (!system_id) return {};
  parser.SkipSpace();
  if (in_prolog) {
    if (!parser.Consume(">") || parser.Position() > kMaxDoctypeBytes) return {};
  } else if (!parser.AtEnd()) {
    return {};
  }
  for (const Identifiers& supported : kSupported) {
    if (*public_id == supported.public_id && *system_id == supported.system_id) {
      return {parser.Position(), true};
    }
  }
  // A well-formed declaration with other identifiers still reports its end; a malformed one
  // reports 0.
  return {parser.Position(), false};
}

bool HasSupportedExternalDoctypeInProlog(std::string_view document) {
  std::string_view rest = document.substr(0, kDoctypeSearchBytes);
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  while (true) {
    size_t start = 0;
    while (start < rest.size() && IsXMLSpace(rest[start])) ++start;
    rest.remove_prefix(start);
    if (rest.starts_with("<!--")) {
      // Starting after the four opening characters keeps the dashes of "<!-->" from closing their
      // own comment.
      size_t close = rest.find("-->", 4);
      if (close == std::string_view::npos) return false;
      rest.remove_prefix(close + 3);
    } else if (rest.starts_with("<?")) {
      size_t close = rest.find("?>", 2);
      if (close == std::string_view::npos) return false;
      rest.remove_prefix(close + 2);
    } else if (rest.starts_with("<!DOCTYPE")) {
      // Parsed from the whole document: the declaration may end past the
      // examined bytes, and the parser limits itself.
      size_t offset = static_cast<size_t>(rest.data() - document.data());
      return ParseSupportedExternalDoctype(document.substr(offset), true).accepted;
    } else {
      return false;
    }
  }
}

bool IsSupportedExternalDoctype(std::string_view document, std::string_view directive) {
  return ParseSupportedExternalDoctype(directive, false).accepted &&
         HasSupportedExternalDoctypeInProlog(document);
}

}  // namespace vela::svg
