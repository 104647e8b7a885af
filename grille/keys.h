#pragma once
// The default key lists with which widgets recognise their standard keys,
// and `HitShortcut`, the test of a key event against such lists.
//
//   if (grille::HitShortcut(event, grille::SharedKeys.MoveUp, grille::SharedKeys.MoveUp2)) Up();
#include <string>
#include <vector>

#include "grille/screen/event.h"

namespace grille {

using KeyList = std::vector<std::string>;

struct SharedKeyLists {
  KeyList Cancel{"Escape"};
  KeyList Select{"Enter", "Ctrl+J"};
  KeyList Select2{"Space"};
  KeyList MoveUp{"Up"};
  KeyList MoveUp2{"k"};
  KeyList MoveDown{"Down"};
  KeyList MoveDown2{"j"};
  KeyList MoveLeft{"Left"};
  KeyList MoveLeft2{"h"};
  KeyList MoveRight{"Right"};
  KeyList MoveRight2{"l"};
  KeyList MoveFirst{"Home", "Ctrl+A"};
  KeyList MoveFirst2{"g"};
  KeyList MoveLast{"End", "Ctrl+E"};
  KeyList MoveLast2{"G"};
  KeyList MovePreviousField{"Backtab"};
  KeyList MoveNextField{"Tab"};
  KeyList MovePreviousPage{"PageUp", "Ctrl+B"};
  KeyList MoveNextPage{"PageDown", "Ctrl+F"};
  KeyList ShowContextMenu{"Alt+Enter"};
};

// Plain data: programs may replace lists before building widgets.
extern SharedKeyLists SharedKeys;

// Whether the event's key string (as Encode writes it) is an entry of one
// of the lists.
bool HitShortcut(const screen::EventKey& event, std::initializer_list<const KeyList*> lists);
template <typename... Lists>
bool HitShortcut(const screen::EventKey& event, const Lists&... lists) {
  return HitShortcut(event, {&lists...});
}

}  // namespace grille
