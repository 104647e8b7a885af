// Markdown and LaTeX labels, and the text form of icon URLs.
#include "base/format/format.h"
#include "vela/lib/svg/markup.h"
#include "vela/v2azoraduva/r2iraza/r2iraza.h"
#include "vela/v2azoraduva/velasvg/drawing.h"

namespace vela::velasvg {
namespace labels_detail {

// Folds ASCII letters only, whatever the locale; bytes of multi-byte characters are left alone.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The search resumes at the erased position, so adjacent copies are both removed. The pattern must
// not be empty: an empty one is found again at the same place and the loop would not end.
void RemoveAll(std::string& text, std::string_view what) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
  }
}

// Percent-escapes what may not stand in that part of a URL as it is.
std::string Escape(std::string_view text, std::string_view allowed) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte, so a two-byte UTF-8 character becomes two escapes: C3 A9 gives "%C3%A9". A
  // literal percent sign is in none of the allowed sets used here and comes out as "%25".
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || c == '.' || c == '~' ||
                 allowed.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// '?' and '#' are left out because either would end the path. A fragment may contain '?', so the
// next set adds it.
constexpr std::string_view kPathAllowed = "/:@!$&'()*+,;=";
constexpr std::string_view kFragmentAllowed = "/:@!$&'()*+,;=?";

}  // namespace labels_detail

std::string URLText(const v2irizoz::URL& url) {
  using namespace labels_detail;
  std::string out;
  if (!url.opaque.empty()) {
    out = url.scheme + ":" + url.opaque;
  } else {
    if (!url.scheme.empty()) out += url.scheme + ":";
    bool authority = !url.host.empty() || url.user.has_value();
    if (!url.scheme.empty() || authority) {
      if (!(url.omit_host && url.host.empty() && !url.user) && (authority || !url.path.empty())) {
        out += "//";
        if (url.user) {
          out += Escape(url.user->username, "!$&'()*+,;=");
          // The flag is tested rather than the text, so a password that is set but empty still
          // writes its colon.
          if (url.user->password_set) out += ":" + Escape(url.user->password, "!$&'()*+,;=");
          out += "@";
        }
        // Colon and brackets stay plain for ports and IPv6 literals.
        out += Escape(url.host, "!$&'()*+,;=:[]");
      }
    }
    // A raw path is written verbatim, which keeps its existing escapes from being escaped twice.
    std::string path = url.raw_path.empty() ? Escape(url.path, kPathAllowed) : url.raw_path;
    // Keeps a relative path from running into the host name.
    if (!path.empty() && path[0] != '/' && !url.host.empty()) out += "/";
    if (out.empty()) {
      // A first segment with a colon would read as a scheme.
      size_t colon = path.find(':');
      size_t slash = path.find('/');
      // "a:b/c" becomes "./a:b/c", while "a/b:c" stays, since its slash comes before the colon.
      if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
        out += "./";
      }
    }
    out += path;
  }
  // force_query keeps a bare "?" when the query is empty. The query is taken as already escaped.
  if (url.force_query || !url.raw_query.empty()) out += "?" + url.raw_query;
  if (!url.fragment.empty()) {
    out += "#";
    out += url.raw_fragment.empty() ? Escape(url.fragment, kFragmentAllowed) : url.raw_fragment;
  }
  return out;
}

// Picks the font family, lays the text out and records the layout's corpus in the renderer, so the
// call changes the renderer as well as returning a layout. With a strike transition, it lays out
// the frame between the old text and this one at the given progress.
base::Result<std::shared_ptr<textmeasure::MarkdownLayout>> LayoutMarkdownLabel(
    MarkdownRenderer& renderer, std::string_view text, std::string_view font_name,
    int64_t font_size, const std::optional<v2irizoz::MarkdownStrikeTransition>& strike) {
  std::string lower = labels_detail::Lower(font_name);
  v2udura::FontFamily family = renderer.family;
  if (lower == "mono") {
    family = renderer.mono_family;
  } else if (!lower.empty() && lower != "default") {
    // A name that is not a known keyword is no error; the renderer's own family stays in use.
    auto found = v2udura::FontKeywords().find(lower);
    if (found != v2udura::FontKeywords().end()) family = found->second;
  }
  textmeasure::Ruler* ruler = TRY(renderer.Ruler());
  std::shared_ptr<textmeasure::MarkdownLayout> layout;
  if (strike) {
    layout = TRY(textmeasure::LayoutMarkdownStrikeFrame(
        strike->from, text, *ruler, family, renderer.mono_family, font_size, strike->progress));
  } else {
    layout =
        TRY(textmeasure::LayoutMarkdown(text, *ruler, family, renderer.mono_family, font_size));
  }
  // Appended only after the layout has succeeded, so a failed label adds nothing.
  renderer.corpus += layout->corpus;
  return layout;
}

