#pragma once
// `Api`: the interface through which every other subsystem holds a machine.
// The engine's `Machine` implements it, and so does the network replica of a
// remote machine.
//
//   void Watch(machine::Api& mach) {
//     std::shared_ptr<machine::Transition> tx = mach.Transition();
//     if (tx) base::Println(mach.Id(), tx->String());
//   }
//
// This header declares the operations that the value records of this
// package use (events, transitions, the semantic logger, tracers); the
// engine adds the remaining families (queries, mutations, handlers, waits,
// disposal, tracers) next to them.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "morvex/pkg/machine/fwd.h"
#include "morvex/pkg/machine/state_list.h"

namespace morvex::machine {

class Api {
 public:
  virtual ~Api() = default;

  // The machine id.
  virtual std::string Id() const = 0;
  // The parent's id, or empty.
  virtual std::string ParentId() const = 0;
  // The state order: position i is state index i of every tick vector.
  virtual S StateNames() const = 0;
  // Each name's state index (names trimmed of white space), -1 when unknown.
  virtual std::vector<int> Index(const S& states) const = 0;
  // One name's state index, untrimmed; -1 when unknown.
  virtual int Index1(std::string_view state) const = 0;
  // The transition under way, or none.
  virtual std::shared_ptr<machine::Transition> Transition() const = 0;
  // A copy of the tags.
  virtual std::vector<std::string> Tags() const = 0;
  // The machine's own context.
  virtual base::Context Context() const = 0;
  // False for a network replica.
  virtual bool IsLocal() const = 0;
  // The machine's semantic logger; lives as long as the machine.
  virtual machine::SemLogger& SemLogger() = 0;
  // An external log line: "[exter] " and the format, at level external.
  virtual void Log(std::string_view format, LogValues values) = 0;
};

}  // namespace morvex::machine
