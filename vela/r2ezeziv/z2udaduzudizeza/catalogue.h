#pragma once
// The built-in themes, in a light and a dark catalogue, found by number or
// by name. Constant data, complete once the program has started.
//
//   r2ezeziv::Theme dark = TRY(z2udaduzudizeza::Resolve("dark-mauve"));  // theme 200
//   r2ezeziv::Theme classic = z2udaduzudizeza::Find(4);                // "Cool Classics"
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "vela/r2ezeziv/theme.h"

namespace vela::z2udaduzudizeza {

// 18 light themes and 2 dark ones, in catalogue order.
const std::vector<r2ezeziv::Theme>& LightCatalog();
const std::vector<r2ezeziv::Theme>& DarkCatalog();

// The first theme with that number (light catalogue first); the empty record
// when none has it.
r2ezeziv::Theme Find(int64_t id);

// A base-10 number finds a theme by number ("%d is not a valid theme ID");
// any other text matches a name ignoring case, with "-" read as a blank
// ("unknown theme %q (run 'vela themes' to list available themes)").
base::Result<r2ezeziv::Theme> Resolve(std::string_view text);

}  // namespace vela::z2udaduzudizeza
