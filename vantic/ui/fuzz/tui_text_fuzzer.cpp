// Message, story and action texts from the outside, as the chat and
// stories panes render and draw them: no control character (and so no
// escape sequence) reaches a cell of the screen, and escaped text shows as
// exactly the text it is, so it can never change colours or attributes.
//
// Input: one byte picking the role, then up to three texts split at NUL
// (message, story title, story description / action label).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "grille/screen/sim_screen.h"
#include "grille/tags.h"
#include "grille/textview.h"
#include "vantic/ui/pane_text.h"
#include "vantic/ui/safe_text.h"

namespace tui_text_fuzzer_detail {

[[noreturn]] void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: \"", what);
  for (char c : text) std::fprintf(stderr, "\\x%02x", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\"\n");
  std::abort();
}

// C0 other than line feed and tab, DEL, and the C1 controls.
bool IsControl(char32_t c) {
  return (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7f && c <= 0x9f);
}

// The stripped text holds no control byte and no C1 control encoded in
// UTF-8 (C2 80 to C2 9F).
void CheckStripped(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    // Bytes of 0x80 and above belong to UTF-8 sequences; C1 is below.
    if (byte < 0x80 && IsControl(byte)) Fail("control byte", text);
    if (byte == 0xc2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) Fail("C1 control", text);
    }
  }
}

void CheckCells(const grille::screen::SimulationScreen& screen) {
  auto [width, height] = screen.Size();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      grille::screen::CellContent cell = screen.GetContent(x, y);
      if (IsControl(cell.main)) Fail("control in a cell", {});
      for (char32_t c : cell.comb) {
        if (IsControl(c)) Fail("control in a cell's combining characters", {});
      }
    }
  }
}

// Drawn as the panes draw their lists: tags on, regions on, word wrap.
void Draw(std::string_view tagged, grille::screen::SimulationScreen& screen) {
  screen.Clear();
  auto view = grille::NewTextView();
  view->SetDynamicColors(true);
  view->SetRegions(true);
  view->SetWordWrap(true);
  view->SetRect(0, 0, 40, 12);
  view->SetText(tagged);
  view->Draw(screen);
  CheckCells(screen);
}

std::vector<std::string_view> Split(std::string_view in, size_t parts) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < parts) {
    size_t nul = in.find('\0');
    if (nul == std::string_view::npos) break;
    out.push_back(in.substr(0, nul));
    in.remove_prefix(nul + 1);
  }
  out.push_back(in);
  while (out.size() < parts) out.emplace_back();
  return out;
}

}  // namespace tui_text_fuzzer_detail

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tui_text_fuzzer_detail;
  if (size < 1 || size > 4096) return 0;
  static constexpr std::string_view kRoles[] = {"assistant", "system", "user", "narrator", "bot"};
  std::string_view role = kRoles[data[0] % std::size(kRoles)];
  std::vector<std::string_view> texts =
      Split(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), 3);

  grille::screen::SimulationScreen screen(40, 12);
  for (std::string_view text : texts) {
    // Stripping leaves no control; escaping leaves every tag as text.
    std::string stripped = vantic::ui::StripControls(text);
    CheckStripped(stripped);
    if (grille::StripTags(vantic::ui::SafeTagText(text), true, true) != stripped) {
      Fail("escaped text is not shown as itself", text);
    }
  }

  vantic::shared::Msg msg;
  msg.From.Value = std::string(role);
  msg.Text = std::string(texts[0]);
  std::string msgs = vantic::ui::RenderMsgs({msg, msg});
  CheckStripped(grille::StripTags(msgs, true, true));
  Draw(msgs, screen);

  vantic::shared::StoryInfo story;
  story.Title = std::string(texts[1]);
  story.Desc = std::string(texts[2]);
  story.State = std::string(texts[0]);
  std::string stories = vantic::ui::RenderStories(
      {story, story}, [&](const std::string&) { return data[0] & 1; }, {});
  CheckStripped(grille::StripTags(stories, true, true));
  Draw(stories, screen);
  // An action label is shown as a button's or a bar's title.
  Draw(vantic::ui::SafeTagText(texts[2]), screen);
  return 0;
}
