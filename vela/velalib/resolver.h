#pragma once
// The layout resolver that callers, tests and benchmarks share: engine
// names, compared lower-cased, map to the layout engines this program has.
//
//   options.layout_resolver = velalib::DefaultLayoutResolver;
//   options.layout_engine = "elk";
#include <string_view>

#include "base/errors/result.h"
#include "vela/velalayouts/funcs.h"

namespace vela::velalib {

// "dagre" the Dagre engine, "ostrel" the Ostrel engine, any other name the
// ELK engine. Never fails; until the Ostrel engine's stages are built, its
// layouts fail naming the stage that is not.
base::Result<velalayouts::LayoutFunc> DefaultLayoutResolver(std::string_view engine);

}  // namespace vela::velalib
