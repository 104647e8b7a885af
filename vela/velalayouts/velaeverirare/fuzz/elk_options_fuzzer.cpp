// libFuzzer target: "elk-" graph data values and padding texts, then a
// small board through the ELK layout with those values. Each input line is
// a key number, a tab and a value; the value is also read as a padding
// text. Every input must give an error or a layout with finite boxes and
// routes; nothing may crash.
//
// Built with -DLARIMO_FUZZ=ON under clang, e.g. with -DLARIMO_SANITIZE=address.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vela/velagraph/graph.h"
#include "vela/velalayouts/velaeverirare/layout.h"
#include "vela/velalayouts/velaeverirare/options.h"
#include "vela/velalayouts/velaeverirare/tests/board_generator.h"

namespace {

constexpr std::string_view kBoard =
    "a -> b: x\nc: {d -> d: loop\ne}\nt: {shape: sql_table; id: int; name: string}\n"
    "t.id -> a\nb -> t\nd -> b\n";

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static const std::shared_ptr<vela::velagraph::Graph> probe =
      vela::elk_boards::Sized(std::string(kBoard));
  Check(probe != nullptr, "the fixed board does not compile");
  auto g = vela::elk_boards::Sized(std::string(kBoard));
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int lines = 0;
  while (!text.empty() && lines++ < 32) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    size_t tab = line.find('\t');
    std::string_view value = tab == std::string_view::npos ? line : line.substr(tab + 1);
    base::Result<vela::velaeverirare::ShapePadding> padding =
        vela::velaeverirare::ReadPadding(value);
    if (padding.ok()) {
      Check(std::isfinite(padding->top) && padding->top >= 0, "a padding side out of range");
      base::Result<vela::velaeverirare::ShapePadding> again =
          vela::velaeverirare::ReadPadding(padding->String());
      Check(again.ok() && *again == *padding, "a padding text does not read back");
    }
    if (tab == std::string_view::npos) continue;
    unsigned key = 0;
    for (char c : line.substr(0, tab)) key = key * 10 + unsigned(uint8_t(c) % 10);
    const auto& keys = vela::velaeverirare::kGraphOptionKeys;
    g->data[std::string(keys[key % keys.size()])] = std::string(value);
  }
  base::Error err = vela::velaeverirare::DefaultLayout(base::Background(), *g);
  if (err) {
    Check(err.Message().rfind("failed to ELK layout: ", 0) == 0, "an error without the prefix");
    return 0;
  }
  for (const vela::velagraph::Object* o : g->objects) {
    Check(o->box() && o->box()->top_left && std::isfinite(o->box()->top_left->x) &&
              std::isfinite(o->box()->top_left->y) && std::isfinite(o->box()->width),
          "a box that is not finite");
  }
  for (const vela::velagraph::Edge* e : g->edges) {
    Check(e->route().size() >= 2, "an edge without a route");
    for (const auto& p : e->route()) Check(std::isfinite(p->x) && std::isfinite(p->y), "a point");
  }
  return 0;
}
