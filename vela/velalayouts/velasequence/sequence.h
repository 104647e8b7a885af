#pragma once
// Sequence diagrams: actors side by side with dashed lifelines, messages
// between lifelines from top to bottom in source order, spans on the
// lifelines around the messages that touch them, notes between messages,
// and groups framed around what is written inside them. Everything follows
// from the source order and the label sizes.
//
//   TRY(velasequence::Layout(ctx, g, layout));  // g's root is the diagram
//   bool end = velasequence::IsLifelineEnd(edge->dst);
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "vela/velagraph/graph.h"
#include "vela/velalayouts/funcs.h"

namespace vela::velasequence {

// Lays out the graph whose root is a sequence diagram and adds one lifeline
// edge per actor. `layout` is not used.
base::Error Layout(const base::Context& ctx, velagraph::Graph& g,
                   const velalayouts::LayoutFunc& layout);

// The id of an actor's lifeline end: the actor's id, "-lifeline-end", "-"
// and the 32-bit FNV-1a hash of the first two.
std::string LifelineEndID(std::string_view actor_id);
// An object of no graph, parent or box whose id has the lifeline-end form.
bool IsLifelineEnd(const velagraph::Object* o);

}  // namespace vela::velasequence
