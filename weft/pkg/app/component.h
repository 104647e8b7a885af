#pragma once
// Components, conditions and range loops.
//
// A page component derives from `Compo` (or from `Component<Self>`, which
// also lets updates compare and copy its described public fields), renders a
// UI tree on demand and may implement lifecycle hooks by also deriving from
// the hook interfaces below:
//
//   struct Hello : weft::app::Component<Hello>, weft::app::Mounter {
//     std::string name;
//     LARIMO_RECORD(Hello, "pages.Hello", LARIMO_FIELD(name))
//     UIPtr Render() override { return Div().Body(If(!name.empty(), [&] { return Text(name); })); }
//     void OnMount(Context& ctx) override { ... }
//   };
//
// Conditions (If ... ElseIf ... Else) and range loops (Range(list).Slice(f),
// Range(map).Map(f)) are transient: placed in a child list they are replaced
// by the nodes they chose.
#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/record/record.h"
#include "weft/pkg/app/context.h"
#include "weft/pkg/app/html_element.h"
#include "weft/pkg/app/ui.h"

namespace weft::app {

class Composer : public UI {
 public:
  NodeKind Kind() const final { return NodeKind::kComponent; }
  virtual UIPtr Render() = 0;
  virtual uint64_t Depth() const = 0;
  virtual Composer* SetDepth(uint64_t depth) = 0;
  // The root of the last render that was mounted; stays set after dismount.
  virtual const UIPtr& Root() const = 0;
  virtual Composer* SetRoot(UIPtr root) = 0;
  // The mounted self reference; null when not mounted.
  virtual Composer* SetRef(Composer* ref) = 0;
  // Compares the public fields with `other` (same dynamic type) and copies
  // every field that differs; true when any did. Components without a
  // record description have no public fields to compare.
  virtual bool UpdateFieldsFrom(const Composer& other) { return false; }

  // Grows each time this component or one inside it renders, so a walk of
  // the mounted tree may reuse what it learned under a component whose count
  // has not moved. Only the node manager counts renders.
  uint64_t RenderCount() const { return render_count_; }
  void CountRender() { ++render_count_; }
  // What one walker of mounted trees (the live page's structure hash) keeps
  // with the component between walks; owned here, read by that walker only.
  std::shared_ptr<void>& WalkMemo() const { return walk_memo_; }

 private:
  uint64_t render_count_ = 0;
  mutable std::shared_ptr<void> walk_memo_;
};

// Lifecycle hooks, found by the node manager with dynamic_cast.
class Initializer {
 public:
  virtual ~Initializer() = default;
  virtual void OnInit() = 0;
};
class PreRenderer {
 public:
  virtual ~PreRenderer() = default;
  virtual void OnPreRender(Context& ctx) = 0;
};
class Mounter {
 public:
  virtual ~Mounter() = default;
  virtual void OnMount(Context& ctx) = 0;
};
class Dismounter {
 public:
  virtual ~Dismounter() = default;
  virtual void OnDismount() = 0;
};
// An identity that forces a remount when it changes.
class DismountEnforcer {
 public:
  virtual ~DismountEnforcer() = default;
  virtual std::string CompoID() const = 0;
};
class Updater {
 public:
  virtual ~Updater() = default;
  virtual void OnUpdate(Context& ctx) = 0;
};
class Navigator {
 public:
  virtual ~Navigator() = default;
  virtual void OnNav(Context& ctx) = 0;
};
class Resizer {
 public:
  virtual ~Resizer() = default;
  virtual void OnResize(Context& ctx) = 0;
};
class AppUpdater {
 public:
  virtual ~AppUpdater() = default;
  virtual void OnAppUpdate(Context& ctx) = 0;
};
class AppInstaller {
 public:
  virtual ~AppInstaller() = default;
  virtual void OnAppInstallChange(Context& ctx) = 0;
};

// The component base: depth, self reference, parent and root.
class Compo : public Composer {
 public:
  ~Compo() override {
    if (root_) {
      std::vector<UIPtr> root;
      root.push_back(std::move(root_));
      ReleaseTree(std::move(root));
    }
  }
  Value JSValue() const override { return root_ ? root_->JSValue() : Value::Inert(); }
  bool Mounted() const override { return ref_ != nullptr; }
  UI* Parent() const override { return parent_; }
  UI* SetParent(UI* parent) override {
    parent_ = parent;
    return ref_ ? static_cast<UI*>(ref_) : this;
  }
  // "*" and the qualified type name: the record name when the component is
  // described, else its C++ name.
  std::string TypeName() const override;
  // The placeholder that names the component and says how to replace it.
  UIPtr Render() override;
  uint64_t Depth() const override { return tree_depth_; }
  Composer* SetDepth(uint64_t depth) override {
    tree_depth_ = depth;
    return ref_ ? ref_ : this;
  }
  const UIPtr& Root() const override { return root_; }
  Composer* SetRoot(UIPtr root) override {
    root_ = std::move(root);
    return ref_ ? ref_ : this;
  }
  Composer* SetRef(Composer* ref) override {
    ref_ = ref;
    return ref;
  }