// A theme colour becomes a class, such as "fill-N1" for an empty colour and prefix "fill", plus a
// resolved colour when an inline theme is set. A gradient becomes a reference to its id, which
// must be defined elsewhere in the SVG. Other values pass through as they are.
textmeasure::MarkdownSVGPaint MarkdownPaint(const MarkdownRenderer& renderer,
                                            std::string_view color, std::string_view prefix) {
  std::string code = color.empty() ? "N1" : std::string(color);
  textmeasure::MarkdownSVGPaint paint;
  if (color::IsThemeColor(code)) {
    paint.class_name = base::Sprintf("%s-%s", prefix, code);
    if (renderer.inline_theme != nullptr) {
      paint.color = r2ezeziv::ResolveThemeColor(code, *renderer.inline_theme);
    }
  } else if (color::IsGradient(code)) {
    paint.color = base::Sprintf("url('#%s')", color::UniqueGradientID(code));
  } else {
    paint.color = code;
  }
  return paint;
}

// Wraps the label in a nested svg whose viewBox equals its size, so layout units map one to one
// and content beyond the box is clipped.
std::string RenderMarkdownLabel(MarkdownRenderer& renderer,
                                const textmeasure::MarkdownLayout& layout, int64_t width,
                                int64_t height, std::string_view font_color,
                                std::string_view background, bool inside_link, double x, double y,
                                bool underline, std::optional<double> underline_progress) {
  std::string out = base::Sprintf(
      "<svg x=\"%s\" y=\"%s\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
      "overflow=\"hidden\">",
      svg::FormatFloat(x), svg::FormatFloat(y), width, height, width, height);
  // Drawn before the text, because SVG paints in document order and a later rect would cover it.
  if (!background.empty() && background != "none" && background != "transparent") {
    r2ezeziv::ThemableElement rect("rect", renderer.inline_theme);
    rect.width = static_cast<double>(width);
    rect.height = static_cast<double>(height);
    rect.fill = std::string(background);
    out += rect.RenderWithClasses(nullptr);
  }
  textmeasure::MarkdownSVGOptions options;
  options.class_name = "md md-native";
  auto fill = [&](std::string_view c) { return MarkdownPaint(renderer, c, "fill"); };
  auto stroke = [&](std::string_view c) { return MarkdownPaint(renderer, c, "stroke"); };
  // Only the foreground roles follow the label's own colour. The others use fixed theme codes, so
  // they change with the theme and not with the label.
  options.role_paint = {{"foreground", fill(font_color)},
                        {"foreground-stroke", stroke(font_color)},
                        {"muted", fill("N2")},
                        {"muted-stroke", stroke("N2")},
                        {"accent", fill("B2")},
                        {"border", fill("B1")},
                        {"border-muted", fill("B2")},
                        {"canvas", fill("N7")},
                        {"canvas-subtle", fill("N6")},
                        {"neutral-muted", fill("N6")}};
  // Links cannot nest, so a label that already sits in one asks for none of its own.
  options.disable_links = inside_link;
  options.underline = underline;
  options.underline_progress = underline_progress;
  out += layout.SVG(options);
  out += "</svg>";
  return out;
}

// The rendered formula is a whole SVG document, but it is placed inside a group here. An XML
// declaration and a doctype are valid only at the start of a document, so both are stripped. The
// match is exact: a renderer that words either one differently would need these strings updated.
base::Result<r2ezeziv::ThemableElement> LatexLabel(std::string_view text,
                                                   const geo::Point& top_left,
                                                   std::string_view font_color,
                                                   const r2ezeziv::Theme* inline_theme) {
  std::string rendered = TRY(r2iraza::Render(text));
  labels_detail::RemoveAll(rendered, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  labels_detail::RemoveAll(rendered,
                           "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.0//EN\" "
                           "\"http://www.w3.org/TR/2001/REC-SVG-20010904/DTD/svg10.dtd\">");
  r2ezeziv::ThemableElement element("g", inline_theme);
  element.SetTranslate(top_left.x, top_left.y);
  element.color = std::string(font_color);
  element.SetInnerSVG(rendered);
  return element;
}

}  // namespace vela::velasvg
