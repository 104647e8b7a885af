#pragma once
// The one builder template behind every element of weft. An element's
// fluent interface (`HTMLDiv`) derives from ElementBuilder (attributes,
// events, node operations) or ContainerBuilder (plus the content setters
// Body, Text and Textf) with itself as parameter, so every setter returns the
// element's own interface and calls chain on one element:
//
//   Div().ID("row-%d", 3).Class("a", "b").Style("width", "%dpx", 10).Body(P().Text("x"))
//
// A builder is a handle: copies refer to the same element. It converts to
// `UIPtr` wherever a node is expected. Setters return no failure; all
// rendering of values to attribute text happens in the attribute store
// (Attributes::Set), which throws errors::Panic for a name that HTML cannot
// carry (Attr, Aria, DataSet with white space, quotes, "=" and the like).
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/format/format.h"
#include "weft/pkg/app/html_element.h"
#include "weft/pkg/app/ui.h"

namespace weft::app {

namespace internal {
// The format setters' rule: the text is formatted only when arguments follow.
template <typename... Args>
std::string FormatIfArgs(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return std::string(format);
  } else {
    return base::Sprintf(format, args...);
  }
}
}  // namespace internal

// Setter kinds. `Self` is the element's own interface.
#define WEFT_FORMAT_SETTER(Method, attr)                                               \
  template <typename... Args>                                                          \
  Self& Method(std::string_view format, const Args&... args) {                         \
    this->Node()->SetAttr(attr, ::weft::app::internal::FormatIfArgs(format, args...)); \
    return this->Me();                                                                 \
  }
#define WEFT_FLAG_SETTER(Method, attr) \
  Self& Method(bool on) {              \
    this->Node()->SetAttr(attr, on);   \
    return this->Me();                 \
  }
#define WEFT_TRUE_FALSE_SETTER(Method, attr)                         \
  Self& Method(bool on) {                                            \
    this->Node()->SetAttr(attr, std::string(on ? "true" : "false")); \
    return this->Me();                                               \
  }
#define WEFT_NUMBER_SETTER(Method, attr) \
  Self& Method(int64_t number) {         \
    this->Node()->SetAttr(attr, number); \
    return this->Me();                   \
  }
#define WEFT_ON_OFF_SETTER(Method, attr)                         \
  Self& Method(bool on) {                                        \
    this->Node()->SetAttr(attr, std::string(on ? "on" : "off")); \
    return this->Me();                                           \
  }
#define WEFT_VALUE_SETTER(Method, attr) \
  template <typename T>                 \
  Self& Method(const T& value) {        \
    this->Node()->SetAttr(attr, value); \
    return this->Me();                  \
  }
#define WEFT_FLOAT_SETTER(Method, attr)  \
  Self& Method(double number) {          \
    this->Node()->SetAttr(attr, number); \
    return this->Me();                   \
  }
#define WEFT_EVENT_SETTER(Method, event)                               \
  Self& Method(::weft::app::EventHandler handler,                      \
               std::vector<::weft::app::EventOption> options = {}) {   \
    this->Node()->SetEventHandler(event, std::move(handler), options); \
    return this->Me();                                                 \
  }

template <typename Derived>
class ElementBuilder {
 public:
  using Self = Derived;

  operator UIPtr() const { return element_; }  // NOLINT: a builder is a node
  const std::shared_ptr<HtmlElement>& Node() const { return element_; }

  // Node operations of the element base.
  Value JSValue() const { return element_->JSValue(); }
  bool Mounted() const { return element_->Mounted(); }
  bool SelfClosing() const { return element_->SelfClosing(); }
  const std::string& Tag() const { return element_->Tag(); }
  const std::string& XMLNamespace() const { return element_->XMLNamespace(); }
  template <typename T>
  void SetAttr(std::string_view name, const T& value) {
    element_->SetAttr(name, value);
  }

