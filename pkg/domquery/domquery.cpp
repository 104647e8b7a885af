/*
 * Runs jQuery-like queries and scripts over markup by handing JSON requests to one function inside
 * a JavaScript engine. Create loads the bundle that holds this function; Select and Call then
 * check their sizes, build a request whose "op" tells the two apart, and return the function's
 * text. Errors from the engine pass through to the caller.
 */
#include "pkg/domquery/domquery.h"

#include "base/format/format.h"
#include "base/js/js_engine.h"
#include "base/json/escape.h"

namespace pkg::domquery {

namespace internal {
std::string_view Bundle();
}  // namespace internal

namespace {

// Must be the name of a global function that the bundle defines; Select and Call both go through
// it.
constexpr std::string_view kRunFunction = "larimoDomqueryRun";

// The limit itself is allowed: with a limit of 1048576, that many bytes pass and 1048577 fail.
base::Result<void> CheckSize(std::string_view what, std::string_view text, size_t limit) {
  if (text.size() > limit) {
    return base::Errorf("domquery: %s of %d bytes is over the limit of %d", what, text.size(),
                        limit);
  }
  return base::Ok();
}

}  // namespace

Engine::Engine(std::unique_ptr<base::JsEngine> js) : js_(std::move(js)) {}
// Defined here because the header only declares JsEngine, and deleting it needs the full type.
Engine::~Engine() = default;

base::Result<std::unique_ptr<Engine>> Engine::Create() {
  std::unique_ptr<base::JsEngine> js = TRY(base::JsEngine::Create(
      {.heap_limit_bytes = kHeapBytes, .time_limit = kCallTimeLimit, .outside_scripts = true}));
  TRY(js->Evaluate(internal::Bundle(), "domquery.js"));
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Engine>(new Engine(std::move(js)));
}

base::Result<std::string> Engine::Select(const base::Context& ctx, std::string_view html,
                                         std::string_view query) {
  TRY(CheckSize("markup", html, kMaxMarkupBytes));
  TRY(CheckSize("query", query, kMaxScriptBytes));
  std::string request = R"({"op":"select","html":)";
  request.append(base::QuoteJsonString(html))
      .append(R"(,"query":)")
      .append(base::QuoteJsonString(query))
      .append(R"(,"limit":)")
      .append(std::to_string(kMaxSelectionBytes))
      .append("}");
  // The script counts characters; a character takes one to three bytes.
  std::string selected = TRY(js_->CallWithString(ctx, kRunFunction, request));
  // Checked again in bytes: 16 Mi characters within the script's limit could take up to 48 MiB.
  TRY(CheckSize("selection", selected, kMaxSelectionBytes));
  return selected;
}

base::Result<std::string> Engine::Call(const base::Context& ctx, std::string_view html,
                                       std::string_view script, std::string_view function,
                                       std::optional<std::string_view> input) {
  TRY(CheckSize("markup", html, kMaxMarkupBytes));
  TRY(CheckSize("script", script, kMaxScriptBytes));
  if (input) TRY(CheckSize("input", *input, kMaxInputBytes));
  std::string request = R"({"op":"call","html":)";
  request.append(base::QuoteJsonString(html))
      .append(R"(,"script":)")
      .append(base::QuoteJsonString(script))
      .append(R"(,"function":)")
      .append(base::QuoteJsonString(function));
  // Without an input the key is left out, so an empty input remains distinct from none.
  if (input) request.append(R"(,"input":)").append(base::QuoteJsonString(*input));
  request.append("}");
  return js_->CallWithString(ctx, kRunFunction, request);
}

}  // namespace pkg::domquery
