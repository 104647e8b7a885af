// Engine names to layout functions.
#include "vela/velalib/resolver.h"

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/velaast/text.h"

namespace vela::velalib {

// FIXME: the Dagre, ELK and Ostrel adapters' whole-board layouts are not
// in the tree yet; each name is refused until its engine lands.
base::Result<velalayouts::LayoutFunc> DefaultLayoutResolver(std::string_view engine) {
  std::string name = velaast::ToLower(engine);
  std::string_view kind = name == "dagre" ? "dagre" : name == "ostrel" ? "ostrel" : "elk";
  return base::Errorf("layout engine %s (%s) is not available in this build", base::Quote(engine),
                      kind);
}

}  // namespace vela::velalib
