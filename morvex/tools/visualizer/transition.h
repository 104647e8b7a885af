#pragma once
// Transition diagrams: one transition of a machine drawn as a sequence
// diagram whose actors are the machine's states and whose messages are the
// steps of the transition's resolution (relations applied, states activated
// and deactivated, handlers run, cancellations).
//
//   Transition t{.Tx = tx, .PrevTx = prev, .TxParsed = parsed};
//   TransitionVela vela = TRY(t.Vela(ctx, index));    // Vela text, stacked SVG
//   TransitionMermaid mermaid = t.Mermaid(index);     // text, plain-text drawing
//
// The Vela form is rendered in panels (the explanation and the actors, the
// steps 15 pieces at a time, the actors after), laid out at most 10 at once
// and stacked into one SVG (stack.h). State names come from remote
// machines: they enter the texts quoted for each (quote.h), so no name can
// change the text around it.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/slog/logger.h"
#include "morvex/pkg/machine/state_list.h"
#include "morvex/pkg/telemetry/dbg/msgs.h"
#include "morvex/tools/debugger/types/types.h"

namespace morvex::tools::visualizer {

inline const base::Error& ErrEmptyTx = base::Error::Sentinel("empty tx");

// Panels laid out at once, and step pieces per panel.
inline constexpr size_t kPanelWorkers = 10;
inline constexpr size_t kPiecesPerPanel = 15;

struct TransitionVela {
  std::string text;  // the whole transition as one Vela document
  std::string svg;   // its panels, stacked
};

// The Vela document and the panel texts, one per slot: the first panel,
// the step batches, the last panel; a slot whose batch is empty is empty.
struct TransitionPanels {
  std::string text;
  std::vector<std::string> slots;
};

struct TransitionMermaid {
  std::string text;   // Mermaid sequence-diagram text
  std::string plain;  // its plain-text drawing; empty on error
  base::Error err;    // ErrEmptyTx (both texts empty), or the renderer's error
};

struct Transition {
  telemetry::dbg::DbgMsgTx Tx;
  std::optional<telemetry::dbg::DbgMsgTx> PrevTx;  // only its Clocks are read
  debugger::types::MsgTxParsed TxParsed;
  std::vector<debugger::types::StateTraceItem> StateTrace;
  std::optional<base::slog::Logger> Log;  // the diagram compiler's; none: quiet
  machine::S Group;                       // not empty: only these states (Vela)

  // `index` is the machine's state list; a name's position is its state
  // index in clocks and index lists.
  base::Result<TransitionVela> Vela(const base::Context& ctx, const machine::S& index) const;
  base::Result<TransitionPanels> VelaPanels(const machine::S& index) const;
  TransitionMermaid Mermaid(const machine::S& index) const;

  // The parts, for tests and the debugger's text output.
  std::string Info(const machine::S& index) const;
  // The steps text, and whether the pseudo-state "Any" occurred.
  std::string Steps(const machine::S& index, bool& any) const;
  // The actor lines for the state before (`after` false: PrevTx) or after
  // the transition (Tx).
  std::string Actors(const machine::S& index, bool after, bool any) const;
};

// The plain-text drawing of a Mermaid sequence diagram (beautiful-mermaid,
// run in this thread's JavaScript engine).
base::Result<std::string> RenderMermaidText(const base::Context& ctx, std::string_view text);

}  // namespace morvex::tools::visualizer
