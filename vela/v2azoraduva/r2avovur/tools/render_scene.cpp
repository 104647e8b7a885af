// render_scene SCENE.json OUT.png [OUT.svg] [--time=SECONDS] [--gaussian]:
// renders a JSON scene with the visualizer's options and writes the frame
// (and the scene as SVG). --time overrides the scene's animation time;
// --gaussian writes blurs as feGaussianBlur instead of box passes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "vela/v2azoraduva/r2avovur/tools/scene_json.h"

// Exits with 2 for bad arguments and 1 when loading, rendering or writing fails. Options may stand
// anywhere among the file names, whose own order decides their role: scene, PNG, then SVG.
int main(int argc, char** argv) {
  using namespace vela::r2avovur;
  std::vector<std::string> files;
  // Stays unset without --time, so that --time=0 can still override the scene's own time.
  std::optional<double> time;
  tools::SvgBlur blur = tools::SvgBlur::kBoxPasses;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a.rfind("--time=", 0) == 0) {
      char* end = nullptr;
      time = std::strtod(a.c_str() + 7, &end);
      // The whole value must be consumed: 1.5 passes, 1.5s stops at the s, and an empty value
      // leaves end at its start.
      if (end == a.c_str() + 7 || *end != '\0') {
        std::fprintf(stderr, "render_scene: bad --time %s\n", a.c_str() + 7);
        return 2;
      }
    } else if (a == "--gaussian") {
      blur = tools::SvgBlur::kGaussian;
    } else {
      files.push_back(a);
    }
  }
  if (files.size() < 2 || files.size() > 3) {
    std::fprintf(stderr,
                 "usage: render_scene SCENE.json OUT.png [OUT.svg] [--time=SECONDS] "
                 "[--gaussian]\n");
    return 2;
  }
  // Relative asset files in the scene are found beside the scene file, not in the working
  // directory.
  base::Result<tools::Scene> scene = tools::LoadScene(files[0]);
  if (!scene.ok()) {
    std::fprintf(stderr, "%s\n", scene.error().Message().c_str());
    return 1;
  }
  if (time) {
    scene->time =
        std::chrono::duration_cast<vela::velaodara::TimeSpan>(std::chrono::duration<double>(*time));
  }
  base::Result<Frame> frame =
      Render(base::Background(), *scene->document, tools::SceneOptions(*scene));
  if (!frame.ok()) {
    std::fprintf(stderr, "%s\n", frame.error().Message().c_str());
    return 1;
  }
  if (base::Result<void> written = tools::WritePng(files[1], *frame); !written.ok()) {
    std::fprintf(stderr, "%s\n", written.error().Message().c_str());
    return 1;
  }
  // Comes after the PNG, so a failure to open the SVG still leaves the finished PNG in place.
  if (files.size() == 3) {
    FILE* svg = std::fopen(files[2].c_str(), "w");
    if (svg == nullptr) return 1;
    std::string text = tools::SceneToSvg(*scene, blur);
    std::fwrite(text.data(), 1, text.size(), svg);
    std::fclose(svg);
  }
  return 0;
}
