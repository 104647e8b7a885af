#pragma once
// weft's built-in page for a navigation that no route matches: "4", the
// icon standing for the zero, "4", and "Not Found".
//
//   auto page = std::make_shared<weft::app::NotFound>();  // empty icon
#include <string>

#include "weft/pkg/app/component.h"

namespace weft::app {

class NotFound final : public Compo, public Mounter {
 public:
  std::string icon;  // the image source shown as the zero of "404"

  UIPtr Render() override;
  void OnMount(Context&) override {}  // nothing to do on the server
  std::string TypeName() const override { return "*app.notFound"; }
};

}  // namespace weft::app
