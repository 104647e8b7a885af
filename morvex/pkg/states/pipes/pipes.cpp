/*
 * Builds pipes out of final handlers bound on the source machine. Each binding function fills in
 * the default state names, has PipeHandler make one handler per direction, and passes the
 * collected map to BindFinals, which binds it in one call and answers the binding id. When such a
 * handler runs, it leaves the change of the target to a background task. Handlers and dispose
 * callbacks hold the machines weakly; only a running task holds the target strongly.
 */
#include "morvex/pkg/states/pipes/pipes.h"

#include <map>
#include <utility>

#include "base/format/format.h"
#include "base/task/task.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/machine/event.h"
#include "morvex/pkg/machine/sem_logger.h"
#include "morvex/pkg/states/state_sets.h"

namespace morvex::states::pipes {
namespace {

using machine::Api;
using machine::HandlerFinal;

// Which change the pipe makes on the target: kAdd goes with the source's "State" handler, kRemove
// with its "End" handler.
enum class Direction { kAdd, kRemove };

// Forgets the other machine's pipes once `disposed` is gone. Both sides are
// held weakly: a pipe never keeps a machine alive.
void ForgetOnDispose(const std::shared_ptr<Api>& disposed, const std::shared_ptr<Api>& other) {
  // PipeHandler calls this both ways round, so strong captures here would let each machine's
  // dispose callback keep the other alive.
  std::weak_ptr<Api> weak = other;
  disposed->OnDispose([weak](const std::string& id, const base::Context&) {
    if (std::shared_ptr<Api> alive = weak.lock()) alive->SemLogger().RemovePipes(id);
  });
}

// One direction of a pipe: records it on both loggers and answers the
// final handler that copies the change to the target.
base::Result<HandlerFinal> PipeHandler(const std::shared_ptr<Api>& source,
                                       const std::shared_ptr<Api>& target,
                                       const std::string& source_state, std::string target_state,
                                       Direction direction) {
  // Refused before the loggers and dispose callbacks are touched, so a call with an empty source
  // state leaves nothing behind.
  if (source_state.empty()) return base::Errorf("%w: empty source state", machine::ErrStateMissing);
  // BindMany can pass an empty entry through: source "A" with target "" pipes into "A".
  if (target_state.empty()) target_state = source_state;
  const bool is_add = direction == Direction::kAdd;

  source->SemLogger().AddPipeOut(is_add, source_state, target->Id());
  target->SemLogger().AddPipeIn(is_add, target_state, source->Id());
  ForgetOnDispose(source, target);
  ForgetOnDispose(target, source);

  // An error state always comes with Exception.
  machine::S states{target_state};
  // Adding "ErrNetwork" becomes {Exception, ErrNetwork}. A removal keeps the single name, so
  // Exception stays on the target when the piped error state is removed.
  if (is_add && target_state.starts_with("Err")) {
    states = machine::S{BasicStates.Exception, target_state};
  }
  std::weak_ptr<Api> weak_target = target;
  return HandlerFinal([weak_target, states, is_add](machine::Event* event) {
    // The target may be gone by the time the source changes; the change is then dropped.
    std::shared_ptr<Api> target = weak_target.lock();
    if (!target || event == nullptr) return;
    // The task may start after this handler has returned, so it gets an exported event rather than
    // the raw pointer.
    std::shared_ptr<machine::Event> source_event = event->Export();
    machine::A args = event->args;  // shares the source's argument values
    // Never block the source's handler thread.
    base::Go("pipe", [target, source_event, states, args = std::move(args), is_add] {
      if (is_add) {
        target->EvAdd(source_event.get(), states, args);
      } else {
        // A removal's list holds just the target state, since Exception is put in front only for
        // additions.
        target->EvRemove1(source_event.get(), states.front(), args);
      }
    });
  });
}

// Binds the handlers on the source and detaches them when the target goes.
base::Result<std::string> BindFinals(const std::shared_ptr<Api>& source,
                                     const std::shared_ptr<Api>& target,
                                     std::map<std::string, HandlerFinal> finals,
                                     std::string binding_id) {
  // A failed bind returns here, before the target gets a callback for a binding that doesn't
  // exist.
  std::string id =
      TRY(source->HandlersBindMaps({}, std::move(finals), machine::BindOpts{.id = binding_id}));
  std::weak_ptr<Api> weak_source = source;
  // Uses the id the bind answered. Without this callback the handlers would stay bound on the
  // source after the target's disposal and run for nothing at each change.
  target->OnDispose([weak_source, id](const std::string&, const base::Context&) {
    if (std::shared_ptr<Api> alive = weak_source.lock()) (void)alive->HandlersDetach(id);
  });
  return id;
}

// The "<state>State" and "<state>End" handlers of one source state.
base::Error AddBothDirections(const std::shared_ptr<Api>& source,
                              const std::shared_ptr<Api>& target, const std::string& source_state,
                              const std::string& add_state, const std::string& remove_state,
                              std::map<std::string, HandlerFinal>& finals) {
  // Both handlers are made before either enters `finals`, so a failure in one direction never
  // leaves half a pair in the map.
  base::Result<HandlerFinal> add =
      PipeHandler(source, target, source_state, add_state, Direction::kAdd);
  if (!add.ok()) return add.error();
  base::Result<HandlerFinal> remove =
      PipeHandler(source, target, source_state, remove_state, Direction::kRemove);
  if (!remove.ok()) return remove.error();
  // The keys come from the source state alone: "A" gives "AState" and "AEnd". A source state
  // listed twice keeps the handlers of its last entry.
  finals.insert_or_assign(source_state + "State", std::move(*add));
  finals.insert_or_assign(source_state + "End", std::move(*remove));
  return {};
}

}  // namespace

base::Result<std::string> Bind(const std::shared_ptr<Api>& source,
                               const std::shared_ptr<Api>& target, std::string_view source_state,
                               std::string_view add_state, std::string_view remove_state) {
  // The defaults chain, so the order matters: "A" alone adds and removes A, while "A" with add
  // state "B" adds and removes B.
  std::string add(add_state.empty() ? source_state : add_state);
  std::string remove(remove_state.empty() ? std::string_view(add) : remove_state);
  std::map<std::string, HandlerFinal> finals;
  if (base::Error err =
          AddBothDirections(source, target, std::string(source_state), add, remove, finals))
    return err;
  return BindFinals(source, target, std::move(finals),
                    base::Sprintf("Bind-%s-%s", source_state, target->Id()));
}

base::Result<std::string> BindMany(const std::shared_ptr<Api>& source,
                                   const std::shared_ptr<Api>& target,
                                   const machine::S& source_states,
                                   const std::optional<machine::S>& target_states) {
  // Compared before the loop, which indexes both lists with one counter; a shorter target list
  // would otherwise be read past its end.
  if (target_states && target_states->size() != source_states.size()) {
    return base::Errorf("%w: source and target states len mismatch", machine::ErrStateMissing);
  }
  const machine::S& targets = target_states ? *target_states : source_states;
  std::map<std::string, HandlerFinal> finals;
  for (size_t i = 0; i < source_states.size(); ++i) {
    // One target name serves both directions, so a state added through this pipe is also the one
    // removed.
    if (base::Error err =
            AddBothDirections(source, target, source_states[i], targets[i], targets[i], finals))
      return err;
  }
  return BindFinals(source, target, std::move(finals),
                    base::Sprintf("BindMany-%d-%s", source_states.size(), target->Id()));
}

base::Result<std::string> BindErr(const std::shared_ptr<Api>& source,
                                  const std::shared_ptr<Api>& target,
                                  std::string_view target_state) {
  const std::string& exception = BasicStates.Exception;
  std::string state(target_state.empty() ? std::string_view(exception) : target_state);
  // Only the add direction is made, and only a "State" handler is bound. With "ErrNetwork" the
  // target gets Exception and ErrNetwork; with no name it gets Exception alone, as that name
  // doesn't start with "Err".
  HandlerFinal add = TRY(PipeHandler(source, target, exception, state, Direction::kAdd));
  std::map<std::string, HandlerFinal> finals{{exception + "State", std::move(add)}};
  return BindFinals(source, target, std::move(finals), "BindErr-" + target->Id());
}

base::Result<std::string> BindReady(const std::shared_ptr<Api>& source,
                                    const std::shared_ptr<Api>& target, std::string_view add_state,
                                    std::string_view remove_state) {
  const std::string& ready = BasicStates.Ready;
  std::string add(add_state.empty() ? std::string_view(ready) : add_state);
  // Falls back to the add state, not to Ready: with only "RpcReady" given, losing Ready on the
  // source removes RpcReady from the target.
  std::string remove(remove_state.empty() ? std::string_view(add) : remove_state);
  std::map<std::string, HandlerFinal> finals;
  if (base::Error err = AddBothDirections(source, target, ready, add, remove, finals)) return err;
  return BindFinals(source, target, std::move(finals), "BindReady-" + target->Id());
}

}  // namespace morvex::states::pipes
