// Engine names to layout functions.
#include "vela/velalib/resolver.h"

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/velaast/text.h"
#include "vela/velalayouts/veladagrelayout/layout.h"

namespace vela::velalib {

// FIXME: the ELK and Ostrel adapters cannot lay out a whole board yet;
// their names are refused until they can.
base::Result<velalayouts::LayoutFunc> DefaultLayoutResolver(std::string_view engine) {
  std::string name = velaast::ToLower(engine);
  if (name == "dagre") return velalayouts::LayoutFunc(veladagrelayout::DefaultLayout);
  std::string_view kind = name == "ostrel" ? "ostrel" : "elk";
  return base::Errorf("layout engine %s (%s) is not available in this build", base::Quote(engine),
                      kind);
}

}  // namespace vela::velalib