  // A handler that stores the source element's "value" into `*target`,
  // logging "storing dom element value failed" when it cannot.
  template <typename T>
  static EventHandler ValueTo(T* target) {
    return [target](Context& ctx, Event&) {
      base::Result<void> stored = StringTo(ctx.JSSrc().Get("value").String(), target);
      if (!stored.ok()) {
        Log(errors::New("storing dom element value failed").Wrap(stored.error()).ToError());
      }
    };
  }

 protected:
  // The record name of a described component type ("pages.Hello"); empty
  // for undescribed ones.
  virtual std::string_view DescribedName() const { return {}; }

 private:
  uint64_t tree_depth_ = 0;
  Composer* ref_ = nullptr;  // self when mounted
  UI* parent_ = nullptr;     // not owned
  UIPtr root_;
};

namespace internal {

template <typename T>
struct IsStdFunction : std::false_type {};
template <typename S>
struct IsStdFunction<std::function<S>> : std::true_type {};

// Whether two field values differ, by the update rules: plain comparison
// for scalars and text, deep comparison for lists, maps, records and
// pointees; a callable always differs unless both are empty.
template <typename T>
bool FieldDiffers(const T& a, const T& b) {
  if constexpr (IsStdFunction<T>::value || std::is_same_v<T, EventHandler>) {
    return static_cast<bool>(a) || static_cast<bool>(b);
  } else if constexpr (base::DescribedRecord<T>) {
    bool differs = false;
    auto fields_a = T::RecordFields();
    std::apply(
        [&](const auto&... field) {
          ((differs = differs || FieldDiffers(field.Of(a), field.Of(b))), ...);
        },
        fields_a);
    return differs;
  } else if constexpr (std::is_pointer_v<T> || base::internal::IsSmartPointer<T>::value) {
    if (a == nullptr || b == nullptr) return a != b;
    if (a == b) return false;
    using Pointee = std::remove_cvref_t<decltype(*a)>;
    if constexpr (std::equality_comparable<Pointee> || base::DescribedRecord<Pointee>) {
      return FieldDiffers<Pointee>(*a, *b);
    } else {
      return true;
    }
  } else if constexpr (std::equality_comparable<T>) {
    return !(a == b);
  } else {
    return true;
  }
}

}  // namespace internal

// A component whose public fields are listed with LARIMO_RECORD: updates
// from a parent's render compare and copy exactly those fields.
template <typename Self>
class Component : public Compo {
 public:
  bool UpdateFieldsFrom(const Composer& other) override {
    if constexpr (base::DescribedRecord<Self>) {
      const Self* source = dynamic_cast<const Self*>(&other);
      if (source == nullptr) return false;
      Self& self = static_cast<Self&>(*this);
      bool changed = false;
      std::apply(
          [&](const auto&... field) {
            ((internal::FieldDiffers(field.Of(self), field.Of(*source))
                  ? (field.Of(self) = field.Of(*source), changed = true)
                  : false),
             ...);
          },
          Self::RecordFields());
      return changed;
    } else {
      return false;
    }
  }

 protected:
  std::string_view DescribedName() const override {
    if constexpr (base::DescribedRecord<Self>) {
      return Self::RecordName();
    } else {
      return {};
    }
  }
};

// ---------------------------------------------------------------- conditions

// One chain of If / ElseIf / Else. A value: each step returns a new one.
class Condition {
 public:
  Condition() = default;
  Condition(std::vector<UIPtr> children, bool matched)
      : children_(std::move(children)), matched_(matched) {}

