#pragma once
// The toolkit's demo screen: a frame around a grid of bordered, titled
// boxes of tagged text above a row of two more, with a help overlay that
// "?" shows and hides. The demo program and its end-to-end test build the
// same screen with BuildDemo.
//
//   auto app = *grille::Application::NewApplicationWithMach(nullptr);
//   grille::demo::BuildDemo(*app);
//   app->Run();
#include <memory>
#include <string>
#include <vector>

#include "grille/application.h"
#include "grille/box.h"
#include "grille/panels.h"

namespace grille::demo {

// A bordered box showing tagged lines.
class TextBox : public Box {
 public:
  std::vector<std::string> lines;
  void Draw(screen::Screen& screen) override;
};

struct DemoScreen {
  std::shared_ptr<Panels> panels;
  std::vector<std::shared_ptr<TextBox>> boxes;
  std::shared_ptr<TextBox> help;
};

// Builds the screen, sets it as the application's root with the mouse on
// and binds "?" (and Escape while the help shows) to the overlay.
DemoScreen BuildDemo(Application& app);

}  // namespace grille::demo
