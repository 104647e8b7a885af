#pragma once
// Keyed parts: a piece of a page that renders again only when its key
// changes. The page's render hands a fresh part each time, with the key of
// what the part shows (its inputs, written out as text); the mounted part
// compares the keys and, while they are equal, keeps its tree, handlers and
// all, so an update neither renders nor compares what is inside it. A part
// whose key changed takes the fresh part's render and renders once, and
// only its own tree is compared with what it showed.
//
//   std::vector<UIPtr> cards;
//   for (const Stat& stat : stats) {
//     cards.push_back(Keyed(stat.label + '\n' + std::to_string(stat.value),
//                           [this, stat] { return Card(stat); }));
//   }
//   return Div().Class("grid").Body(cards);
//
// The key must name everything the render reads: a part whose key stays
// while its inputs change keeps showing the old ones. The render must give
// a node. A part makes no DOM node of its own; it encodes as its render's
// tree, so a page encodes the same with or without parts.
//
// Threads: a part renders where the page renders (the engine's task); a
// slot is refreshed there too.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "weft/pkg/app/component.h"

namespace weft::app {

class KeyedPart final : public Compo {
 public:
  KeyedPart(std::string key, std::function<UIPtr()> render)
      : key_(std::move(key)), render_(std::move(render)) {}

  UIPtr Render() override {
    ++renders_;
    return render_();
  }
  // How often it rendered itself (not counting parts inside it).
  uint64_t Renders() const { return renders_; }
  // Takes the other part's key and render when its key differs.
  bool UpdateFieldsFrom(const Composer& other) override {
    const auto* fresh = dynamic_cast<const KeyedPart*>(&other);
    if (fresh == nullptr || fresh->key_ == key_) return false;
    key_ = fresh->key_;
    render_ = fresh->render_;
    return true;
  }
  const std::string& Key() const { return key_; }

 private:
  std::string key_;
  std::function<UIPtr()> render_;
  uint64_t renders_ = 0;
};

// A keyed part that the page keeps from render to render (it hands back
// the same slot each time, so an update of the page passes over it unseen)
// and tells the key of what it shows with Refresh. On a new key a mounted
// slot queues an update of itself alone, which the engine runs in the same
// frame when the page's render asks it (the levels below the page are
// updated after it), and only its own tree is compared with what it showed.
// Each slot has an identity of its own: a page that hands a fresh slot in
// the place of another gets it mounted afresh, never a mounted slot moved.
// A kept slot must come back in the place it was mounted in: handed
// elsewhere (say, after a block before it went away), its mount fails
// with "component is already mounted". A page whose shape changes makes
// new slots for the new shape.
//
//   std::shared_ptr<KeyedSlot> card_ = std::make_shared<KeyedSlot>();
//   UIPtr Render() override {
//     card_->Refresh(std::to_string(count_), [this, n = count_] { return Card(n); });
//     return Div().Body(card_);
//   }
class KeyedSlot final : public Compo, public Mounter, public DismountEnforcer {
 public:
  KeyedSlot();

  UIPtr Render() override {
    ++renders_;
    return render_();
  }
  uint64_t Renders() const { return renders_; }
  void OnMount(Context& ctx) override { ctx_ = ctx; }
  std::string CompoID() const override { return id_; }
  // Takes the key and the render; true when the key changed. A mounted slot
  // then queues its own update. While the key stays, the render is neither
  // kept nor wrapped (a refresh of an unchanged slot costs the comparison).
  template <typename Render>
  bool Refresh(std::string_view key, Render&& render) {
    if (keyed_ && key == key_) return false;
    Rekey(std::string(key), std::function<UIPtr()>(std::forward<Render>(render)));
    return true;
  }
  const std::string& Key() const { return key_; }

 private:
  void Rekey(std::string key, std::function<UIPtr()> render);

  std::string id_;
  std::string key_;
  bool keyed_ = false;  // a first Refresh ran
  std::function<UIPtr()> render_;
  uint64_t renders_ = 0;
  std::optional<Context> ctx_;  // of the last mount
};

inline UIPtr Keyed(std::string key, std::function<UIPtr()> render) {
  return std::make_shared<KeyedPart>(std::move(key), std::move(render));
}

// A key of several inputs, each ended by a unit separator, so no two lists
// of inputs give the same key unless one of them holds that character.
inline std::string PartKey(std::initializer_list<std::string_view> inputs) {
  size_t size = 0;
  for (std::string_view input : inputs) size += input.size() + 1;
  std::string key;
  key.reserve(size);
  for (std::string_view input : inputs) {
    key += input;
    key += '\x1f';
  }
  return key;
}

// "1" or "0", for flags among a key's inputs.
inline std::string_view KeyFlag(bool on) { return on ? "1" : "0"; }

}  // namespace weft::app
