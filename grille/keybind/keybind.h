#pragma once
// Key strings ("Ctrl+A", "Alt+Enter", "Shift+Tab", "PageUp", "k") and the
// key-binding table `Configuration`.
//
//   auto [mods, key, rune] = *keybind::Decode("Ctrl+A");  // Ctrl, 65, 65
//   std::string text = *keybind::Encode(screen::kModCtrl, screen::kKeyCtrlA, 0);  // "Ctrl+A"
//   auto config = std::make_shared<keybind::Configuration>();
//   MUST_OK(config->Set("Ctrl+S", [](const screen::EventKey&) { Save(); return std::nullopt; }));
//   box->SetInputCapture([config](const screen::EventKey& e) { return config->Capture(e); });
//
// Lock: a Configuration's reader-writer lock guards its table; handlers run
// after it is released, so a handler may bind keys on its own table.
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "grille/screen/event.h"

namespace grille::keybind {

namespace screen = ::grille::screen;

inline const base::Error& ErrInvalidKeyEvent = base::Error::Sentinel("invalid key event");

// While set, the control key of Ctrl+J reads and writes as Enter.
inline bool UnifyEnterKeys = true;

struct DecodedKey {
  screen::ModMask mods = screen::kModNone;
  screen::Key key = screen::kKeyRune;
  char32_t rune = 0;
  bool operator==(const DecodedKey&) const = default;
};

base::Result<DecodedKey> Decode(std::string_view text);
base::Result<std::string> Encode(screen::ModMask mods, screen::Key key, char32_t rune);

// The control key code that Ctrl with this (lower-cased) rune gives, or 0.
screen::Key CtrlKeyOf(char32_t rune);

// A bound handler: the event to pass on, or none to swallow it.
using Handler = std::function<std::optional<screen::EventKey>(const screen::EventKey&)>;

class Configuration {
 public:
  Configuration() = default;
  base::Error Set(std::string_view text, Handler handler);
  void SetKey(screen::ModMask mods, screen::Key key, Handler handler);
  void SetRune(screen::ModMask mods, char32_t rune, Handler handler);
  // The input capture: the bound handler's answer, else the event itself.
  std::optional<screen::EventKey> Capture(const screen::EventKey& event) const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, Handler, std::less<>> handlers_;  // guarded by mutex_
};

std::shared_ptr<Configuration> NewConfiguration();

}  // namespace grille::keybind
