// The toolkit's demo program: runs the demo screen on the terminal until
// Ctrl-C.
#include <cstdio>

#include "grille/demo/demo_ui.h"

int main() {
  auto app = grille::Application::NewApplicationWithMach(nullptr);
  if (!app.ok()) {
    std::fprintf(stderr, "grille_demo: %s\n", app.error().Message().c_str());
    return 1;
  }
  grille::demo::BuildDemo(**app);
  if (base::Error err = (*app)->Run()) {
    std::fprintf(stderr, "grille_demo: %s\n", err.Message().c_str());
    return 1;
  }
  return 0;
}
