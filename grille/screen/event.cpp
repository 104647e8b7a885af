/*
 * Names key codes, brings key events to one common form and renders events as text. The names live
 * in one table indexed by key code, built on first use and read by name lookup, by counting and,
 * through the lookup, by the event text. Building a key event doesn't touch the table; it works on
 * code ranges alone.
 */
#include "grille/screen/event.h"

#include <array>

#include "base/text/utf8.h"

namespace grille::screen {
namespace internal {

// Codes not assigned here, such as kKeyRune and kKeyHelp, keep an empty string, which KeyName and
// ForEachKeyName take as "no name". The static is initialized once even under concurrent first
// calls, so the pointer stays valid afterwards.
const std::string* KeyNameTable() {
  static const std::array<std::string, kKeyNumLock + 1> table = [] {
    std::array<std::string, kKeyNumLock + 1> t;
    t[kKeyEnter] = "Enter";
    t[kKeyBackspace] = "Backspace";
    t[kKeyTab] = "Tab";
    t[kKeyBacktab] = "Backtab";
    t[kKeyEscape] = "Esc";
    t[kKeyBackspace2] = "Backspace2";
    t[kKeyDelete] = "Delete";
    t[kKeyInsert] = "Insert";
    t[kKeyUp] = "Up";
    t[kKeyDown] = "Down";
    t[kKeyLeft] = "Left";
    t[kKeyRight] = "Right";
    t[kKeyHome] = "Home";
    t[kKeyEnd] = "End";
    t[kKeyUpLeft] = "UpLeft";
    t[kKeyUpRight] = "UpRight";
    t[kKeyDownLeft] = "DownLeft";
    t[kKeyDownRight] = "DownRight";
    t[kKeyCenter] = "Center";
    t[kKeyPgDn] = "PgDn";
    t[kKeyPgUp] = "PgUp";
    t[kKeyClear] = "Clear";
    t[kKeyExit] = "Exit";
    t[kKeyCancel] = "Cancel";
    t[kKeyPause] = "Pause";
    t[kKeyPrint] = "Print";
    // F1 to F64 fill 279..342; a 65th would land on kKeyMenu (343).
    for (int n = 1; n <= 64; ++n) t[KeyF(n)] = "F" + std::to_string(n);
    t[kKeyMenu] = "Menu";
    t[kKeyCapsLock] = "CapsLock";
    t[kKeyScrollLock] = "ScrollLock";
    t[kKeyNumLock] = "NumLock";
    t[kKeyCtrlSpace] = "Ctrl-Space";
    // A letter's ASCII value is also its control key's code ('A' is 65, kKeyCtrlA), so c is both
    // index and text.
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = std::string("Ctrl-") + static_cast<char>(c);
    t[kKeyCtrlLeftSq] = "Ctrl-[";
    t[kKeyCtrlRightSq] = "Ctrl-]";
    t[kKeyCtrlCarat] = "Ctrl-^";
    t[kKeyCtrlUnderscore] = "Ctrl-_";
    t[kKeyCtrlBackslash] = "Ctrl-\\";
    return t;
  }();
  return table.data();
}

}  // namespace internal

const std::string& KeyName(Key key) {
  static const std::string empty;
  // Key is signed, so negative codes need their own check before indexing.
  if (key < 0 || key > kKeyNumLock) return empty;
  return internal::KeyNameTable()[key];
}

int KeyNameCount() {
  int count = 0;
  ForEachKeyName([&](Key, const std::string&) { ++count; });
  return count;
}

EventKey NewEventKey(Key key, char32_t rune, ModMask mods, TimePoint when) {
  if (key == kKeyRune && (rune < 0x20 || rune == 0x7F)) {
    // As the input decoder reads these bytes.
    key = static_cast<Key>(rune);
    if (rune < 0x20 && key != kKeyBackspace && key != kKeyTab && key != kKeyEnter &&
        key != kKeyEscape) {
      // Byte 0x01 gives 64 + 1 = 65 (Ctrl-A) and byte 0 gives kKeyCtrlSpace; the rune itself is
      // kept.
      key = static_cast<Key>(kKeyCtrlSpace + rune);
      mods |= kModCtrl;
    }
  } else if (key == kKeyRune && (mods & kModCtrl)) {
    // Other runes with Ctrl, such as a digit, stay kKeyRune with the modifier set.
    if (rune >= U'a' && rune <= U'z') key = static_cast<Key>(kKeyCtrlA + (rune - U'a'));
    if (rune >= U'A' && rune <= U'Z') key = static_cast<Key>(kKeyCtrlA + (rune - U'A'));
  } else if (key == kKeyTab && (mods & kModShift)) {
    key = kKeyBacktab;
    mods &= static_cast<ModMask>(~kModShift);
  }
  return EventKey{.key = key, .rune = rune, .mods = mods, .when = when};
}

std::string DescribeEvent(const Event& event) {
  if (const auto* key = std::get_if<EventKey>(&event)) {
    std::string mods;
    if (key->mods & kModShift) mods += "S";
    if (key->mods & kModCtrl) mods += "C";
    if (key->mods & kModAlt) mods += "A";
    if (key->mods & kModMeta) mods += "M";
    if (!mods.empty()) mods += "+";
    if (key->key == kKeyRune) {
      std::string text = "Rune(" + mods;
      base::AppendRune(text, key->rune);
      return text + ")";
    }
    const std::string& name = KeyName(key->key);
    // Ctrl+q reads "Key(C+Ctrl-Q)"; a code without a name is printed as its number, as in
    // "Key(272)".
    return "Key(" + mods + (name.empty() ? std::to_string(key->key) : name) + ")";
  }
  if (const auto* mouse = std::get_if<EventMouse>(&event)) {
    return "Mouse(" + std::to_string(mouse->x) + "," + std::to_string(mouse->y) + "," +
           std::to_string(mouse->buttons) + (mouse->mods ? "," + std::to_string(mouse->mods) : "") +
           ")";
  }
  if (const auto* resize = std::get_if<EventResize>(&event)) {
    return "Resize(" + std::to_string(resize->width) + "x" + std::to_string(resize->height) + ")";
  }
  // std::get throws for any other alternative, so a type added to Event needs its own branch
  // above.
  return std::get<EventPaste>(event).start ? "Paste(start)" : "Paste(end)";
}

}  // namespace grille::screen
