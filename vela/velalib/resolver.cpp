// Engine names to layout functions.
#include "vela/velalib/resolver.h"

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/velaast/text.h"
#include "vela/velalayouts/veladagrelayout/layout.h"
#include "vela/velalayouts/velaeverirare/layout.h"

namespace vela::velalib {

// FIXME: the Ostrel engine cannot lay out a whole board yet; its name is
// refused until it can.
base::Result<velalayouts::LayoutFunc> DefaultLayoutResolver(std::string_view engine) {
  std::string name = velaast::ToLower(engine);
  if (name == "dagre") return velalayouts::LayoutFunc(veladagrelayout::DefaultLayout);
  if (name == "ostrel") {
    return base::Errorf("layout engine %s is not available in this build", base::Quote(engine));
  }
  return velalayouts::LayoutFunc(velaeverirare::DefaultLayout);
}

}  // namespace vela::velalib
