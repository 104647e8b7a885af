#pragma once
// The SVG renderer: one laid-out board in, the bytes of one standalone SVG
// document out, with its theme stylesheet (light, optionally dark), WOFF
// subsets of exactly the glyphs it draws, shared definitions, masks and
// fill-pattern overlays.
//
//   velasvg::RenderOpts opts;
//   opts.pad = 0;
//   opts.dark_theme_id = 200;
//   base::Result<std::string> svg = velasvg::Render(&board, &opts);
//
// Bad input (unsafe links, paints, padding, a bad MasterID, target checks)
// comes back as an error and no document; a render keeps no state after it
// returns and renders may run in parallel on different threads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/record/record.h"
#include "vela/v2irizoz/diagram.h"

namespace vela::velasvg {

struct RenderOpts {
  std::optional<int64_t> pad;  // 100 when absent; may be negative
  std::optional<bool> sketch;
  std::optional<bool> center;  // xMidYMid instead of xMinYMin
  std::optional<int64_t> theme_id;
  std::optional<int64_t> dark_theme_id;
  std::optional<v2irizoz::ThemeOverrides> theme_overrides;
  std::optional<v2irizoz::ThemeOverrides> dark_theme_overrides;
  std::string font;  // carried, not read
  std::optional<double> scale;
  // Non-empty: a fragment for an animation master document, named by this
  // id; no XML declaration, outer svg, fonts or theme sheet.
  std::string master_id;
  std::optional<bool> no_xml_tag;
  std::optional<std::string> salt;
  std::optional<bool> omit_version;

  LARIMO_RECORD(RenderOpts, "velasvg.RenderOpts", LARIMO_FIELD(pad, R"(json:"pad,omitempty")"),
                LARIMO_FIELD(sketch, R"(json:"sketch,omitempty")"),
                LARIMO_FIELD(center, R"(json:"center,omitempty")"),
                LARIMO_FIELD(theme_id, R"(json:"themeID,omitempty")"),
                LARIMO_FIELD(dark_theme_id, R"(json:"darkThemeID,omitempty")"),
                LARIMO_FIELD(theme_overrides, R"(json:"themeOverrides,omitempty")"),
                LARIMO_FIELD(dark_theme_overrides, R"(json:"darkThemeOverrides,omitempty")"),
                LARIMO_FIELD(font, R"(json:"font,omitempty")"),
                LARIMO_FIELD(scale, R"(json:"scale,omitempty")"),
                LARIMO_FIELD(master_id, R"(json:"masterID,omitempty")"),
                LARIMO_FIELD(no_xml_tag, R"(json:"noXMLTag,omitempty")"),
                LARIMO_FIELD(salt, R"(json:"salt,omitempty")"),
                LARIMO_FIELD(omit_version, R"(json:"omitVersion,omitempty")"))
};

// The document, or the first failure. The context is polled at entry,
// before the crossing search, before each object and after the background.
base::Result<std::string> RenderContext(const base::Context& ctx, const v2irizoz::Diagram* diagram,
                                        const RenderOpts* opts);
// RenderContext with a context that is never cancelled.
base::Result<std::string> Render(const v2irizoz::Diagram* diagram, const RenderOpts* opts);

// The base stylesheet written at the head of every document's main style
// element. Replacing it switches off glyph and class accounting, forces the
// label mask and keeps the Markdown and code rules when pruning. Each render
// reads it once; set it before renders start.
std::shared_ptr<const std::string> SharedStylesheet();
void SetSharedStylesheet(std::string text);
// The built-in sheet (198 bytes).
const std::string& DefaultStylesheet();
// Whether the shared sheet is the built-in one, byte for byte.
bool UsesDefaultStylesheet();

}  // namespace vela::velasvg
