/*
 * Works out a component's type name and renders the placeholder shown for a component that does
 * not override Render.
 */
#include "weft/pkg/app/component.h"

#include "weft/pkg/app/html_gen/elements.h"

namespace weft::app {

std::string Compo::TypeName() const {
  std::string_view described = DescribedName();
  if (!described.empty()) return "*" + std::string(described);
  return "*" + errors::DemangledName(typeid(*this));
}

UIPtr Compo::Render() {
  std::string type = TypeName();
  return Div()
      .DataSet("compo-type", type)
      .Style("border", "1px solid currentColor")
      .Style("padding", "12px 0")
      .Body(H1().Text("Component " + type.substr(1)),
            P().Body(Text("Change appearance by implementing: "),
                     Code()
                         .Style("color", "deepskyblue")
                         .Style("margin", "0 6px")
                         .Text("func (c " + type + ") Render() app.UI")));
}

}  // namespace weft::app
