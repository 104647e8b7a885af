/*
 * Turns one recorded transition into a sequence diagram in Vela text and into SVG panels of it.
 * VelaPanels builds the text from parts: Steps writes the messages and reports whether "Any"
 * occurs, Actors uses that flag to write the actor lines for before and after, and Info writes the
 * explanation. It then cuts the steps into batches, one text slot per panel. Vela renders the
 * filled slots concurrently through PanelSvg and merges the SVGs in slot order. The methods are
 * const and work on locals; the one thing the render jobs write in common is the list of SVGs,
 * under a mutex.
 */
#include "morvex/tools/visualizer/transition.h"

#include <algorithm>
#include <mutex>

#include "base/format/english.h"
#include "base/format/format.h"
#include "base/text/split.h"
#include "base/timex/rfc3339.h"
#include "morvex/pkg/helpers/state_names.h"
#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/states/state_sets.h"
#include "morvex/tools/visualizer/parallel_internal.h"
#include "morvex/tools/visualizer/quote.h"
#include "morvex/tools/visualizer/renderer.h"
#include "morvex/tools/visualizer/stack.h"
#include "morvex/tools/visualizer/transition_internal.h"
#include "morvex/tools/visualizer/vela_diagram.h"
#include "vela/lib/log/log.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/v2azoraduva/velasvg/render.h"
#include "vela/velalayouts/veladagrelayout/layout.h"
#include "vela/velalib/compile.h"

namespace morvex::tools::visualizer {
namespace transition_internal {

// The number of words decides how a step is drawn: two make a message from a state to itself,
// three a message between two states, and Steps drops the rest.
std::vector<std::string> StepWords(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view word : base::Split(text, ' ')) words.emplace_back(word);
  return words;
}

}  // namespace transition_internal

