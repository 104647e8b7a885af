// The widgets demo program: `grille_widgets_demo form|log|table|tree` runs
// that screen on the terminal until it ends (OK in the form's dialog) or
// Ctrl-C, then prints what the screen recorded.
#include <cstdio>
#include <cstring>
#include <thread>

#include "grille/demo/widgets_demo_ui.h"

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "form";
  auto app = grille::Application::NewApplicationWithMach(nullptr);
  if (!app.ok()) {
    std::fprintf(stderr, "grille_widgets_demo: %s\n", app.error().Message().c_str());
    return 1;
  }
  grille::Application& a = **app;
  grille::demo::WidgetsDemo demo;
  if (std::strcmp(mode, "log") == 0) {
    demo = grille::demo::BuildLogDemo(a);
  } else if (std::strcmp(mode, "table") == 0) {
    demo = grille::demo::BuildTableDemo(a);
  } else if (std::strcmp(mode, "tree") == 0) {
    demo = grille::demo::BuildTreeDemo(a);
  } else {
    demo = grille::demo::BuildFormDemo(a);
  }
  std::thread feeder;
  if (demo.log) {
    feeder = std::thread([&a, view = demo.log] {
      grille::TextViewWriter out(&a, view);
      for (int i = 0; i < grille::demo::kDemoLogLines; ++i) out.Write(grille::demo::DemoLogLine(i));
    });
  }
  base::Error err = a.Run();
  if (feeder.joinable()) feeder.join();
  if (err) {
    std::fprintf(stderr, "grille_widgets_demo: %s\n", err.Message().c_str());
    return 1;
  }
  std::printf("%s\n", demo.result->c_str());
  return 0;
}
