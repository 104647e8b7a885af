#pragma once
// The log printer's template set: the two templates "main_line" and
// "additional_value" with the printer's twelve functions (colours, case,
// padding), built once and only read afterwards.
//
//   fblog::PrinterConfig config = fblog::NewDefaultConfig();
//   fblog::HandlebarsTemplate tpl = TRY(fblog::FblogHandlebarRegistry(
//       config.MainLineTemplate, config.AdditionalValueTemplate));
//   std::string line = TRY(tpl.Render("additional_value", data));
//
// Functions: bold, cyan, yellow, red, blue, purple, green (SGR attributes,
// written only when colour is on); color_rgb R G B text (24-bit foreground,
// always written); uppercase text; level_style text (bold, coloured by the
// log level it names); fixed_size N text (exactly N bytes, cut or padded
// with blanks in front); min_size N text (at least N bytes, blanks in
// front). Sizes are bytes; a cut may split a multi-byte character.
#include <memory>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "fblog/color.h"
#include "fblog/template.h"

namespace fblog {

// Sizes given to fixed_size and min_size above this are refused: a padded
// field wider than any terminal only costs memory.
inline constexpr int64_t kMaxFieldBytes = 1 << 16;

class HandlebarsTemplate {
 public:
  // Runs the named template on `data`. The text has one final line end
  // removed, if it ends with one. Engine errors match ErrTemplate.
  base::Result<std::string> Render(std::string_view name, const TemplateData& data) const;

  // Whether the colour functions write their sequences.
  bool ColorsOn() const;

 private:
  friend base::Result<HandlebarsTemplate> FblogHandlebarRegistry(std::string_view, std::string_view,
                                                                 Colors);
  struct Impl;
  explicit HandlebarsTemplate(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;  // immutable; shared by copies
};

// Parses the two templates with the function registry. Errors: "failed to
// parse main_line template: ..." and "failed to parse additional_value
// template: ...".
base::Result<HandlebarsTemplate> FblogHandlebarRegistry(std::string_view main_line,
                                                        std::string_view additional_value,
                                                        Colors colors = Colors::kAuto);

// The registry itself, for the given colour decision.
TemplateFuncs FblogTemplateFuncs(bool colors_on);

}  // namespace fblog
