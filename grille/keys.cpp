#include "grille/keys.h"

#include "grille/keybind/keybind.h"

namespace grille {

SharedKeyLists SharedKeys;

bool HitShortcut(const screen::EventKey& event, std::initializer_list<const KeyList*> lists) {
  base::Result<std::string> text = keybind::Encode(event.mods, event.key, event.rune);
  if (!text.ok()) return false;
  for (const KeyList* list : lists) {
    for (const std::string& entry : *list) {
      if (entry == *text) return true;
    }
  }
  return false;
}

}  // namespace grille
