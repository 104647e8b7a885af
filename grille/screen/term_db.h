#pragma once
// The terminal database: whether a terminal type is one this system knows
// (an entry of the system's terminfo directories), and the colours a
// screen should use for it. Screens write xterm sequences; the database
// only tells known terminals from made-up names.
//
//   base::Result<screen::TermInfo> info = screen::LookupTerminal("xterm-256color");
//   auto s = std::make_shared<screen::TermScreen>(std::move(io), info->color_mode);
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "grille/screen/frame_encoder.h"

namespace grille::screen {

inline const base::Error& ErrTermNotFound = base::Error::Sentinel("terminal entry not found");

// Terminal names are short words; longer ones are not looked up.
inline constexpr size_t kMaxTermNameLength = 64;

struct TermInfo {
  std::string name;
  ColorMode color_mode = ColorMode::k256;
};

// The entry for `name`, or ErrTermNotFound (also for a name that could
// leave the database's directories: one with "/", "\", ".." or a control
// character).
base::Result<TermInfo> LookupTerminal(std::string_view name);

namespace term_db_detail {
// The directory a terminal's entry lies in where entries are filed under
// the hex code of their first letter ("78" for "xterm").
std::string HashedDirName(char first);
}  // namespace term_db_detail

}  // namespace grille::screen
