// Engine names to layout functions.
#include "vela/velalib/resolver.h"

#include "vela/velaast/text.h"
#include "vela/velalayouts/veladagrelayout/layout.h"
#include "vela/velalayouts/velaeverirare/layout.h"
#include "vela/velalayouts/velaostrellayout/layout.h"

namespace vela::velalib {

// ELK is the fallback, not a checked name, so a misspelt engine is laid out with it instead of
// being rejected. Both "OSTREL" and "Ostrel" reach the second branch.
base::Result<velalayouts::LayoutFunc> DefaultLayoutResolver(std::string_view engine) {
  std::string name = velaast::ToLower(engine);
  if (name == "dagre") return velalayouts::LayoutFunc(veladagrelayout::DefaultLayout);
  if (name == "ostrel") return velalayouts::LayoutFunc(velaostrellayout::DefaultLayout);
  return velalayouts::LayoutFunc(velaeverirare::DefaultLayout);
}

}  // namespace vela::velalib