  template <typename F>
  Condition ElseIf(bool condition, F&& function) const {
    if (matched_ || !condition) return *this;
    return Condition(FilterUIElems(NodeList(function())), true);
  }
  template <typename F>
  Condition ElseIfSlice(bool condition, F&& function) const {
    if (matched_ || !condition) return *this;
    return Condition(FilterUIElems(function()), true);
  }
  template <typename F>
  Condition Else(F&& function) const {
    return ElseIf(true, std::forward<F>(function));
  }
  template <typename F>
  Condition ElseSlice(F&& function) const {
    return ElseIfSlice(true, std::forward<F>(function));
  }

  const std::vector<UIPtr>& Body() const { return children_; }
  bool Matched() const { return matched_; }
  operator UIPtr() const {  // NOLINT: a condition stands in a child list
    return std::make_shared<TransientNode>(NodeKind::kCondition, children_);
  }

 private:
  std::vector<UIPtr> children_;
  bool matched_ = false;
};

// The function runs only when `condition` holds.
template <typename F>
Condition If(bool condition, F&& function) {
  return Condition().ElseIf(condition, std::forward<F>(function));
}
template <typename F>
Condition IfSlice(bool condition, F&& function) {
  return Condition().ElseIfSlice(condition, std::forward<F>(function));
}

// ---------------------------------------------------------------- range loops

template <typename T>
struct IsStdArray : std::false_type {};
template <typename T, size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};

template <typename Source>
class RangeLoop {
 public:
  explicit RangeLoop(const Source& source) : source_(&source) {}

  // One call per index, in order. A source that is not a list or array is a
  // programming error: throws errors::Panic.
  template <typename F>
  RangeLoop& Slice(F&& function) {
    if constexpr (IsList()) {
      size_t length = std::size(*source_);
      std::vector<UIPtr> children;
      children.reserve(length);
      for (size_t i = 0; i < length; ++i) {
        for (UIPtr& node : FilterUIElems(NodeList(function(static_cast<int>(i))))) {
          children.push_back(std::move(node));
        }
      }
      children_ = std::move(children);
    } else {
      throw errors::Panic(errors::New("range loop source is not a slice or array")
                              .WithTag("src-type", errors::TypeOf<Source>()));
    }
    return *this;
  }

  // One call per key, in ascending byte order of the keys. The source must
  // be a map with text keys; anything else throws errors::Panic.
  template <typename F>
  RangeLoop& Map(F&& function) {
    if constexpr (base::internal::MapLike<Source>) {
      using Key = typename Source::key_type;
      if constexpr (std::is_same_v<Key, std::string>) {
        std::vector<const std::string*> keys;
        keys.reserve(source_->size());
        for (const auto& entry : *source_) keys.push_back(&entry.first);
        std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return *a < *b; });
        std::vector<UIPtr> children;
        for (const std::string* key : keys) {
          for (UIPtr& node : FilterUIElems(NodeList(function(*key)))) {
            children.push_back(std::move(node));
          }
        }
        children_ = std::move(children);
      } else {
        throw errors::Panic(errors::New("range loop source keys are not strings")
                                .WithTag("src-type", errors::TypeOf<Source>())
                                .WithTag("key-type", errors::TypeOf<Key>()));
      }
    } else {
      throw errors::Panic(errors::New("range loop source is not a map")
                              .WithTag("src-type", errors::TypeOf<Source>()));
    }
    return *this;
  }

  const std::vector<UIPtr>& Body() const { return children_; }
  operator UIPtr() const {  // NOLINT: a loop stands in a child list
    return std::make_shared<TransientNode>(NodeKind::kRangeLoop, children_);
  }

 private:
  static constexpr bool IsList() {
    return std::is_array_v<Source> || IsStdArray<Source>::value ||
           (base::internal::RangeLike<Source> && !base::internal::MapLike<Source> &&
            requires(const Source& s) { s[0]; });
  }
  const Source* source_;  // the caller's; the loop is used within one render
  std::vector<UIPtr> children_;
};

template <typename Source>
RangeLoop<Source> Range(const Source& source) {
  return RangeLoop<Source>(source);
}

}  // namespace weft::app
