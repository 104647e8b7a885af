#pragma once
// Pipes: one machine follows another. When a state of the source becomes
// active, a state of the target is added; when it becomes inactive, one is
// removed. A pipe is a pair of final handlers bound on the source, so it
// costs nothing until the source state changes, and it is recorded in both
// machines' loggers for logs and the debugger.
//
//   TRY(pipes::BindReady(rpc_mux, agent, "RpcReady"));  // Ready -> RpcReady
//   TRY(pipes::BindErr(page, agent, "ErrPage"));        // Exception -> Exception + ErrPage
//   TRY(pipes::Bind(source, target, "Start", "Connected", "Connecting"));
//
// Each piped change runs as a mutation of its own on a task of its own, so
// two quick changes of the source may reach the target in either order. The
// mutation carries the source's event (machine and transition) as its source
// and the very argument map of the source's mutation. A pipe ends when
// either machine is disposed: disposing the target detaches the handlers
// from the source, and each side forgets the other's pipes in its logger.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "morvex/pkg/machine/api.h"

namespace morvex::states::pipes {

// Pipes `source_state`: its activation adds `add_state` on the target (the
// source state when empty), its deactivation removes `remove_state` (the
// add state when empty). Binding id "Bind-<source state>-<target id>".
base::Result<std::string> Bind(const std::shared_ptr<machine::Api>& source,
                               const std::shared_ptr<machine::Api>& target,
                               std::string_view source_state, std::string_view add_state = {},
                               std::string_view remove_state = {});

// Pipes each source state into the target state at the same position (into
// the same name when `target_states` is absent). Lists of different lengths
// fail with ErrStateMissing and bind nothing. Binding id
// "BindMany-<count>-<target id>".
base::Result<std::string> BindMany(const std::shared_ptr<machine::Api>& source,
                                   const std::shared_ptr<machine::Api>& target,
                                   const machine::S& source_states,
                                   const std::optional<machine::S>& target_states = std::nullopt);

// Pipes the source's Exception into `target_state` (Exception when empty),
// with the source's error arguments; nothing is removed when it ends.
// Binding id "BindErr-<target id>".
base::Result<std::string> BindErr(const std::shared_ptr<machine::Api>& source,
                                  const std::shared_ptr<machine::Api>& target,
                                  std::string_view target_state = {});

// Pipes the source's Ready: activation adds `add_state` (Ready when empty),
// deactivation removes `remove_state` (the add state when empty). Binding id
// "BindReady-<target id>".
base::Result<std::string> BindReady(const std::shared_ptr<machine::Api>& source,
                                    const std::shared_ptr<machine::Api>& target,
                                    std::string_view add_state = {},
                                    std::string_view remove_state = {});

}  // namespace morvex::states::pipes
