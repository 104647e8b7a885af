// The Mermaid form of a transition and its plain-text drawing.
#include <algorithm>
#include <map>
#include <set>

#include "base/js/js_engine.h"
#include "morvex/pkg/helpers/state_names.h"
#include "morvex/tools/visualizer/quote.h"
#include "morvex/tools/visualizer/transition.h"
#include "morvex/tools/visualizer/transition_internal.h"

namespace morvex::tools::visualizer {
namespace internal {
std::string_view MermaidTextBundle();  // generated: beautiful-mermaid's bundle
}  // namespace internal

namespace transition_mermaid_detail {

// A diagram text larger than this is not drawn as text.
constexpr size_t kMaxMermaidTextBytes = 4u << 20;

std::string Unmarked(std::string text) {
  std::erase(text, '*');
  return text;
}

// Participants by name. A plain name is its own id; any other gets an id
// of its own ("n1", "n2", ... past every plain name in use) and its name as
// the participant's escaped label, so that no name can end a line, open a
// comment or read as an arrow.
class Participants {
 public:
  explicit Participants(const std::set<std::string>& names) : names_(names) {}

  const std::string& Id(const std::string& name) {
    auto [at, added] = ids_.try_emplace(name);
    if (!added) return at->second;
    if (IsPlainName(name)) {
      at->second = name;
    } else {
      do {
        at->second = "n" + std::to_string(++next_);
      } while (names_.count(at->second) != 0);
    }
    return at->second;
  }

  std::string Line(const std::string& name) {
    const std::string& id = Id(name);
    if (id == name) return "participant " + name + "\n";
    return "participant " + id + " as " + MermaidEscape(name) + "\n";
  }

 private:
  const std::set<std::string>& names_;
  std::map<std::string, std::string> ids_;
  int next_ = 0;
};

// A message's text after the colon.
std::string Label(const std::string& text) {
  return IsPlainName(text) ? text : MermaidEscape(text);
}

}  // namespace transition_mermaid_detail

TransitionMermaid Transition::Mermaid(const machine::S& index) const {
  using namespace transition_mermaid_detail;
  TransitionMermaid out;
  if (Tx.Steps.empty()) {
    out.err = ErrEmptyTx;
    return out;
  }
  // The steps as words; every name that takes part.
  std::vector<std::vector<std::string>> steps;
  std::set<std::string> occurred;
  for (const telemetry::dbg::DbgStep& step : Tx.Steps) {
    std::vector<std::string> words =
        transition_internal::StepWords(step.ToStep().StringFromIndex(index));
    if (words.size() == 2) {
      occurred.insert(words[0] == "handler" ? helpers::HandlerToState(Unmarked(words[1]))
                                            : Unmarked(words[1]));
    } else if (words.size() == 3) {
      occurred.insert(Unmarked(words[0]));
      occurred.insert(Unmarked(words[2]));
    } else {
      continue;
    }
    steps.push_back(std::move(words));
  }
  Participants participants(occurred);

  // Participant lines: the index's order, then "Any"; names outside the
  // index only when they need an id of their own.
  std::string lines;
  for (const std::string& name : index) {
    if (occurred.count(name) != 0) lines += participants.Line(name);
  }
  bool indexed_any = std::find(index.begin(), index.end(), "Any") != index.end();
  if (occurred.count("Any") != 0 && !indexed_any) lines += participants.Line("Any");
  for (const std::string& name : occurred) {
    if (name == "Any" || IsPlainName(name) ||
        std::find(index.begin(), index.end(), name) != index.end())
      continue;
    lines += participants.Line(name);
  }

  // Messages, markers removed.
  std::string messages;
  for (const std::vector<std::string>& words : steps) {
    if (words.size() == 2) {
      std::string x = Unmarked(words[1]);
      if (words[0] == "handler") {
        const std::string& id = participants.Id(helpers::HandlerToState(x));
        messages += id + " ->> " + id + ": " + Label(x) + "\n";
      } else {
        const std::string& id = participants.Id(x);
        messages += id + " ->> " + id + ": " + Label(words[0]) + "\n";
      }
    } else {
      messages += "  " + participants.Id(Unmarked(words[0])) + " ->> " +
                  participants.Id(Unmarked(words[2])) + ": " + Label(words[1]) + "\n";
    }
  }
  out.text = "sequenceDiagram\n\n" + lines + "\n" + messages + "\n";
  base::Result<std::string> plain = RenderMermaidText(base::Background(), out.text);
  if (plain.ok()) {
    out.plain = std::move(*plain);
  } else {
    out.err = plain.error();
  }
  return out;
}

base::Result<std::string> RenderMermaidText(const base::Context& ctx, std::string_view text) {
  using namespace transition_mermaid_detail;
  if (text.size() > kMaxMermaidTextBytes) {
    return base::Errorf("mermaid text: %d bytes, more than the limit of %d", text.size(),
                        kMaxMermaidTextBytes);
  }
  base::JsEngine* engine =
      TRY(base::ThreadEngine("beautiful-mermaid", [](base::JsEngine& e) -> base::Result<void> {
        TRY(e.Evaluate(internal::MermaidTextBundle(), "beautiful_mermaid.js"));
        return base::Ok();
      }));
  return engine->CallWithString(ctx, "visualizerMermaidText", text);
}

}  // namespace morvex::tools::visualizer
