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
// Threads: a part renders where the page renders (the engine's task).
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "weft/pkg/app/component.h"

namespace weft::app {

class KeyedPart final : public Compo {
 public:
  KeyedPart(std::string key, std::function<UIPtr()> render)
      : key_(std::move(key)), render_(std::move(render)) {}

  UIPtr Render() override { return render_(); }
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
};

inline UIPtr Keyed(std::string key, std::function<UIPtr()> render) {
  return std::make_shared<KeyedPart>(std::move(key), std::move(render));
}

// A key of several inputs, each ended by a unit separator, so no two lists
// of inputs give the same key unless one of them holds that character.
inline std::string PartKey(std::initializer_list<std::string_view> inputs) {
  std::string key;
  for (std::string_view input : inputs) {
    key += input;
    key += '\x1f';
  }
  return key;
}

// "1" or "0", for flags among a key's inputs.
inline std::string_view KeyFlag(bool on) { return on ? "1" : "0"; }

}  // namespace weft::app
