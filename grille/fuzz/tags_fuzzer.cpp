// Random tagged text: printing with every alignment, word wrapping and
// stripping never crash, printing stays inside its width, and stripping an
// escaped text gives the text back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "grille/screen/sim_screen.h"
#include "grille/tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int width = data[0] % 24;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  static grille::screen::SimulationScreen* screen = new grille::screen::SimulationScreen(30, 2);
  for (int align : {grille::AlignLeft, grille::AlignCenter, grille::AlignRight}) {
    grille::PrintResult printed =
        grille::PrintStyle(*screen, text, 2, 0, width, align, grille::screen::StyleDefault);
    if (printed.cells > width || printed.cells < 0 || printed.bytes < 0) std::abort();
  }
  for (const std::string& line : grille::WordWrap(text, width + 1)) {
    if (line.size() > text.size()) std::abort();
  }
  (void)grille::StripTags(text, true, true);
  (void)grille::StripTags(text, false, true);
  (void)grille::TaggedStringWidth(text);
  if (grille::StripTags(grille::Escape(text), true, false) != text) std::abort();
  return 0;
}
