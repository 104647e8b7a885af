#pragma once
// The graph exporter: a laid-out board graph turned into the target diagram
// that the renderers draw, with every visible default decided here (fonts,
// theme colour codes, stroke widths, opacities, corner radii, arrowheads,
// readable links) and source styles winning over theme rules.
//
//   v2irizoz::Diagram d = MUST(velaexporter::Export(ctx, graph, std::nullopt, std::nullopt));
//
// The graph is only read: several exports may read one graph while nothing
// writes it.
#include <optional>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/r2ezeziv/theme.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/velagraph/graph.h"

namespace vela::velaexporter {

// The board as a target diagram; never fails (the context is accepted for
// the callers' uniformity). Every object has a box.
base::Result<v2irizoz::Diagram> Export(const base::Context& ctx, const velagraph::Graph& g,
                                       const velagraph::FontFamilyOpt& font_family,
                                       const velagraph::FontFamilyOpt& mono_font_family);

// One edge as the renderer sees it; the theme may be null.
v2irizoz::Connection ToConnection(const velagraph::Edge& e, const r2ezeziv::Theme* theme);

// One object as a target shape.
v2irizoz::Shape ToShape(const velagraph::Object& o, const velagraph::Graph& g);

// A readable form of a link: a long URL path shortened to its ends, a board
// path as the boards' titles joined by " > "; the link itself otherwise.
std::string ToPrettyLink(const velagraph::Graph& g, std::string_view link);

}  // namespace vela::velaexporter
