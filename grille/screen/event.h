#pragma once
// Terminal events (keys, mouse, resize, paste markers) and the key codes.
//
//   screen::Event ev = screen::EventKey{.key = screen::kKeyRune, .rune = U'x'};
//   if (auto* key = std::get_if<screen::EventKey>(&ev)) Use(key->rune);
//   screen::KeyName(screen::kKeyPgUp);  // "PgUp"
//
// Key codes: a printable character is kKeyRune with the rune set; the
// control keys that Ctrl with space, a letter or one of [ \ ] ^ _ gives are
// 64..95 (Ctrl+A is 65) and carry kModCtrl; Backspace, Tab, Enter, Escape
// and Backspace2 (the DEL key) keep their ASCII codes; named keys start
// at 257.
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

namespace grille::screen {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

using ModMask = uint8_t;
inline constexpr ModMask kModNone = 0;
inline constexpr ModMask kModShift = 1;
inline constexpr ModMask kModCtrl = 2;
inline constexpr ModMask kModAlt = 4;
inline constexpr ModMask kModMeta = 8;

using ButtonMask = uint16_t;
inline constexpr ButtonMask kButtonNone = 0;
inline constexpr ButtonMask kButton1 = 1;  // primary (left)
inline constexpr ButtonMask kButton2 = 2;  // secondary (right)
inline constexpr ButtonMask kButton3 = 4;  // middle
inline constexpr ButtonMask kButtonPrimary = kButton1;
inline constexpr ButtonMask kButtonSecondary = kButton2;
inline constexpr ButtonMask kButtonMiddle = kButton3;
inline constexpr ButtonMask kWheelUp = 256;
inline constexpr ButtonMask kWheelDown = 512;
inline constexpr ButtonMask kWheelLeft = 1024;
inline constexpr ButtonMask kWheelRight = 2048;

using Key = int16_t;
inline constexpr Key kKeyBackspace = 8;
inline constexpr Key kKeyTab = 9;
inline constexpr Key kKeyEnter = 13;
inline constexpr Key kKeyEscape = 27;
inline constexpr Key kKeyBackspace2 = 127;
inline constexpr Key kKeyCtrlSpace = 64;
inline constexpr Key kKeyCtrlA = 65;  // through kKeyCtrlZ = 90
inline constexpr Key kKeyCtrlC = 67;
inline constexpr Key kKeyCtrlJ = 74;
inline constexpr Key kKeyCtrlZ = 90;
inline constexpr Key kKeyCtrlLeftSq = 91;
inline constexpr Key kKeyCtrlBackslash = 92;
inline constexpr Key kKeyCtrlRightSq = 93;
inline constexpr Key kKeyCtrlCarat = 94;
inline constexpr Key kKeyCtrlUnderscore = 95;
inline constexpr Key kKeyRune = 256;
inline constexpr Key kKeyUp = 257;
inline constexpr Key kKeyDown = 258;
inline constexpr Key kKeyRight = 259;
inline constexpr Key kKeyLeft = 260;
inline constexpr Key kKeyUpLeft = 261;
inline constexpr Key kKeyUpRight = 262;
inline constexpr Key kKeyDownLeft = 263;
inline constexpr Key kKeyDownRight = 264;
inline constexpr Key kKeyCenter = 265;
inline constexpr Key kKeyPgUp = 266;
inline constexpr Key kKeyPgDn = 267;
inline constexpr Key kKeyHome = 268;
inline constexpr Key kKeyEnd = 269;
inline constexpr Key kKeyInsert = 270;
inline constexpr Key kKeyDelete = 271;
inline constexpr Key kKeyHelp = 272;  // has no name
inline constexpr Key kKeyExit = 273;
inline constexpr Key kKeyClear = 274;
inline constexpr Key kKeyCancel = 275;
inline constexpr Key kKeyPrint = 276;
inline constexpr Key kKeyPause = 277;
inline constexpr Key kKeyBacktab = 278;
inline constexpr Key kKeyF1 = 279;  // through kKeyF64 = 342
inline constexpr Key kKeyF64 = 342;
inline constexpr Key kKeyMenu = 343;
inline constexpr Key kKeyCapsLock = 344;
inline constexpr Key kKeyScrollLock = 345;
inline constexpr Key kKeyNumLock = 346;

constexpr Key KeyF(int n) { return static_cast<Key>(kKeyF1 + n - 1); }

// The name of a key code ("Enter", "PgUp", "F12", "Ctrl-A"), empty for a
// code without one. 126 codes have names.
const std::string& KeyName(Key key);
// Calls fn(code, name) for every named key, in code order.
template <typename Fn>
void ForEachKeyName(Fn&& fn);
int KeyNameCount();

struct EventKey {
  Key key = kKeyRune;
  char32_t rune = 0;
  ModMask mods = kModNone;
  TimePoint when{};
  bool operator==(const EventKey& o) const {
    return key == o.key && rune == o.rune && mods == o.mods;
  }
};

struct EventMouse {
  int x = 0;
  int y = 0;
  ButtonMask buttons = kButtonNone;
  ModMask mods = kModNone;
  TimePoint when{};
  bool operator==(const EventMouse& o) const {
    return x == o.x && y == o.y && buttons == o.buttons && mods == o.mods;
  }
};

struct EventResize {
  int width = 0;
  int height = 0;
  TimePoint when{};
  bool operator==(const EventResize& o) const { return width == o.width && height == o.height; }
};

// Start and end markers of a bracketed paste; the text arrives as keys
// between them.
struct EventPaste {
  bool start = true;
  TimePoint when{};
  bool operator==(const EventPaste& o) const { return start == o.start; }
};

using Event = std::variant<EventKey, EventMouse, EventResize, EventPaste>;

// A key event in the form every screen reports keys: Ctrl with a letter
// of either case becomes that letter's control key and keeps the rune and
// Ctrl (Ctrl+q: key 81, rune 'q'); Shift with Tab becomes Backtab without
// Shift; a control character given as a rune becomes the key the input
// decoder reads for that byte (Ctrl+letter keys with Ctrl; Backspace, Tab,
// Enter and Escape as themselves), DEL Backspace2.
EventKey NewEventKey(Key key, char32_t rune, ModMask mods, TimePoint when = Clock::now());

// A short readable form for tests and logs: "Key(Ctrl-A)", "Rune(x)",
// "Mouse(3,4,1)", "Resize(80x24)", "Paste(start)".
std::string DescribeEvent(const Event& event);

// ---- implementation ----

namespace internal {
const std::string* KeyNameTable();  // indexed by code, 0..kKeyNumLock
}

template <typename Fn>
void ForEachKeyName(Fn&& fn) {
  const std::string* table = internal::KeyNameTable();
  for (int code = 0; code <= kKeyNumLock; ++code) {
    if (!table[code].empty()) fn(static_cast<Key>(code), table[code]);
  }
}

}  // namespace grille::screen