namespace transition_detail {

// The panels' theme: Dark Mauve.
constexpr int64_t kPanelThemeId = 200;

bool Has(const std::vector<int>& list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}
bool Has(const telemetry::dbg::CalledNumbers& list, int64_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}
bool Has(const machine::S& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The search resumes after the inserted text, so turning "\n" into "\n\t" ends although the new
// text contains the old. `from` must not be empty, as an empty text is found at every position and
// the loop would not end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

std::string Without(std::string text, std::string_view part) {
  ReplaceAll(text, part, "");
  return text;
}

std::string StepText(const telemetry::dbg::DbgStep& step, const machine::S& index) {
  return step.ToStep().StringFromIndex(index);
}

// The Vela class of a step's word; empty for none.
std::string_view StepClass(std::string_view word) {
  // A word outside this list leaves its message without a class block, and so without the blank
  // line at which VelaPanels cuts: such a message shares a piece with the one after it.
  if (word == "add" || word == "activate") return "add";
  if (word == "remove" || word == "deactivate" || word == "deactivate-passive") return "rem";
  if (word == "require" || word == "requested") return "req";
  if (word == "cancel") return "cancel";
  if (word == "handler") return "handler";
  return "";
}

// Whether the state at `position` is active in `clocks`.
bool Active(const machine::Time& clocks, size_t position) {
  // An odd clock means active, and a position past the end counts as inactive. With clocks {3, 4},
  // position 0 is active, 1 is not, and 2 is not either.
  return position < clocks.size() && clocks[position] % 2 == 1;
}

// A template's lines, each followed by a line feed; an inserted text keeps
// its own line feeds.
std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

// Compiles and renders one panel (see the header).
base::Result<std::string> PanelSvg(const base::Context& ctx, const std::string& text,
                                   const std::optional<base::slog::Logger>& log) {
  base::slog::Logger logger = log ? *log : *vela::log::Stored(vela::log::Quiet());
  base::Context compile_ctx = vela::log::With(ctx, logger);
  // The options take only a raw pointer to the ruler, so this owner has to outlive the compile
  // call.
  std::unique_ptr<vela::textmeasure::Ruler> ruler = TRY(vela::textmeasure::Ruler::New());
  vela::velalib::DiagramCompileOptions options;
  options.ruler = ruler.get();
  options.layout_resolver = [](std::string_view) -> base::Result<vela::velalayouts::LayoutFunc> {
    return vela::velalayouts::LayoutFunc(vela::veladagrelayout::DefaultLayout);
  };
  vela::velasvg::RenderOpts render;
  render.theme_id = kPanelThemeId;
  vela::velalib::CompileOutput compiled =
      vela::velalib::CompileInput(compile_ctx, text, &options, &render);
  if (compiled.err) return compiled.err;
  return vela::velasvg::RenderContext(base::Background(), compiled.diagram.get(), &render);
}

}  // namespace transition_detail

std::string Transition::Info(const machine::S& index) const {
  using namespace transition_detail;
  const base::EnglishPrinterType& english = base::EnglishPrinter;
  // The mutation and its called states.
  machine::S called;
  // Recorded names win over indexes. An index outside the state list becomes "unknown", so a list
  // shorter than the recorded one still gives a line.
  if (!Tx.CalledStates.empty()) {
    called = Tx.CalledStates;
  } else {
    for (int64_t i : Tx.CalledStatesIdxs) {
      called.push_back(i >= 0 && static_cast<size_t>(i) < index.size()
                           ? index[static_cast<size_t>(i)]
                           : "unknown");
    }
  }
  std::string names;
  for (const std::string& name : called) names += (names.empty() ? "" : " ") + name;
  std::string out = "**[" + machine::MutationType{Tx.Type}.String() + "] " + names + "**\n\n";

  // The link, the outcome and the auto flag.
  std::string link = "mach://" + Tx.MachineID + "/" + Tx.ID;
  out += base::Sprintf("- [%s](%s)\n", link, link);
  out += Tx.Accepted ? "- Executed " : "- Canceled ";
  out += english.Sprintf("(added: %d, removed: %d, touched: %d)\n", TxParsed.StatesAdded.size(),
                         TxParsed.StatesRemoved.size(), TxParsed.StatesTouched.size());
  if (Tx.IsAuto) {
    out += "- Auto transition ";
    bool stopped = false;
    // One called state that is not active in the clocks after the transition is enough to mark an
    // accepted auto transition as partial. With called indexes {0, 2} and clocks {1, 4, 2}, index
    // 2 has an even clock, so the mark is added.
    for (int64_t i : Tx.CalledStatesIdxs) {
      if (i < 0 || !Active(Tx.Clocks, static_cast<size_t>(i))) {
        stopped = true;
        break;
      }
    }
    if (stopped && Tx.Accepted) out += " (partially accepted)";
    out += "\n";
  }

  // Machine time, human time, the state trace.
  out += english.Sprintf("- Mach time +%v: t%v -> t%v\n", TxParsed.TimeDiff,
                         TxParsed.TimeSum - TxParsed.TimeDiff, TxParsed.TimeSum);
  out += "- " +
         (Tx.Time ? base::FormatRfc3339Nano(*Tx.Time) : std::string("0001-01-01T00:00:00Z")) + "\n";
  if (!StateTrace.empty()) {
    out += "- State Trace:\n";
    for (const debugger::types::StateTraceItem& item : StateTrace) {
      // The label goes between the square brackets of a Markdown link, so its bracketed bold tags
      // are taken out first.
      std::string label = Without(Without(item.Label, "[::b]"), "[::-]");
      out +=
          english.Sprintf("  - [%s](%s) t%v\n", label, item.Source ? item.Source->StringBase() : "",
                          item.Source ? item.Source->MachTime : 0);
    }
  }
  // Indented into the explanation's block, which no "|" may close.
  ReplaceAll(out, "\n", "\n\t");
  return Without(out, "|");
}

// Turns the steps into messages in their recorded order. Apart from quoting, "activate Foo"
// becomes "Foo -> Foo: activate" with class add, and "Foo require Bar" becomes "Foo -> Bar:
// require" with class req. `any` is reset on entry, so the caller's earlier value does not matter.
std::string Transition::Steps(const machine::S& index, bool& any) const {
  using namespace transition_detail;
  any = false;
  std::string out;
  for (const telemetry::dbg::DbgStep& step : Tx.Steps) {
    std::vector<std::string> words =
        transition_internal::StepWords(Without(StepText(step, index), "**"));
    std::string message, word;
    if (words.size() == 2) {
      const std::string& type = words[0];
      // Called states get no message; Actors marks them with the "called" class instead.
      if (type == "called") continue;
      bool handler = type == "handler";
      std::string state = handler ? helpers::HandlerToState(words[1]) : words[1];
      // "Any" is not in the state list, so it passes the group filter here, and the flag makes
      // Actors add a line for it.
      if (state == "Any") {
        any = true;
      } else if (!Group.empty() && !Has(Group, state)) {
        continue;
      }
      message =
          VelaKey(state) + " -> " + VelaKey(state) + ": " + VelaValue(handler ? words[1] : type);
      word = type;
    } else if (words.size() == 3) {
      // A relation is kept only when both of its ends are in the group, since Actors writes no
      // line for a state outside it.
      if (!Group.empty() && (!Has(Group, words[0]) || !Has(Group, words[2]))) continue;
      message = VelaKey(words[0]) + " -> " + VelaKey(words[2]) + ": " + VelaValue(words[1]);
      word = words[1];
    } else {
      continue;
    }
    std::string_view klass = StepClass(word);
    // The block ends in a line feed and the next line adds another, which leaves the blank line
    // that VelaPanels uses as a cut mark. Changing either line feed changes how the panels are
    // split.
    if (!klass.empty()) message += " {\n\tclass: " + std::string(klass) + "\n}\n";
    out += message + "\n";
  }
  return Without(out, "*");
}

std::string Transition::Actors(const machine::S& index, bool after, bool any) const {
  using namespace transition_detail;
  // Without a previous transition there are no clocks to read, and the states before are drawn as
  // inactive.
  const telemetry::dbg::DbgMsgTx* msg = after ? &Tx : (PrevTx ? &*PrevTx : nullptr);
  std::string out;
  // The loop runs one position past the list on purpose: that extra turn stands for "Any", which
  // has no clock and is drawn as inactive.
  for (size_t position = 0; position <= index.size(); ++position) {
    bool pseudo = position == index.size();
    std::string name = pseudo ? "Any" : index[position];
    bool drawn = Has(TxParsed.StatesTouched, static_cast<int>(position)) || (pseudo && any);
    if (!drawn || (!pseudo && !Group.empty() && !Has(Group, name))) continue;
    bool active = msg != nullptr && !pseudo && Active(msg->Clocks, position);
    std::string activity;
    if (name == states::BasicStates.Start) {
      activity = active ? "_1s" : "_0s";
    } else if (name == states::BasicStates.Ready) {
      activity = active ? "_1r" : "_0r";
    } else {
      // The digit is the activity and the letter the kind of state. An ordinary called state Foo
      // with clock 3 gives the classes "_1; state; lifeline; called"; an inactive inherited one
      // starts with "_0i".
      bool inherited = !pseudo && IsStateInherited(name, index);
      activity = std::string(active ? "_1" : "_0") + (inherited ? "i" : "");
    }
    std::string roles = "; state; lifeline";
    if (Has(Tx.CalledStatesIdxs, static_cast<int64_t>(position))) roles += "; called";
    out += VelaKey(name) + ".class: [" + activity + roles + "]\n";
  }
  return out;
}

base::Result<TransitionPanels> Transition::VelaPanels(const machine::S& index) const {
  using namespace transition_detail;
  if (Tx.Steps.empty()) return ErrEmptyTx;
  bool any = false;
  // Steps has to run before Actors, because it sets the flag that both calls below read.
  std::string steps = Steps(index, any);
  std::string before = Actors(index, false, any), after = Actors(index, true, any);
  // Testing one list is enough: which actors are drawn depends on the touched states, the group
  // and `any`, not on the clocks, so both lists name the same actors.
  if (before.empty()) return ErrEmptyTx;
  std::string info = Info(index);
  // The block's delimiters are chosen for this exact text, so `info` must not change after this.
  VelaBlock block = VelaBlockFor(info);

  // The document, and its first lines as the first panel.
  TransitionPanels out;
  const std::string& header = MachineDiagramHeader();
  std::string first = Lines({"shape: sequence_diagram", "style.fill: black", "", header,
                             "explanation: " + block.open + "md", "\t" + info, block.close + " {",
                             "\tnear: top-center", "\tstyle.font-size: 28", "}", "", before, ""});
  out.text = first + Lines({steps, ""});

  // The pieces of steps, each up to a message with a class block.
  std::string trimmed = steps;
  while (!trimmed.empty() && trimmed.front() == '\n') trimmed.erase(0, 1);
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  std::vector<std::string> pieces;
  // Cuts at blank lines. Empty steps still give one empty piece, so there is at least one batch,
  // whose slot then stays empty.
  for (size_t start = 0;;) {
    size_t cut = trimmed.find("\n\n", start);
    pieces.push_back(trimmed.substr(start, cut == std::string::npos ? cut : cut - start));
    if (cut == std::string::npos) break;
    start = cut + 2;
  }
  // Rounds up: 31 pieces give (31 + 14) / 15 = 3 batches. The two extra slots are the first and
  // last panels, 5 in total.
  size_t batches = (pieces.size() + kPiecesPerPanel - 1) / kPiecesPerPanel;
  out.slots.assign(batches + 2, "");
  out.slots.front() = first;
  for (size_t d = 0; d < pieces.size(); d += kPiecesPerPanel) {
    std::string batch;
    for (size_t i = d; i < std::min(pieces.size(), d + kPiecesPerPanel); ++i) {
      batch += (i > d ? "\n\n" : "") + pieces[i];
    }
    if (batch.empty()) continue;
    // Slot 0 is the first panel, so the batch starting at piece 15 goes to slot 2. Panels are
    // compiled separately, so each batch repeats the header and the actor lines.
    out.slots[d / kPiecesPerPanel + 1] = Lines(
        {"shape: sequence_diagram", "style.fill: black", "", header, "", before, "", batch, ""});
  }
  out.slots.back() = Lines({"shape: sequence_diagram", "style.fill: black", "", header, "", after});
  return out;
}

base::Result<TransitionVela> Transition::Vela(const base::Context& ctx,
                                              const machine::S& index) const {
  using namespace transition_detail;
  TransitionPanels panels = TRY(VelaPanels(index));
  // Render the panels, at most kPanelWorkers at once, each into its slot.
  std::vector<size_t> jobs;
  // Maps job numbers to slots, leaving out empty ones. If only slots 0 and 2 of three are filled,
  // job 1 renders slot 2.
  for (size_t i = 0; i < panels.slots.size(); ++i) {
    if (!panels.slots[i].empty()) jobs.push_back(i);
  }
  std::mutex mu;
  std::vector<std::string> svgs(panels.slots.size());  // guarded by mu
  TRY(internal::RunLimited(ctx, kPanelWorkers, jobs.size(),
                           [&](const base::Context& group_ctx, size_t job) -> base::Result<void> {
                             // Rendering happens before the lock is taken; holding the mutex here
                             // would make the panels run one after another.
                             std::string svg =
                                 TRY(PanelSvg(group_ctx, panels.slots[jobs[job]], Log));
                             std::lock_guard lock(mu);
                             svgs[jobs[job]] = std::move(svg);
                             return base::Ok();
                           }));
  TransitionVela out;
  // Stacking follows slot order, whatever order the jobs finished in; a slot without a job is
  // passed as an empty string.
  out.svg = TRY(MergeSvgs(ctx, svgs));
  out.text = std::move(panels.text);
  return out;
}

}  // namespace morvex::tools::visualizer
