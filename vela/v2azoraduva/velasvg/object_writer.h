#pragma once
// The single sink of a document's body. Besides appending text it accounts,
// per drawn object, for the characters each of the eight font faces draws
// and for the theme classes used: typed writes are recorded directly, plain
// writes mark the object untracked and its stretch of the buffer is scanned
// as XML once the object ends. When accounting becomes unreliable it is
// dropped for the rest of the render and later stages fall back to the
// trigger rules and whole-text pruning.
//
//   SvgUsage usage;
//   ObjectWriter writer(&body, &usage, /*default_stylesheet=*/true);
//   writer.Text(element, "hello");
//   writer.Finish();
//   std::optional<ScanResult> used = writer.TakeMetadata(body);
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vela/r2ezeziv/themable_element.h"
#include "vela/v2azoraduva/velasvg/render_internal.h"
#include "vela/v2irizoz/diagram.h"

namespace vela::velasvg {

struct SvgUsage {
  std::array<std::string, 8> fonts;  // by face number, in document order
  std::optional<ClassSet> classes = ClassSet{};
};

// A single line as escaped text; several as one tspan per line (an empty
// line becomes one blank), x at the element's x, dy the line step.
std::string RenderText(std::string_view text, double x, double height);

class ObjectWriter {
 public:
  // `buf` and `usage` (may be null: no accounting) outlive the writer.
  ObjectWriter(std::string* buf, SvgUsage* usage, bool default_stylesheet)
      : buf_(buf), usage_(usage), default_stylesheet_(default_stylesheet), start_(buf->size()) {}

  // Untracked plain text.
  void Write(std::string_view bytes);
  // Hand-drawn outlines: the caller's error passes through, else untracked.
  base::Error Sketch(std::string_view svg, base::Error err);
  void Classes(std::string_view class_list);
  // "<g class=...>" (extra, with its leading blank, goes before ">").
  void OpenGroup(const std::vector<std::string>& class_names, std::string_view extra = {});
  // The same for `first` followed by `more`.
  void OpenGroup(std::string first, const std::vector<std::string>& more,
                 std::string_view extra = {});
  // "<g mask=...>" and its "</g>": no classes and no text, so they leave
  // the object tracked.
  void OpenMaskGroup(const svg::ID& mask);
  void CloseGroup();
  void Element(r2ezeziv::ThemableElement& element);
  void Glyphs(std::string_view class_list, std::string_view text);
  void Text(r2ezeziv::ThemableElement& element, std::string_view text);
  void Label(r2ezeziv::ThemableElement& element, std::string_view text, double height);
  void AnimatedUnderline(r2ezeziv::ThemableElement& element, std::string_view text,
                         std::optional<double> progress, double height);
  void PlainStrike(const r2ezeziv::ThemableElement& element, const r2ezeziv::Theme* theme,
                   bool is_link, const v2irizoz::Text& label);
  // Ends the current object.
  void Finish();
  void FlushRaw();
  // Corpora and classes after the last Finish; none when accounting was
  // dropped or would embed the regular face against the trigger rules.
  std::optional<ScanResult> TakeMetadata(std::string_view document);
  // The same with the document's triggers already found.
  std::optional<ScanResult> TakeMetadata(const FontTriggers& triggers);

  std::string& Buffer() { return *buf_; }
  bool Tracking() const { return usage_ != nullptr && !raw_; }

 private:
  struct GlyphRun {
    int face = 0;
    std::string text;
  };

  void WriteGroup(std::string_view joined, std::string_view extra);

  std::string* buf_;
  SvgUsage* usage_;
  bool default_stylesheet_;
  size_t start_;
  size_t raw_start_ = 0;
  size_t raw_end_ = 0;
  bool raw_ = false;
  std::vector<GlyphRun> runs_;
};

}  // namespace vela::velasvg
