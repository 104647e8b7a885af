/*
 * Numbers slots and swaps in a new key and render, queueing an update when mounted.
 */
#include "weft/pkg/app/keyed.h"

#include <atomic>
#include <cstdint>

namespace weft::app {

KeyedSlot::KeyedSlot() {
  static std::atomic<uint64_t> next{0};
  id_ = "slot-" + std::to_string(next.fetch_add(1) + 1);
}

void KeyedSlot::Rekey(std::string key, std::function<UIPtr()> render) {
  keyed_ = true;
  key_ = std::move(key);
  render_ = std::move(render);
  // render_ is already replaced here, so the queued update shows the new content.
  if (Mounted() && ctx_ && ctx_->add_component_update) ctx_->add_component_update(this, 1);
}

}  // namespace weft::app
