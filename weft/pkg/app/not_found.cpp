/*
 * Builds the not-found page as one element tree; the image's alt text "0" keeps "404" readable
 * when the icon fails to load.
 */
#include "weft/pkg/app/not_found.h"

#include "weft/pkg/app/html_gen/elements.h"

namespace weft::app {

UIPtr NotFound::Render() {
  return Div()
      .Class("weftui-app-info")
      .Body(Div()
                .Class("weftui-notfound-title")
                .Body(Text("4"), Img().Class("weftui-logo").Alt("0").Src(icon), Text("4")),
            P().Class("weftui-label").Text("Not Found"));
}

}  // namespace weft::app
