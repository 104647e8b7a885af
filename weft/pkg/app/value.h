#pragma once
// Browser handles of the server build. weft is written against a browser:
// elements have handles, handlers are listeners. On the server every handle
// is inert: reads give empty results, writes do nothing. A handle is either
// none (the node is not mounted) or an inert value or function.
//
//   weft::app::Value handle = weft::app::Value::Inert();
//   handle.Get("value").String();  // ""
//   handle.IsUndefined();          // true
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace weft::app {

// The kind of a browser value. String() of a number outside 0..7 is a
// programming error and throws std::logic_error("bad type").
enum class Type : int {
  kUndefined = 0,
  kNull,
  kBoolean,
  kNumber,
  kString,
  kSymbol,
  kObject,
  kFunction
};
std::string TypeString(Type type);

class Value {
 public:
  // No handle: what a node holds before it is mounted.
  Value() = default;
  static Value Inert() { return Value(Kind::kValue); }
  static Value InertFunction() { return Value(Kind::kFunction); }

  // Whether a handle is set at all (mounted nodes hold one).
  bool IsSet() const { return kind_ != Kind::kNone; }
  bool IsFunction() const { return kind_ == Kind::kFunction; }

  bool Bool() const { return false; }
  bool Truthy() const { return false; }
  bool IsNaN() const { return false; }
  bool IsNull() const { return true; }
  bool IsUndefined() const { return true; }
  bool InstanceOf(const Value&) const { return false; }
  int64_t Int() const { return 0; }
  int64_t Length() const { return 0; }
  double Float() const { return 0.0; }
  std::string String() const { return ""; }
  // True exactly when both are inert handles.
  bool Equal(const Value& other) const { return IsSet() && other.IsSet(); }

  template <typename... Args>
  Value Call(std::string_view, const Args&...) const {
    return Inert();
  }
  Value Get(std::string_view) const { return Inert(); }
  Value Index(int64_t) const { return Inert(); }
  template <typename... Args>
  Value Invoke(const Args&...) const {
    return Inert();
  }
  template <typename... Args>
  Value New(const Args&...) const {
    return Inert();
  }
  Value JSValue() const { return Inert(); }
  Value FirstChild() const { return Inert(); }
  Value FirstElementChild() const { return Inert(); }

  template <typename T>
  void Set(std::string_view, const T&) const {}
  template <typename T>
  void SetIndex(int64_t, const T&) const {}
  void Delete(std::string_view) const {}
  // The callback is never called: there is no browser to answer.
  void Then(const std::function<void(Value)>&) const {}
  void AddEventListener(std::string_view, const Value&) const {}
  void RemoveEventListener(std::string_view, const Value&) const {}
  void AppendChild(const Value&) const {}
  void RemoveChild(const Value&) const {}
  void ReplaceChild(const Value&, const Value&) const {}
  void DelAttr(std::string_view) const {}
  std::string GetAttr(std::string_view) const { return ""; }
  void SetAttr(std::string_view, std::string_view) const {}
  void SetInnerHTML(std::string_view) const {}
  void SetInnerText(std::string_view) const {}
  void SetNodeValue(std::string_view) const {}
  // Functions only; nothing to release on the server.
  void Release() const {}

  // Throws weft::errors::Panic "unsupported instruction": the server build
  // cannot ask a browser for a value's kind.
  Type TypeOf() const;

 private:
  enum class Kind { kNone, kValue, kFunction };
  explicit Value(Kind kind) : kind_(kind) {}
  Kind kind_ = Kind::kNone;
};

// The browser window handle (inert).
inline Value Window() { return Value::Inert(); }

}  // namespace weft::app
