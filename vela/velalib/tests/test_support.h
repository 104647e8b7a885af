#pragma once
// Shared pieces of the compile entry's tests: one ruler per thread, options
// that lay out with the row layout under any engine name, and a compile of
// a text.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "vela/lib/log/log.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/velalayouts/rowlayout/row_layout.h"
#include "vela/velalib/compile.h"

namespace vela::velalib::test_support {

// A context whose logger drops the layouts' debug records.
inline base::Context Quiet() { return log::Quiet(); }

inline textmeasure::Ruler* TestRuler() {
  thread_local std::unique_ptr<textmeasure::Ruler> ruler = MUST(textmeasure::Ruler::New());
  return ruler.get();
}

// Options whose resolver lays out with the row layout and records every
// engine name it is asked for.
inline DiagramCompileOptions RowOptions(std::shared_ptr<std::vector<std::string>> asked = nullptr) {
  DiagramCompileOptions options;
  options.ruler = TestRuler();
  options.layout_resolver =
      [asked](std::string_view engine) -> base::Result<velalayouts::LayoutFunc> {
    if (asked) asked->push_back(std::string(engine));
    return velalayouts::LayoutFunc(rowlayout::Layout);
  };
  return options;
}

inline CompileOutput CompileText(std::string_view text,
                                 DiagramCompileOptions options = RowOptions(),
                                 velasvg::RenderOpts render = {}) {
  return CompileInput(Quiet(), text, &options, &render);
}

}  // namespace vela::velalib::test_support
