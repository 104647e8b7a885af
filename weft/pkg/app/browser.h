#pragma once
// The browser-event hooks of an engine. In a browser they would forward
// anchor clicks, history steps, navigation requests from scripts, app
// updates, install changes and resizes; on the server every hook is an inert
// function and no listener is registered, so those notifications reach the
// components only through the engine's navigation and the context's
// ResizeContent.
#include <functional>

#include "weft/pkg/app/value.h"

namespace weft::app {

class Context;
enum class ComponentEvent;

struct Browser {
  bool app_updatable = false;  // copied into every base context
  Value anchor_click;
  Value pop_state;
  Value navigation_from_js;
  Value app_update;
  Value app_install_change;
  Value app_resize;
  // The resize timer of the browser build is never started here.

  // Stores a new inert function in each hook; registers no listener.
  void HandleEvents(const Context&, const std::function<void(ComponentEvent)>&) {
    anchor_click = Value::InertFunction();
    pop_state = Value::InertFunction();
    navigation_from_js = Value::InertFunction();
    app_update = Value::InertFunction();
    app_install_change = Value::InertFunction();
    app_resize = Value::InertFunction();
  }
};

}  // namespace weft::app
