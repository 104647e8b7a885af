#pragma once
// The UI tree model of weft: the node interface `UI`, text and raw-HTML
// nodes, the transient condition and range-loop nodes, the child-list filter
// through which every builder passes children, and the value/text
// conversions that attributes and text nodes use.
//
//   using namespace weft::app;
//   UIPtr node = Div().Class("box").Body(Text("hi"), Raw("<b>x</b>"));
//   ToString(1.5);  // "1.5000"
//
// Ownership: a node owns its children (shared, since the node manager and
// the page may both hold a subtree); the parent link never owns. A mounted
// node's parent outlives it.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/any/any.h"
#include "base/errors/result.h"
#include "base/format/format.h"
#include "weft/pkg/app/value.h"
#include "weft/pkg/errors/errors.h"

namespace weft::app {

class UI;
using UIPtr = std::shared_ptr<UI>;

enum class NodeKind { kText, kRaw, kElement, kComponent, kCondition, kRangeLoop };

class UI : public std::enable_shared_from_this<UI> {
 public:
  virtual ~UI() = default;
  virtual NodeKind Kind() const = 0;
  virtual Value JSValue() const = 0;
  virtual bool Mounted() const = 0;
  virtual UI* Parent() const = 0;
  // Stores the parent; returns the node itself.
  virtual UI* SetParent(UI* parent) = 0;
  // The node's run-time type as error tags and placeholders show it.
  virtual std::string TypeName() const = 0;

  errors::TypeRef TypeRef() const { return errors::TypeRef{TypeName()}; }

 protected:
  // Drops the nodes a node owns below it (its children, a component's
  // root), for the destructors of such nodes. Destruction recurses a few
  // levels and then hands the rest to the outermost release on the thread,
  // which frees them one after the other: a tree of any depth is freed
  // without deep recursion, and a shallow one without extra work.
  static void ReleaseTree(std::vector<UIPtr>&& nodes);
};

// ---------------------------------------------------------------- values

// White space trimmed from both ends (ASCII white space).
std::string_view TrimSpace(std::string_view text);

std::string FormatFixed4(double value);
std::string ToStringAny(const base::Any& value);

// A value as text: none gives "", bytes their text, booleans true/false,
// integers decimal, 64-bit floats four decimals ("1.5000"), text unchanged,
// anything else its default formatter text.
template <typename T>
std::string ToString(const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, std::nullptr_t> || std::is_same_v<V, std::monostate>) {
    return "";
  } else if constexpr (std::is_same_v<V, base::Any>) {
    return ToStringAny(value);
  } else if constexpr (base::internal::IsOptional<V>::value) {
    return value ? ToString(*value) : std::string();
  } else if constexpr (std::is_same_v<V, std::vector<uint8_t>> ||
                       std::is_same_v<V, std::span<const uint8_t>>) {
    return std::string(value.begin(), value.end());
  } else if constexpr (std::is_same_v<V, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<V, double>) {
    return FormatFixed4(value);
  } else if constexpr (std::is_same_v<V, const char*> || std::is_same_v<V, char*>) {
    return value ? std::string(value) : std::string();
  } else if constexpr (base::internal::kIsStringLike<V>) {
    return std::string(std::string_view(value));
  } else if constexpr (base::IsFormattable<V>()) {
    return base::Sprintf("%v", value);
  } else {
    return "<" + base::TypeName<V>() + ">";
  }
}

// Parses `text` into `*target` by the target's kind: integers base 10
// (0 for text that is not a number, clamped on overflow), floats at the
// target's precision, text unchanged. Other kinds fail with "string cannot
// be converted to receiver type" and leave the target alone.
template <typename T>
base::Result<void> StringTo(std::string_view text, T* target);
// A receiver that is not a pointer: "receiver in not a pointer".
template <typename T>
requires(!std::is_pointer_v<T>) base::Result<void> StringTo(std::string_view, const T&) {
  return errors::New("receiver in not a pointer")
      .WithTag("receiver-type", errors::TypeOf<T>())
      .ToError();
}

int64_t ParseInt64Loose(std::string_view text);
uint64_t ParseUint64Loose(std::string_view text);
double ParseDoubleLoose(std::string_view text);
float ParseFloatLoose(std::string_view text);

template <typename T>
base::Result<void> StringTo(std::string_view text, T* target) {
  if (target == nullptr) {
    return errors::New("receiver in not a pointer")
        .WithTag("receiver-type", errors::TypeOf<T*>())
        .ToError();
  }
  if constexpr (std::is_same_v<T, std::string>) {
    *target = std::string(text);
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>) {
    *target = static_cast<T>(ParseInt64Loose(text));
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    *target = static_cast<T>(ParseUint64Loose(text));
  } else if constexpr (std::is_same_v<T, float>) {
    *target = ParseFloatLoose(text);
  } else if constexpr (std::is_same_v<T, double>) {
    *target = ParseDoubleLoose(text);
  } else {
    return errors::New("string cannot be converted to receiver type")
        .WithTag("string", std::string(text))
        .WithTag("receiver-type", errors::TypeOf<T>())
        .ToError();
  }
  return base::Ok();
}

