#pragma once
// The element base of weft: `HtmlElement` holds an element's tag, attribute
// map, event-handler map, browser handle, parent and children. Every element
// builder (html_gen/) stores into one of these; the node manager mounts,
// encodes and updates them.
//
//   auto element = std::make_shared<HtmlElement>(HTMLDiv::kKind);
//   element->SetAttr("class", "a");
//   element->SetAttr("class", "b");   // "a b": classes accumulate
//
// The attribute and handler maps are created on first use, so elements
// without attributes or handlers carry neither.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "weft/pkg/app/handler.h"
#include "weft/pkg/app/ui.h"

namespace weft::app {

class Context;

// A browser event as the live-page server delivers it: no browser object on
// the server, the payload as text in `data`.
struct Event {
  Value value;
  std::map<std::string, std::string> data;
  // No effect in the server build.
  void PreventDefault() const { value.Call("preventDefault"); }
  void StopImmediatePropagation() const { value.Call("stopImmediatePropagation"); }
};

using EventHandler = Handler<Context&, Event&>;

// Recognised by name alone: "scope" (its value), "capture", "passive".
struct EventOption {
  std::string name;
  std::string value;
  bool capture = false;
};

// One registered handler of an element.
struct EventHandlerRecord {
  std::string event;      // the name as registered ("clickcapture")
  std::string dom_event;  // the browser event listened to ("click")
  std::string scope;
  bool passive = false;
  bool capture = false;
  EventHandler handler;
  // Set when mounted.
  Value js_handler;
  std::function<void()> close;
  std::string attr_name;  // handler attribute from the handler bridge; "" when none
  std::string attr_value;

  // Same event, listened name, scope, options and handler code; the mounted
  // fields take no part.
  bool Equal(const EventHandlerRecord& other) const;
};

// The record that registering `handler` under `event` with `options` makes.
EventHandlerRecord MakeEventHandler(std::string_view event, EventHandler handler,
                                    const std::vector<EventOption>& options);

class EventHandlers {
 public:
  using Map = std::map<std::string, EventHandlerRecord, std::less<>>;
  // A missing handler stores nothing and keeps an earlier record.
  void Set(std::string_view event, EventHandler handler, const std::vector<EventOption>& options);
  Map& Entries() { return entries_; }
  const Map& Entries() const { return entries_; }
  size_t size() const { return entries_.size(); }

 private:
  Map entries_;
};

// Whether HTML reads `name` back as one attribute name: not empty, and
// without white space, controls (C0, DEL, C1), quotes, "<", ">", "/" or "=".
bool ValidAttributeName(std::string_view name);

// Attribute name to text. Names are kept as given; a name that
// ValidAttributeName refuses is a programming error (it would end the
// attribute early in the HTML and start others) and throws errors::Panic
// "invalid attribute name".
class Attributes {
 public:
  using Map = std::map<std::string, std::string, std::less<>>;

  // Merges or stores one attribute: classes join with spaces, "style" and
  // "allow" with ";", "srcset" with ", "; "value" is not trimmed; an empty
  // text stores nothing except for the URL-ish names and "value".
  template <typename T>
  void Set(std::string_view name, const T& value) {
    SetText(name, ToString(value));
  }
  void Set(std::string_view name, std::string&& value) { SetText(name, std::move(value)); }
  void SetText(std::string_view name, std::string text);

  const Map& Entries() const { return entries_; }
  Map& Entries() { return entries_; }
  size_t size() const { return entries_.size(); }
  // Null when the attribute is absent.
  const std::string* Find(std::string_view name) const;

