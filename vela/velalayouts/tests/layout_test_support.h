/*
 * Turns board text into a graph whose object sizes follow from the text alone, so tests can expect
 * exact coordinates without loading fonts. A test builds its graph with SizedBoard, passes it with
 * one of the two contexts to a layout, then looks up objects with Find and reads their places.
 * LoggingContext shares its Records with the caller, who can search them after the call.
 */
#pragma once
// Boards for the layout tests: compiled, sized with made-up text sizes (10
// per byte wide, the font size high), and a context whose logger keeps the
// debug records' messages.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/slog/text_handler.h"
#include "vela/lib/log/log.h"
#include "vela/velacompiler/compiler.h"
#include "vela/velagraph/dimensions.h"

namespace vela::layout_test_support {

// Failures are recorded without stopping the test, so a caller can get a null graph back and has
// to check it before use.
inline std::shared_ptr<velagraph::Graph> SizedBoard(std::string_view text) {
  auto out = velacompiler::Compile("x.vela", text, {});
  EXPECT_FALSE(out.err) << out.err.Message();
  if (!out.graph) return nullptr;
  std::vector<v2irizoz::MText> texts = out.graph->Texts();
  // The text "abc" at font size 16 measures 30 x 16; a character of several bytes counts once per
  // byte.
  for (auto& t : texts) t.dimensions = {static_cast<int64_t>(t.text.size()) * 10, t.font_size};
  base::Error err = out.graph->SetDimensions(velagraph::MeasuredTexts(texts), nullptr, std::nullopt,
                                             std::nullopt);
  EXPECT_FALSE(err) << err.Message();
  return out.graph;
}

inline velagraph::Object* Find(const velagraph::Graph& g, const std::vector<std::string>& ids) {
  auto [o, found] = g.root->HasChild(ids);
  EXPECT_TRUE(found);
  return found ? o : nullptr;
}

// Debug lines written through the context's logger.
struct Records {
  std::mutex mu;
  std::vector<std::string> lines;  // guarded by mu
  bool Has(std::string_view part) {
    std::lock_guard lock(mu);
    for (const std::string& line : lines) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

inline base::Context LoggingContext(const std::shared_ptr<Records>& records) {
  base::slog::HandlerOptions options;
  options.level = base::slog::kLevelDebug;
  // The handler's own reference keeps the records alive as long as the handler.
  auto handler = base::slog::NewTextHandler(
      [records](std::string_view line) {
        std::lock_guard lock(records->mu);
        records->lines.emplace_back(line);
        return base::Error();
      },
      options);
  return log::With(base::Context(), base::slog::Logger(handler));
}

inline base::Context QuietContext() {
  static auto records = std::make_shared<Records>();
  base::slog::HandlerOptions options;
  options.level = base::slog::kLevelInfo;
  auto handler =
      base::slog::NewTextHandler([](std::string_view) { return base::Error(); }, options);
  return log::With(base::Context(), base::slog::Logger(handler));
}

// Gives "none" for a null object or a missing box or corner, so a test can compare text without
// checking each first.
inline std::string TopLeft(const velagraph::Object* o) {
  if (o == nullptr || !o->box() || !o->box()->top_left) return "none";
  return o->box()->top_left->ToString();
}

}  // namespace vela::layout_test_support