// ---------------------------------------------------------------- tags

// A map of text to text; a Tags map is its own Tagger.
class Tagger {
 public:
  virtual ~Tagger() = default;
  virtual std::map<std::string, std::string> Tags() const = 0;
};

class TagMap final : public Tagger {
 public:
  std::map<std::string, std::string> Tags() const override { return values_; }
  template <typename T>
  void Set(const std::string& name, const T& value) {
    values_[name] = ToString(value);
  }
  std::string Get(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? "" : it->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

// ---------------------------------------------------------------- nodes

class TextNode final : public UI {
 public:
  explicit TextNode(std::string value) : value_(std::move(value)) {}
  NodeKind Kind() const override { return NodeKind::kText; }
  Value JSValue() const override { return js_value_; }
  bool Mounted() const override { return js_value_.IsSet(); }
  UI* Parent() const override { return parent_; }
  UI* SetParent(UI* parent) override {
    parent_ = parent;
    return this;
  }
  std::string TypeName() const override { return "*app.text"; }

  const std::string& Text() const { return value_; }
  void SetText(std::string value) { value_ = std::move(value); }
  void SetJSValue(Value value) { js_value_ = value; }

 private:
  Value js_value_;
  UI* parent_ = nullptr;  // not owned
  std::string value_;
};

class RawNode final : public UI {
 public:
  RawNode(std::string tag, std::string value) : tag_(std::move(tag)), value_(std::move(value)) {}
  NodeKind Kind() const override { return NodeKind::kRaw; }
  Value JSValue() const override { return js_element_; }
  bool Mounted() const override { return js_element_.IsSet(); }
  UI* Parent() const override { return parent_; }
  UI* SetParent(UI* parent) override {
    parent_ = parent;
    return this;
  }
  std::string TypeName() const override { return "*app.raw"; }

  uint64_t Depth() const { return tree_depth_; }
  void SetDepth(uint64_t depth) { tree_depth_ = depth; }
  const std::string& Tag() const { return tag_; }
  const std::string& Html() const { return value_; }
  void SetJSElement(Value value) { js_element_ = value; }

 private:
  Value js_element_;
  UI* parent_ = nullptr;  // not owned
  uint64_t tree_depth_ = 0;
  std::string tag_;
  std::string value_;
};

// A condition or range loop inside a child list: never mounted, replaced by
// its body as soon as FilterUIElems sees it.
class TransientNode final : public UI {
 public:
  TransientNode(NodeKind kind, std::vector<UIPtr> body) : kind_(kind), body_(std::move(body)) {}
  ~TransientNode() override { ReleaseTree(std::move(body_)); }
  NodeKind Kind() const override { return kind_; }
  Value JSValue() const override { return Value(); }
  bool Mounted() const override { return false; }
  UI* Parent() const override { return nullptr; }
  UI* SetParent(UI*) override { return nullptr; }
  std::string TypeName() const override {
    return kind_ == NodeKind::kCondition ? "app.condition" : "app.rangeLoop";
  }
  const std::vector<UIPtr>& Body() const { return body_; }

 private:
  NodeKind kind_;
  std::vector<UIPtr> body_;
};

// A text node of the value's text.
template <typename T>
std::shared_ptr<TextNode> Text(const T& value) {
  return std::make_shared<TextNode>(ToString(value));
}
inline std::shared_ptr<TextNode> Text() { return std::make_shared<TextNode>(""); }
// A text node of the formatted text (formatted also without arguments).
template <typename... Args>
std::shared_ptr<TextNode> Textf(std::string_view format, const Args&... args) {
  return std::make_shared<TextNode>(base::Sprintf(format, args...));
}

// The name of the markup's root element, or "" when it has none.
std::string RawRootTagName(std::string_view markup);
// A raw-HTML node; markup without a root element becomes "<div></div>".
std::shared_ptr<RawNode> Raw(std::string_view markup);

// Drops empty entries and splices in the bodies of conditions and range
// loops. Works in place on the list it is given.
std::vector<UIPtr> FilterUIElems(std::vector<UIPtr> nodes);

// Anything that can stand in a child list: nodes, builders, conditions,
// range loops, and lists of nodes (appended entry by entry).
template <typename T>
void AppendNode(std::vector<UIPtr>& out, T&& node) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, std::vector<UIPtr>>) {
    out.insert(out.end(), node.begin(), node.end());
  } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
    out.push_back(nullptr);
  } else {
    out.push_back(static_cast<UIPtr>(std::forward<T>(node)));
  }
}
template <typename... Nodes>
std::vector<UIPtr> NodeList(Nodes&&... nodes) {
  std::vector<UIPtr> list;
  list.reserve(sizeof...(Nodes));
  (AppendNode(list, std::forward<Nodes>(nodes)), ...);
  return list;
}

}  // namespace weft::app