 private:
  Map entries_;
};

// The text of a value as an attribute: its text, trimmed.
template <typename T>
std::string ToAttributeValue(const T& value) {
  return std::string(TrimSpace(ToString(value)));
}

// The value to write for an attribute that may hold a URL: "src", "cite",
// "data" and "href" go through the resolver, each ", " part of "srcset" on
// its own; other names are unchanged.
using UrlResolver = std::function<std::string(std::string_view)>;
std::string ResolveAttributeURLValue(std::string_view name, const std::string& value,
                                     const UrlResolver& resolver);

// Whether `name` is an HTML boolean attribute ("checked", "disabled", ...):
// its presence alone means on, whatever its value.
bool IsBooleanAttribute(std::string_view name);
// Whether a boolean attribute holding `value` means off, so that it must not
// appear in the HTML at all: the flag setters store "false" for off, and a
// browser reads checked="false" as checked.
inline bool IsFalseBooleanAttribute(std::string_view name, std::string_view value) {
  return value == "false" && IsBooleanAttribute(name);
}

// Pushes one attribute to a browser element (no effect on the server).
void SetJSAttribute(const Value& element, std::string_view name, std::string_view value);

// The static shape of one element type: its record name, tag and whether it
// is a void element. Elements of one kind are "the same type" for updates.
struct ElementKind {
  std::string_view record;  // "htmlDiv"
  std::string_view tag;     // "div"
  bool self_closing = false;
  bool generic = false;  // tag chosen at run time
};

class HtmlElement final : public UI {
 public:
  explicit HtmlElement(const ElementKind& kind)
      : kind_(&kind), tag_(kind.tag), is_self_closing_(kind.self_closing) {}
  ~HtmlElement() override { ReleaseTree(std::move(children_)); }

  NodeKind Kind() const override { return NodeKind::kElement; }
  Value JSValue() const override { return js_element_; }
  bool Mounted() const override { return js_element_.IsSet(); }
  UI* Parent() const override { return parent_; }
  UI* SetParent(UI* parent) override {
    parent_ = parent;
    return this;
  }
  std::string TypeName() const override { return "*app." + std::string(kind_->record); }

  const ElementKind& ElementType() const { return *kind_; }
  bool SelfClosing() const { return is_self_closing_; }
  const std::string& Tag() const { return tag_; }
  const std::string& XMLNamespace() const { return xmlns_; }
  uint64_t Depth() const { return tree_depth_; }

  template <typename T>
  void SetAttr(std::string_view name, const T& value) {
    if (!attributes_) attributes_ = std::make_unique<Attributes>();
    attributes_->Set(name, value);
  }
  // A text handed over whole.
  void SetAttr(std::string_view name, std::string&& value) {
    if (!attributes_) attributes_ = std::make_unique<Attributes>();
    attributes_->Set(name, std::move(value));
  }
  // Null until the first attribute is set.
  Attributes* Attrs() const { return attributes_.get(); }
  // Null until the first handler setter is called.
  EventHandlers* Events() const { return event_handlers_.get(); }
  // The children, in order (the `body` of the element).
  std::vector<UIPtr>& Children() { return children_; }
  const std::vector<UIPtr>& Children() const { return children_; }

  void SetEventHandler(std::string_view event, EventHandler handler,
                       const std::vector<EventOption>& options);

  // Internal setters used by the node manager.
  HtmlElement* SetAttrs(std::unique_ptr<Attributes> attributes) {
    attributes_ = std::move(attributes);
    return this;
  }
  HtmlElement* SetEvents(std::unique_ptr<EventHandlers> handlers) {
    event_handlers_ = std::move(handlers);
    return this;
  }
  std::unique_ptr<Attributes> TakeAttrs() { return std::move(attributes_); }
  std::unique_ptr<EventHandlers> TakeEvents() { return std::move(event_handlers_); }
  // Stores the list as it is, without filtering.
  HtmlElement* SetChildren(std::vector<UIPtr> children) {
    children_ = std::move(children);
    return this;
  }
  UI* SetDepth(uint64_t depth) {
    tree_depth_ = depth;
    return this;
  }
  HtmlElement* SetJSElement(Value value) {
    js_element_ = value;
    return this;
  }

 private:
  const ElementKind* kind_;  // static storage
  std::string tag_;
  std::string xmlns_;
  uint64_t tree_depth_ = 0;
  bool is_self_closing_ = false;
  Value js_element_;
  std::unique_ptr<Attributes> attributes_;
  std::unique_ptr<EventHandlers> event_handlers_;
  UI* parent_ = nullptr;  // not owned
  std::vector<UIPtr> children_;
};

}  // namespace weft::app