  // Shared attribute setters.
  WEFT_FORMAT_SETTER(AccessKey, "accesskey")
  template <typename T>
  Self& Aria(std::string_view name, const T& value) {
    element_->SetAttr("aria-" + std::string(name), base::Sprintf("%v", value));
    return Me();
  }
  template <typename T>
  Self& Attr(std::string_view name, const T& value) {
    element_->SetAttr(name, value);
    return Me();
  }
  // The names joined with single spaces, stored once.
  template <typename... Names>
  Self& Class(const Names&... names) {
    std::string joined;
    bool first = true;
    ((joined += (first ? "" : " "), joined += std::string_view(names), first = false), ...);
    element_->SetAttr("class", std::move(joined));
    return Me();
  }
  Self& Class(const std::vector<std::string>& names) {
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) joined += ' ';
      joined += names[i];
    }
    element_->SetAttr("class", std::move(joined));
    return Me();
  }
  WEFT_FLAG_SETTER(ContentEditable, "contenteditable")
  template <typename T>
  Self& DataSet(std::string_view name, const T& value) {
    element_->SetAttr("data-" + std::string(name), base::Sprintf("%v", value));
    return Me();
  }
  template <typename Map>
  Self& DataSets(const Map& values) {
    for (const auto& [name, value] : values) DataSet(name, value);
    return Me();
  }
  WEFT_FORMAT_SETTER(Dir, "dir")
  WEFT_FLAG_SETTER(Draggable, "draggable")
  WEFT_FLAG_SETTER(Hidden, "hidden")
  WEFT_FORMAT_SETTER(ID, "id")
  WEFT_FORMAT_SETTER(Lang, "lang")
  WEFT_FORMAT_SETTER(Role, "role")
  WEFT_TRUE_FALSE_SETTER(Spellcheck, "spellcheck")
  // "name:value" with no spaces; the value is formatted only with arguments.
  template <typename... Args>
  Self& Style(std::string_view name, std::string_view value, const Args&... args) {
    std::string declaration(name);
    declaration += ':';
    declaration += internal::FormatIfArgs(value, args...);
    element_->SetAttr("style", declaration);
    return Me();
  }
  // Style for each entry, in byte order of the names; values never formatted.
  template <typename Map>
  Self& Styles(const Map& values) {
    std::vector<std::string_view> names;
    names.reserve(values.size());
    for (const auto& entry : values) names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    for (std::string_view name : names) {
      Style(name, values.find(std::string(name))->second);
    }
    return Me();
  }
  Self& Styles(std::initializer_list<std::pair<std::string, std::string>> values) {
    return Styles(std::map<std::string, std::string>(values.begin(), values.end()));
  }
  WEFT_NUMBER_SETTER(TabIndex, "tabindex")
  WEFT_FORMAT_SETTER(Title, "title")

  // Event setters: On takes any name; the named ones fix theirs.
  Self& On(std::string_view event, EventHandler handler, std::vector<EventOption> options = {}) {
    element_->SetEventHandler(event, std::move(handler), options);
    return Me();
  }
  WEFT_EVENT_SETTER(OnBlur, "blur")
  WEFT_EVENT_SETTER(OnChange, "change")
  WEFT_EVENT_SETTER(OnClick, "click")
  WEFT_EVENT_SETTER(OnClickCapture, "clickcapture")
  WEFT_EVENT_SETTER(OnContextMenu, "contextmenu")
  WEFT_EVENT_SETTER(OnCopy, "copy")
  WEFT_EVENT_SETTER(OnCut, "cut")
  WEFT_EVENT_SETTER(OnDblClick, "dblclick")
  WEFT_EVENT_SETTER(OnDrag, "drag")
  WEFT_EVENT_SETTER(OnDragEnd, "dragend")
  WEFT_EVENT_SETTER(OnDragEnter, "dragenter")
  WEFT_EVENT_SETTER(OnDragLeave, "dragleave")
  WEFT_EVENT_SETTER(OnDragOver, "dragover")
  WEFT_EVENT_SETTER(OnDragStart, "dragstart")
  WEFT_EVENT_SETTER(OnDrop, "drop")
  WEFT_EVENT_SETTER(OnFocus, "focus")
  WEFT_EVENT_SETTER(OnInput, "input")
  WEFT_EVENT_SETTER(OnInvalid, "invalid")
  WEFT_EVENT_SETTER(OnKeyDown, "keydown")
  WEFT_EVENT_SETTER(OnKeyPress, "keypress")
  WEFT_EVENT_SETTER(OnKeyUp, "keyup")
  WEFT_EVENT_SETTER(OnMouseDown, "mousedown")
  WEFT_EVENT_SETTER(OnMouseEnter, "mouseenter")
  WEFT_EVENT_SETTER(OnMouseLeave, "mouseleave")
  WEFT_EVENT_SETTER(OnMouseMove, "mousemove")
  WEFT_EVENT_SETTER(OnMouseOut, "mouseout")
  WEFT_EVENT_SETTER(OnMouseOver, "mouseover")
  WEFT_EVENT_SETTER(OnMouseUp, "mouseup")
  WEFT_EVENT_SETTER(OnPaste, "paste")
  WEFT_EVENT_SETTER(OnReset, "reset")
  WEFT_EVENT_SETTER(OnScroll, "scroll")
  WEFT_EVENT_SETTER(OnSearch, "search")
  WEFT_EVENT_SETTER(OnSelect, "select")
  WEFT_EVENT_SETTER(OnSubmit, "submit")
  WEFT_EVENT_SETTER(OnWheel, "wheel")

 protected:
  explicit ElementBuilder(const ElementKind& kind)
      : element_(std::make_shared<HtmlElement>(kind)) {}
  Self& Me() { return static_cast<Self&>(*this); }

  // Children through FilterUIElems, replacing the earlier ones.
  template <typename... Nodes>
  Self& SetBodyFiltered(Nodes&&... nodes) {
    element_->SetChildren(FilterUIElems(NodeList(std::forward<Nodes>(nodes)...)));
    return Me();
  }

 private:
  std::shared_ptr<HtmlElement> element_;
};

// Elements that take children through their fluent interface.
template <typename Derived>
class ContainerBuilder : public ElementBuilder<Derived> {
 public:
  using Self = Derived;

  template <typename... Nodes>
  Self& Body(Nodes&&... nodes) {
    return this->SetBodyFiltered(std::forward<Nodes>(nodes)...);
  }
  template <typename T>
  Self& Text(const T& value) {
    return this->SetBodyFiltered(::weft::app::Text(value));
  }
  // Formats also without arguments, unlike the attribute setters.
  template <typename... Args>
  Self& Textf(std::string_view format, const Args&... args) {
    return this->SetBodyFiltered(::weft::app::Textf(format, args...));
  }

 protected:
  using ElementBuilder<Derived>::ElementBuilder;
};

// An element with only the shared methods: one line in the element table.
#define WEFT_PLAIN_ELEMENT(Name, record, tag)                                 \
  class HTML##Name final : public ::weft::app::ContainerBuilder<HTML##Name> { \
   public:                                                                    \
    static constexpr ::weft::app::ElementKind kKind{record, tag, false};      \
    HTML##Name() : ContainerBuilder(kKind) {}                                 \
  };                                                                          \
  inline HTML##Name Name() { return HTML##Name(); }

}  // namespace weft::app
