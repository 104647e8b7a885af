// render_scene SCENE.json OUT.png [OUT.svg]: renders a JSON scene with the
// visualizer's options and writes the frame (and the scene as SVG).
#include <cstdio>

#include "base/context/context.h"
#include "vela/v2azoraduva/r2avovur/tools/scene_json.h"

int main(int argc, char** argv) {
  using namespace vela::r2avovur;
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: render_scene SCENE.json OUT.png [OUT.svg]\n");
    return 2;
  }
  base::Result<tools::Scene> scene = tools::LoadScene(argv[1]);
  if (!scene.ok()) {
    std::fprintf(stderr, "%s\n", scene.error().Message().c_str());
    return 1;
  }
  FrameOptions options = VisualizerOptions(*scene->document);
  options.scale = scene->scale;
  options.background.reset();
  if (scene->background) options.background = FromNRGBA(*scene->background);
  base::Result<Frame> frame = Render(base::Background(), *scene->document, options);
  if (!frame.ok()) {
    std::fprintf(stderr, "%s\n", frame.error().Message().c_str());
    return 1;
  }
  if (base::Result<void> written = tools::WritePng(argv[2], *frame); !written.ok()) {
    std::fprintf(stderr, "%s\n", written.error().Message().c_str());
    return 1;
  }
  if (argc == 4) {
    FILE* svg = std::fopen(argv[3], "w");
    if (svg == nullptr) return 1;
    std::string text = tools::SceneToSvg(*scene);
    std::fwrite(text.data(), 1, text.size(), svg);
    std::fclose(svg);
  }
  return 0;
}
