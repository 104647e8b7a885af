// Random chunks of tagged text and broken UTF-8 written into a text view
// and drawn at random sizes: nothing crashes, and when the text ends in a
// newline every chunking leaves the same buffer as one write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "grille/screen/sim_screen.h"
#include "grille/textview.h"

namespace {

std::shared_ptr<grille::TextView> TextViewFuzzView(uint8_t flags, int w, int h) {
  auto view = grille::NewTextView();
  view->SetRect(0, 0, w, h);
  view->SetDynamicColors(flags & 1);
  view->SetRegions(flags & 2);
  view->SetWrap(flags & 4);
  view->SetWordWrap(flags & 8);
  view->SetTextAlign((flags >> 4) & 3);
  if (flags & 64) view->SetMaxLines(3);
  if (flags & 128) view->Highlight({"a", "b"});
  return view;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint8_t flags = data[0];
  int w = data[1] % 40, h = data[2] % 12;
  uint8_t cut_seed = data[3];
  std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);
  grille::screen::SimulationScreen screen(40, 12);

  auto whole = TextViewFuzzView(flags, w, h);
  whole->Write(text);
  whole->Draw(screen);

  auto chunked = TextViewFuzzView(flags, w, h);
  size_t at = 0;
  uint32_t state = cut_seed | 1u;
  while (at < text.size()) {
    state = state * 1103515245u + 12345u;
    size_t n = (state >> 16) % 9;
    n = std::min(n, text.size() - at);
    chunked->Write(text.substr(at, n));
    at += n;
    // Draw between chunks at another size now and then.
    if ((state >> 8) % 3 == 0) {
      chunked->SetRect(0, 0, (state >> 4) % 40, (state >> 12) % 12);
      chunked->Draw(screen);
    }
  }
  chunked->SetRect(0, 0, w, h);
  chunked->Draw(screen);
  // With a line limit, lines dropped in between may differ; compare only
  // without it.
  if (!text.empty() && text.back() == '\n' && !(flags & 64)) {
    if (whole->GetText(false) != chunked->GetText(false)) std::abort();
  }
  return 0;
}
