/*
 * Builds a tree of widgets from the inside out: boxes into a grid and a row, those into a column,
 * the column into a frame, and the frame and help box into named panels. The panels become the
 * application's root, and an input capture on the application opens and closes the help before
 * other widgets see the key. The returned struct shares ownership of the panels and boxes, so a
 * caller can inspect them.
 */
#include "grille/demo/demo_ui.h"

#include "grille/flex.h"
#include "grille/grid.h"

namespace grille::demo {

// One entry per row; entries beyond the inner height are not drawn.
void TextBox::Draw(screen::Screen& scr) {
  Box::Draw(scr);
  Rect inner = GetInnerRect();
  for (int i = 0; i < inner.height && i < static_cast<int>(lines.size()); ++i) {
    Print(scr, lines[i], inner.x, inner.y + i, inner.width, AlignLeft, screen::ColorDefault);
  }
}

namespace {

std::shared_ptr<TextBox> MakeBox(const std::string& title, std::vector<std::string> lines) {
  auto box = std::make_shared<TextBox>();
  box->SetBorder(true);
  box->SetTitle(title);
  box->lines = std::move(lines);
  return box;
}

}  // namespace

DemoScreen BuildDemo(Application& app) {
  DemoScreen demo;
  auto grid = NewGrid();
  grid->SetRows(0, 0);
  grid->SetColumns(0, 0);
  for (int i = 0; i < 4; ++i) {
    auto box = MakeBox(
        "[yellow]box " + std::to_string(i + 1) + "[-]",
        {"[yellow]warn[-] [::b]bold", "[#ff5faf]pink[-] and [green]green[-]", "click to focus"});
    // Fills row by row: i = 2, titled "box 3", goes to row 1, column 0. The final flag is true for
    // the first box alone.
    grid->AddItem(box, i / 2, i % 2, 1, 1, 0, 0, i == 0);
    demo.boxes.push_back(box);
  }
  auto row = NewFlex();
  auto left = MakeBox("left", {"[::u]underlined[::-] text"});
  auto right = MakeBox("right", {"[red::b]red bold[-:-:-] plain"});
  row->AddItem(left, 0, 1, false);
  row->AddItem(right, 0, 2, false);
  // Appended after the grid's four, so in `boxes` left is index 4 and right is index 5.
  demo.boxes.push_back(left);
  demo.boxes.push_back(right);
  auto column = NewFlex();
  column->SetDirection(FlexVertical);
  column->AddItem(grid, 0, 3, true);
  column->AddItem(row, 5, 0, false);
  auto frame = NewFrame(column);
  frame->SetBorders(0, 0, 0, 0, 0, 0);
  frame->AddText("[::b]grille demo", true, AlignCenter, screen::ColorDefault);
  frame->AddText("? help   Ctrl-C quit", false, AlignLeft, screen::ColorDefault);
  demo.help =
      MakeBox("help", {"? or Escape: close this help", "click a box to focus it", "Ctrl-C: quit"});
  demo.help->SetRect(20, 6, 40, 7);
  demo.panels = NewPanels();
  demo.panels->AddPanel("main", frame, true, true);
  demo.panels->AddPanel("help", demo.help, false, false);
  // The application stores the capture, so a shared_ptr in it would keep the panels alive for as
  // long as the capture exists. Once they are gone, events pass through unchanged.
  std::weak_ptr<Panels> weak = demo.panels;
  app.SetInputCapture([weak](const screen::EventKey& event) -> std::optional<screen::EventKey> {
    auto panels = weak.lock();
    if (!panels) return event;
    bool help_shown = panels->GetFrontPanel().first == "help";
    // "?" works in both states, but Escape is taken only while the help is in front and otherwise
    // reaches the widgets.
    if ((event.key == screen::kKeyRune && event.rune == U'?') ||
        (help_shown && event.key == screen::kKeyEscape)) {
      if (help_shown) {
        panels->HidePanel("help");
      } else {
        panels->ShowPanel("help");
      }
      // An empty result swallows the key, so the focused box does not receive it as well.
      return std::nullopt;
    }
    return event;
  });
  app.EnableMouse(true);
  app.SetRoot(demo.panels, true);
  return demo;
}

}  // namespace grille::demo
