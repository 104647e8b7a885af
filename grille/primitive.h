#pragma once
// `Primitive`: what the application lays out, draws, focuses and feeds
// with input (every widget and layout); `Focusable` answers whether it has
// the focus; `MouseAction` is one action derived from mouse events.
//
//   class Dot : public grille::Box {  // most primitives build on Box
//    public:
//     void Draw(screen::Screen& s) override { Box::Draw(s); /* content */ }
//   };
//   grille::PrimitivePtr p = std::make_shared<Dot>();
//
// Primitives are shared (std::shared_ptr): layouts, the application and
// the focus all hold them. They carry no locks: they are changed only on
// the application's serialised path or before it runs.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "grille/screen/event.h"
#include "grille/screen/screen.h"

namespace grille {

using MouseAction = uint16_t;
inline constexpr MouseAction MouseActionMove = 0;
inline constexpr MouseAction MouseActionLeftDown = 1;
inline constexpr MouseAction MouseActionLeftUp = 2;
inline constexpr MouseAction MouseActionLeftClick = 3;
inline constexpr MouseAction MouseActionLeftDoubleClick = 4;
inline constexpr MouseAction MouseActionMiddleDown = 5;
inline constexpr MouseAction MouseActionMiddleUp = 6;
inline constexpr MouseAction MouseActionMiddleClick = 7;
inline constexpr MouseAction MouseActionMiddleDoubleClick = 8;
inline constexpr MouseAction MouseActionRightDown = 9;
inline constexpr MouseAction MouseActionRightUp = 10;
inline constexpr MouseAction MouseActionRightClick = 11;
inline constexpr MouseAction MouseActionRightDoubleClick = 12;
inline constexpr MouseAction MouseActionScrollUp = 13;
inline constexpr MouseAction MouseActionScrollDown = 14;
inline constexpr MouseAction MouseActionScrollLeft = 15;
inline constexpr MouseAction MouseActionScrollRight = 16;

class Primitive;
using PrimitivePtr = std::shared_ptr<Primitive>;

// Hands the focus to a primitive (the application's SetFocus).
using FocusDelegate = std::function<void(PrimitivePtr)>;
// A key handler: the event and the focus delegate.
using InputHandlerFunc = std::function<void(const screen::EventKey&, const FocusDelegate&)>;
// A mouse handler's answer: consumed, and the primitive that wants the
// following mouse actions (or none).
using MouseResult = std::pair<bool, PrimitivePtr>;
using MouseHandlerFunc =
    std::function<MouseResult(MouseAction, const screen::EventMouse&, const FocusDelegate&)>;
// Key capture: the event to go on with, or none to swallow it.
using InputCaptureFunc = std::function<std::optional<screen::EventKey>(const screen::EventKey&)>;
// Mouse capture: the action and event to go on with (event none swallows).
using MouseCaptureFunc = std::function<std::pair<MouseAction, std::optional<screen::EventMouse>>(
    MouseAction, const screen::EventMouse&)>;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

class Focusable {
 public:
  virtual ~Focusable() = default;
  virtual bool HasFocus() const = 0;
};

class Primitive : public std::enable_shared_from_this<Primitive> {
 public:
  virtual ~Primitive() = default;
  virtual void Blur() = 0;
  virtual void Draw(screen::Screen& screen) = 0;
  virtual void Focus(const FocusDelegate& delegate) = 0;
  virtual const Focusable* GetFocusable() const = 0;
  virtual Rect GetRect() const = 0;
  virtual bool GetVisible() const = 0;
  // Empty when the primitive takes no keys.
  virtual InputHandlerFunc InputHandler() = 0;
  // Empty when the primitive takes no mouse actions.
  virtual MouseHandlerFunc MouseHandler() = 0;
  virtual void SetRect(int x, int y, int width, int height) = 0;
  virtual void SetVisible(bool visible) = 0;

  bool HasFocusNow() const {
    const Focusable* focusable = GetFocusable();
    return focusable != nullptr && focusable->HasFocus();
  }
};

namespace internal {
// Debug builds check that primitives are touched only on an application's
// serialised path, or while no application runs.
void AssertSerialised();
// Marks the calling thread as running a step of the serialised path.
class SerialisedScope {
 public:
  SerialisedScope();
  ~SerialisedScope();
  SerialisedScope(const SerialisedScope&) = delete;
  SerialisedScope& operator=(const SerialisedScope&) = delete;

 private:
  bool outer_;
};
// Counts running applications (their serialised paths are active).
void ApplicationStarted();
void ApplicationStopped();
}  // namespace internal

}  // namespace grille
