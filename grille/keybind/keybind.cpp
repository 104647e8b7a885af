#include "grille/keybind/keybind.h"

#include <array>
#include <cctype>
#include <mutex>

#include "base/text/utf8.h"

namespace grille::keybind {
namespace {

struct Alias {
  std::string_view library;  // lower case
  std::string_view full;
};
constexpr std::array<Alias, 4> kAliases{{
    {"backspace2", "Backspace"},
    {"pgup", "PageUp"},
    {"pgdn", "PageDown"},
    {"esc", "Escape"},
}};

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The key code whose name (with "-" written as "+") equals `lower`.
screen::Key FindKeyName(std::string_view lower) {
  screen::Key found = 0;
  screen::ForEachKeyName([&](screen::Key code, const std::string& name) {
    if (found != 0) return;
    std::string written = Lower(name);
    for (char& c : written) {
      if (c == '-') c = '+';
    }
    if (written == lower) found = code;
  });
  return found;
}

bool DropsCtrl(screen::Key key) {
  return key == screen::kKeyBackspace || key == screen::kKeyTab || key == screen::kKeyEnter;
}

bool IsCtrlLetterCode(screen::Key key) {
  return key >= screen::kKeyCtrlSpace && key <= screen::kKeyCtrlUnderscore &&
         key != screen::kKeyCtrlLeftSq;
}

std::string RuneLookup(screen::ModMask mods, char32_t rune) {
  return std::to_string(mods) + ":" + std::to_string(static_cast<uint32_t>(rune));
}
std::string KeyLookup(screen::ModMask mods, screen::Key key) {
  return std::to_string(mods) + "-" + std::to_string(key);
}

}  // namespace

screen::Key CtrlKeyOf(char32_t rune) {
  if (rune >= 'A' && rune <= 'Z') rune = rune - 'A' + 'a';
  if (rune == ' ') return screen::kKeyCtrlSpace;
  if (rune >= 'a' && rune <= 'z') return static_cast<screen::Key>(screen::kKeyCtrlA + (rune - 'a'));
  switch (rune) {
    case '\\':
      return screen::kKeyCtrlBackslash;
    case ']':
      return screen::kKeyCtrlRightSq;
    case '^':
      return screen::kKeyCtrlCarat;
    case '_':
      return screen::kKeyCtrlUnderscore;
    default:
      return 0;
  }
}

base::Result<DecodedKey> Decode(std::string_view text) {
  if (text.empty()) return ErrInvalidKeyEvent;
  DecodedKey result;
  if (text.back() == '+') {
    if (text.size() == 1) return DecodedKey{screen::kModNone, screen::kKeyRune, U'+'};
    if (text.size() == 2) return ErrInvalidKeyEvent;
    result.key = screen::kKeyRune;
    result.rune = U'+';
    text.remove_suffix(2);
  }
  size_t start = 0;
  while (true) {
    size_t end = text.find('+', start);
    std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
    std::string lower = Lower(part);
    if (lower == "ctrl") {
      result.mods |= screen::kModCtrl;
    } else if (lower == "alt") {
      result.mods |= screen::kModAlt;
    } else if (lower == "meta") {
      result.mods |= screen::kModMeta;
    } else if (lower == "shift") {
      result.mods |= screen::kModShift;
    } else {
      for (const Alias& alias : kAliases) {
        if (lower == Lower(alias.full)) lower = std::string(alias.library);
      }
      if (lower == "space" || lower == "spacebar") {
        result.key = screen::kKeyRune;
        result.rune = U' ';
      } else if (screen::Key code = FindKeyName(lower)) {
        result.key = code;
        result.rune = code < 128 ? static_cast<char32_t>(code) : 0;
      } else if (part.size() == 1) {
        result.key = screen::kKeyRune;
        result.rune = static_cast<unsigned char>(part[0]);
      } else {
        return ErrInvalidKeyEvent;
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (result.mods & screen::kModCtrl) {
    if (screen::Key code = CtrlKeyOf(result.rune)) {
      if (UnifyEnterKeys && code == screen::kKeyCtrlJ) {
        result.key = screen::kKeyEnter;
      } else {
        result.key = code;
        if (code < 128) result.rune = static_cast<char32_t>(code);
      }
    }
  }
  return result;
}

base::Result<std::string> Encode(screen::ModMask mods, screen::Key key, char32_t rune) {
  if ((mods & screen::kModCtrl) && (DropsCtrl(key) || IsCtrlLetterCode(key))) {
    mods &= static_cast<screen::ModMask>(~screen::kModCtrl);
  }
  if (key != screen::kKeyRune) {
    if (UnifyEnterKeys && key == screen::kKeyCtrlJ) {
      key = screen::kKeyEnter;
    } else if (key < 128) {
      rune = static_cast<char32_t>(key);
    }
  }
  std::string text;
  auto add = [&](std::string_view word) {
    if (!text.empty()) text += '+';
    text += word;
  };
  if (mods & screen::kModCtrl) add("Ctrl");
  if (mods & screen::kModAlt) add("Alt");
  if (mods & screen::kModMeta) add("Meta");
  if (mods & screen::kModShift) add("Shift");
  if (key == screen::kKeyRune) {
    if (rune == U' ') {
      add("Space");
    } else {
      std::string character;
      base::AppendRune(character, rune);
      add(character);
    }
    return text;
  }
  const std::string& name = screen::KeyName(key);
  if (name.empty()) return ErrInvalidKeyEvent;
  std::string written = name;
  for (char& c : written) {
    if (c == '-') c = '+';
  }
  std::string lower = Lower(name);
  for (const Alias& alias : kAliases) {
    if (lower == alias.library) written = std::string(alias.full);
  }
  add(written);
  return text;
}

std::shared_ptr<Configuration> NewConfiguration() { return std::make_shared<Configuration>(); }

base::Error Configuration::Set(std::string_view text, Handler handler) {
  base::Result<DecodedKey> decoded = Decode(text);
  if (!decoded.ok()) return decoded.error();
  if (decoded->key == screen::kKeyRune) {
    SetRune(decoded->mods, decoded->rune, std::move(handler));
  } else {
    SetKey(decoded->mods, decoded->key, std::move(handler));
  }
  return {};
}

void Configuration::SetKey(screen::ModMask mods, screen::Key key, Handler handler) {
  if ((mods & screen::kModShift) && key == screen::kKeyTab) {
    key = screen::kKeyBacktab;
    mods &= static_cast<screen::ModMask>(~screen::kModShift);
  }
  if (!(mods & screen::kModCtrl) && !DropsCtrl(key) && IsCtrlLetterCode(key)) {
    mods |= screen::kModCtrl;
  }
  std::unique_lock lock(mutex_);
  handlers_[KeyLookup(mods, key)] = std::move(handler);
}

void Configuration::SetRune(screen::ModMask mods, char32_t rune, Handler handler) {
  if (rune == U'\t') {
    SetKey(mods, screen::kKeyTab, std::move(handler));
    return;
  }
  if (rune == U'\n') {
    SetKey(mods, screen::kKeyEnter, std::move(handler));
    return;
  }
  if (mods & screen::kModCtrl) {
    if (screen::Key code = CtrlKeyOf(rune)) {
      SetKey(mods, code, std::move(handler));
      return;
    }
  }
  std::unique_lock lock(mutex_);
  handlers_[RuneLookup(mods, rune)] = std::move(handler);
}

std::optional<screen::EventKey> Configuration::Capture(const screen::EventKey& event) const {
  Handler handler;
  {
    std::shared_lock lock(mutex_);
    std::string lookup = event.key == screen::kKeyRune ? RuneLookup(event.mods, event.rune)
                                                       : KeyLookup(event.mods, event.key);
    auto found = handlers_.find(lookup);
    if (found == handlers_.end()) return event;
    handler = found->second;
  }
  // Run without the lock: a handler may bind keys on this configuration.
  if (!handler) return event;
  return handler(event);
}

}  // namespace grille::keybind
