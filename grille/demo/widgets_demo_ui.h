#pragma once
// Demo screens of the widgets, shared by the widgets demo program and its
// end-to-end tests (which build the same screen on a simulation):
//
//   form:  an input field with completion, a drop-down, a check box, a
//          slider and OK, which asks for confirmation in a modal dialog;
//          the program prints the chosen values when it ends.
//   log:   a text view that follows the end while another thread feeds it
//          lines with regions; a click on a region records its id.
//   table: a table with a header row that sorts on a header click.
//   tree:  a tree whose nodes expand and collapse on Enter.
#include <memory>
#include <string>

#include "grille/application.h"
#include "grille/textview.h"

namespace grille::demo {

struct WidgetsDemo {
  // What the program prints on exit.
  std::shared_ptr<std::string> result = std::make_shared<std::string>();
  std::shared_ptr<TextView> log;  // the log screen's view
};

WidgetsDemo BuildFormDemo(Application& app);
WidgetsDemo BuildLogDemo(Application& app);
WidgetsDemo BuildTableDemo(Application& app);
WidgetsDemo BuildTreeDemo(Application& app);

// Line i of the log screen's feed.
std::string DemoLogLine(int i);
inline constexpr int kDemoLogLines = 10000;

}  // namespace grille::demo
