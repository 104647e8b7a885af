#pragma once
// `pkg::domquery::Engine`: the jQuery-like API that stored extractor and
// feed scripts run on. A script sees `$`, bound to a document parsed from
// the markup it is given, and selections with these methods (`.length` is
// a method here): addClass, after, append, attr, before, children, clone,
// closest, contents, each, empty, end, eq, filter, find, first, get, has,
// hasClass, html, is, last, length, next, nextAll, not, outerHtml, parent,
// parents, parentsUntil, prepend, prev, prevAll, remove, removeAttr,
// removeClass, replaceWith, setAttr, setHtml, setText, siblings, text, trim.
// Selectors are jQuery's, `:contains(text)` included. The API is npm
// Cheerio's, bundled into the program, in a JavaScript engine of its own.
//
//   std::unique_ptr<pkg::domquery::Engine> engine = TRY(pkg::domquery::Engine::Create());
//   std::string markup = TRY(engine->Select(ctx, page_html, "main article"));
//   std::string data = TRY(engine->Call(ctx, markup, query.JsFunc, "extract"));
//   std::string items = TRY(engine->Call(ctx, "", feed_script, "feed", data));
//
// The scripts come from outside the program (an LLM wrote them): each runs
// in a function scope of its own, without the optimising JIT, and within
// kCallTimeLimit and kHeapBytes. An engine belongs to the thread that made
// it (see base::JsEngine) and must be destroyed there; it is that thread's
// one JavaScript context, so make it on a thread that holds no other engine
// (base::ThreadEngine's included).
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/result.h"

namespace base {
class JsEngine;
}

namespace pkg::domquery {

// Markup larger than this is refused unread.
inline constexpr size_t kMaxMarkupBytes = size_t{16} << 20;
// A selection's markup may take this much: it is the markup a script is
// then called with. Nested matches repeat their descendants, so a
// selection can be the square of its page's size; it fails past this.
inline constexpr size_t kMaxSelectionBytes = kMaxMarkupBytes;
// Scripts and inputs larger than this are refused.
inline constexpr size_t kMaxScriptBytes = size_t{1} << 20;
inline constexpr size_t kMaxInputBytes = size_t{16} << 20;
// Each Select or Call stops after this long.
inline constexpr std::chrono::seconds kCallTimeLimit{5};
// The engine's garbage-collected heap.
inline constexpr size_t kHeapBytes = size_t{256} << 20;

class Engine {
 public:
  static base::Result<std::unique_ptr<Engine>> Create();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The markup of every element of `html` that `query` selects, in
  // document order, one per line; "" when none is. Past
  // kMaxSelectionBytes it is an error.
  base::Result<std::string> Select(const base::Context& ctx, std::string_view html,
                                   std::string_view query);
  // Runs `script`, which must declare the function `function`, with `$`
  // over `html`, calls that function (with `input` as its one argument when
  // given) and returns the JSON text of its result ("null" for undefined).
  // A throw, a result JSON cannot hold, a missing function and the limits
  // are errors.
  base::Result<std::string> Call(const base::Context& ctx, std::string_view html,
                                 std::string_view script, std::string_view function,
                                 std::optional<std::string_view> input = std::nullopt);

 private:
  explicit Engine(std::unique_ptr<base::JsEngine> js);
  std::unique_ptr<base::JsEngine> js_;
};

}  // namespace pkg::domquery
