// The console commands: mutations of one machine or of a group, waits,
// inspection, status, and the REPL's own commands.
#include "morvex/tools/repl/commands.h"

#include <re2/re2.h>

#include <charconv>

#include "base/signal/signal.h"
#include "base/task/task.h"
#include "morvex/pkg/helpers/errors.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/tools/repl/states/states.h"

namespace morvex::tools::repl {
namespace commands_detail {

using base::cli::ArgsRule;
using base::cli::Command;
using base::cli::Invocation;
using Run = base::Result<void>;

base::Error NotConnected() { return base::Error::New("not connected\n"); }

std::string Pad(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string Join(const std::vector<uint64_t>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    out += std::to_string(values[i]);
  }
  return out;
}

// The listing flags' values, bound to one command.
struct ListingValues {
  std::vector<std::string> active, inactive, mtime_states;
  uint64_t mtime_min = 0, mtime_max = 0;
  std::string parent, id_regexp, id_partial, id_prefix, id_suffix;
  int64_t limit = 0, from = 0;
};

void ListingFlags(Command& command, ListingValues& v) {
  command.Flag("active", &v.active, "STATE", "Filter by an active state (repeatable)").Short('a');
  command.Flag("inactive", &v.inactive, "STATE", "Filter by an inactive state (repeatable)")
      .Short('i');
  command
      .Flag("mtime-states", &v.mtime_states, "STATE",
            "Take machine time only from these states (repeatable)")
      .Short('m');
  command.Flag("mtime-min", &v.mtime_min, "N", "Min machine time, e.g. \"1631616000\"").Short('t');
  command.Flag("mtime-max", &v.mtime_max, "N", "Max machine time, e.g. \"1631616000\"").Short('T');
  command.Flag("parent", &v.parent, "ID", "Filter by parent ID").Short('P');
  command.Flag("id-regexp", &v.id_regexp, "RE", "Regexp to match machine IDs").Short('r');
  command.Flag("id-partial", &v.id_partial, "TEXT", "Substring to match machine IDs").Short('I');
  command.Flag("id-prefix", &v.id_prefix, "TEXT", "Prefix to match machine IDs").Short('p');
  command.Flag("id-suffix", &v.id_suffix, "TEXT", "Suffix to match machine IDs").Short('s');
  command.Flag("limit", &v.limit, "N", "Mutate up to N machines").Short('l');
  command.Flag("from", &v.from, "N", "Start from this index").Short('f');
}

base::Result<std::shared_ptr<ListFilters>> ListFlagsToFilters(const ListingValues& v) {
  auto filters = std::make_shared<ListFilters>();
  helpers::MachGroupFilter& f = filters->filter;
  if (!v.id_regexp.empty()) {
    auto re = std::make_shared<re2::RE2>(v.id_regexp, re2::RE2::Quiet);
    if (!re->ok()) return base::Errorf("error parsing regexp: %s", re->error());
    f.id_regexp = re;
  }
  f.id_substr = v.id_partial;
  f.id_prefix = v.id_prefix;
  f.id_suffix = v.id_suffix;
  f.parent = v.parent;
  if (v.limit > 0) f.limit = static_cast<int>(std::min<int64_t>(v.limit, INT32_MAX));
  if (v.from > 0) f.start_idx = static_cast<int>(std::min<int64_t>(v.from, INT32_MAX));
  f.states_active = v.active;
  f.states_inactive = v.inactive;
  f.mtime_min = v.mtime_min;
  f.mtime_max = v.mtime_max;
  f.mtime_states = v.mtime_states;
  return filters;
}

struct MutationValues {
  std::vector<std::string> args, vals;
  ListingValues listing;
};

void MutationFlags(const std::shared_ptr<Repl>& repl, Command& command, MutationValues& v,
                   bool listing) {
  command.Flag("arg", &v.args, "NAME", "Argument name (repeatable)");
  command.Flag("val", &v.vals, "VALUE", "Argument value (repeatable)");
  std::weak_ptr<Repl> weak = repl;
  command.CompleteFlag("arg",
                       [weak](const Command&, const std::vector<std::string>& args,
                              std::string_view) -> std::vector<std::string> {
                         std::shared_ptr<Repl> self = weak.lock();
                         if (!self || args.empty()) return {};
                         return self->NetMachArgs(args[0]);
                       });
  if (listing) ListingFlags(command, v.listing);
}

base::Error CountsMatch(const MutationValues& v) {
  if (v.args.size() != v.vals.size()) {
    return base::Errorf("the number of arguments (--%s) and values (--%s) must match", "arg",
                        "val");
  }
  return {};
}

enum class Report { kPrint, kFail };

// A command's mutation that the REPL machine queued (it was busy, say with
// a connection event) is waited for, so the command has taken effect when
// it returns: a one-shot run ends the machine right after. The drain that
// holds it ends after it, whether its guard accepts it or not (a queue-tick
// wait would close only with a later accepted transition).
void AwaitQueued(const std::shared_ptr<Repl>& repl, machine::Result result) {
  if (result < machine::Result::kQueued) return;
  (void)base::WaitAny(repl->CommandContext(), base::kNoDeadline, {repl->Mach->WhenQueueEnds()});
}

// add, remove, set.
void SingleMutation(const std::shared_ptr<Repl>& repl, Command& root, std::string name,
                    std::string summary, std::string state, Report report) {
  auto v = std::make_shared<MutationValues>();
  Command& command = root.Add(name, summary).Args(ArgsRule::kMinimum, 2).Use("MACH STATES");
  command.Example(base::Sprintf(
      "$ %s mach1 Foo Bar \\\n    --arg name1 --val val1 \\\n    --arg name2 --val val2", name));
  MutationFlags(repl, command, *v, false);
  std::weak_ptr<Repl> weak = repl;
  command.Run([weak, v, state, report](const Invocation& in) -> Run {
    std::shared_ptr<Repl> self = weak.lock();
    if (!self) return base::Error::New("repl gone");
    if (!self->Mach->Is1(states::ReplStates.Connected)) return NotConnected();
    if (base::Error err = CountsMatch(*v)) return err;
    A record;
    record.MachId = in.args[0];
    record.States.assign(in.args.begin() + 1, in.args.end());
    record.MutArgs = {v->args, v->vals};
    machine::Result result = self->Mach->Add1(state, machine::Pass(record));
    if (result == machine::Result::kCanceled) {
      if (report == Report::kFail) return helpers::ErrCanceled;
      self->Print("canceled");
    } else if (result != machine::Result::kExecuted && report == Report::kPrint) {
      self->Print("queued");
    }
    AwaitQueued(self, result);
    return {};
  });
}

// group-add, group-remove, group-set.
void GroupMutation(const std::shared_ptr<Repl>& repl, Command& root, std::string name,
                   std::string summary, std::string state) {
  auto v = std::make_shared<MutationValues>();
  Command& command = root.Add(name, summary).Args(ArgsRule::kMinimum, 1).Use("STATES");
  command.Example(base::Sprintf(
      "$ %s -r myid-.\\* Foo Bar \\\n    --arg name1 --val val1 \\\n    --arg name2 --val val2",
      name));
  MutationFlags(repl, command, *v, true);
  std::weak_ptr<Repl> weak = repl;
  command.Run([weak, v, state](const Invocation& in) -> Run {
    std::shared_ptr<Repl> self = weak.lock();
    if (!self) return base::Error::New("repl gone");
    if (!self->Mach->Is1(states::ReplStates.Connected)) return NotConnected();
    if (base::Error err = CountsMatch(*v)) return err;
    std::shared_ptr<ListFilters> filters = TRY(ListFlagsToFilters(v->listing));
    filters->SkipDisconn = true;
    base::Result<ClientList> list = self->ListMachines(filters);
    if (!list.ok()) {
      self->PrintErr("%s", list.error().Message());
      return {};
    }
    A record;
    for (const auto& client : *list) {
      if (auto replica = client->NetMach()) record.MachIds.push_back(replica->RemoteId());
    }
    record.States = in.args;
    record.MutArgs = {v->args, v->vals};
    machine::Result result = self->Mach->Add1(state, machine::Pass(record));
    if (result == machine::Result::kCanceled) {
      self->Print("canceled");
    } else if (result != machine::Result::kExecuted) {
      self->Print("queued");
    }
    AwaitQueued(self, result);
    return {};
  });
}

// Waits for `signal`; false when the command's context ended first (Ctrl+C).
bool WaitFor(const std::shared_ptr<Repl>& repl, const base::Signal& signal) {
  base::WaitResult waited = base::WaitAny(repl->CommandContext(), base::kNoDeadline, {signal});
  return waited.reason == base::WaitReason::kSignal;
}

void WaitingCmds(const std::shared_ptr<Repl>& repl, Command& root) {
  std::weak_ptr<Repl> weak = repl;
  for (bool active : {true, false}) {
    std::string name = active ? "when" : "when-not";
    Command& command = root.Add(name, active ? "Wait for active states of a single machine"
                                             : "Wait for inactive states of a single machine")
                           .Args(ArgsRule::kExact, 2)
                           .Use("MACH STATE")
                           .Example(name + " mach1 Foo");
    command.Run([weak, active](const Invocation& in) -> Run {
      std::shared_ptr<Repl> self = weak.lock();
      if (!self) return base::Error::New("repl gone");
      if (!self->Mach->Is1(states::ReplStates.Connected)) return NotConnected();
      std::shared_ptr<rpc::NetworkMachine> replica = self->NetMach(in.args[0]);
      if (!replica) return {};
      const std::string& state = in.args[1];
      base::Context ctx = self->CommandContext();
      base::Signal done = active ? replica->When1(state, ctx) : replica->WhenNot1(state, ctx);
      if (!WaitFor(self, done)) return {};
      self->Print("%d", replica->Tick(state));
      return {};
    });
  }

  struct TimeValues {
    std::vector<std::string> times, states;
  };
  auto v = std::make_shared<TimeValues>();
  Command& when_time = root.Add("when-time", "Wait for a specific machine time of a single machine")
                           .Args(ArgsRule::kMinimum, 1)
                           .Use("MACH STATES TIMES")
                           .Example("when-time mach1 -s Foo -t 1000 -s Bar -t 2000");
  when_time.Flag("time", &v->times, "TICK", "Machine time (repeatable)").Short('t');
  when_time.Flag("state", &v->states, "STATE", "State name (repeatable)").Short('s');
  when_time.Run([weak, v](const Invocation& in) -> Run {
    std::shared_ptr<Repl> self = weak.lock();
    if (!self) return base::Error::New("repl gone");
    if (!self->Mach->Is1(states::ReplStates.Connected)) return NotConnected();
    std::shared_ptr<rpc::NetworkMachine> replica = self->NetMach(in.args[0]);
    if (!replica) return {};
    if (v->states.size() != v->times.size()) {
      return base::Error::New("the number of states (-s) and times (-t) must be the same");
    }
    if (v->states.empty()) return base::Error::New("no states (-s) specified");
    machine::Time ticks;
    for (const std::string& text : v->times) {
      uint64_t value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        std::string why =
            ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
        return base::Errorf("invalid time value '%s': %v", text,
                            base::Sprintf("strconv.ParseUint: parsing %q: %s", text, why));
      }
      ticks.push_back(value);
    }
    machine::S states(v->states.begin(), v->states.end());
    base::Signal done = replica->WhenTime(states, ticks, self->CommandContext());
    if (!WaitFor(self, done)) return {};
    self->Print("%s", Join(replica->Time(states)));
    return {};
  });
}

// The machine of an inspecting command, with the "mach ID unknown" rule:
// the lookup prints it for an unknown id, the command for "." with no
// ready machine.
std::shared_ptr<rpc::NetworkMachine> Inspected(const std::shared_ptr<Repl>& repl,
                                               const std::string& id) {
  std::shared_ptr<rpc::NetworkMachine> replica = repl->NetMach(id);
  if (!replica && id == ".") repl->PrintErr("mach ID unknown");
  return replica;
}

void InspectingCmds(const std::shared_ptr<Repl>& repl, Command& root) {
  std::weak_ptr<Repl> weak = repl;
  auto all = std::make_shared<bool>(false);
  Command& mach = root.Add("mach", "Show states of a single machine").Args(ArgsRule::kExact, 1);
  mach.Flag("all", all.get(), "Show all states");
  mach.Run([weak, all](const Invocation& in) -> Run {
    std::shared_ptr<Repl> self = weak.lock();
    if (!self) return base::Error::New("repl gone");
    auto replica = Inspected(self, in.args[0]);
    if (!replica) return {};
    std::string text = in.Changed("all") ? replica->StringAll() : replica->String();
    self->Print("%s", EscapeRemote(text));
    return {};
  });

  auto sum = std::make_shared<bool>(false);
  Command& time = root.Add("time", "Show the time of a single machine").Args(ArgsRule::kExact, 1);
  time.Flag("sum", sum.get(), "Show the time sum");
  time.Run([weak, sum](const Invocation& in) -> Run {
    std::shared_ptr<Repl> self = weak.lock();
    if (!self) return base::Error::New("repl gone");
    auto replica = Inspected(self, in.args[0]);
    if (!replica) return {};
    machine::Time ticks = replica->Time();
    if (*sum) {
      uint64_t total = 0;
      for (uint64_t tick : ticks) total += tick;
      self->Print("%d", total);
    } else {
      self->Print("%s", Join(ticks));
    }
    return {};
  });

  Command& inspect =
      root.Add("inspect", "Inspect a single machine").Args(ArgsRule::kExact, 1).Use("MACH");
  inspect.Run([weak](const Invocation& in) -> Run {
    std::shared_ptr<Repl> self = weak.lock();
    if (!self) return base::Error::New("repl gone");
    auto replica = Inspected(self, in.args[0]);
    if (!replica) return {};
    self->Print("mach://%s\n\n%s", EscapeRemote(replica->RemoteId()),
                EscapeRemoteText(replica->Inspect()));
    return {};
  });
}

void ListCmd(const std::shared_ptr<Repl>& repl, Command& root) {
  struct Values {
    ListingValues listing;
    bool states = true, states_all = false, disconn = true;
  };
  auto v = std::make_shared<Values>();
  Command& list = root.Add("list", "List handshaked machines")
                      .Args(ArgsRule::kArbitrary, 0)
                      .Example("list -a Foo -a Bar --mtime-min 1631");
  ListingFlags(list, v->listing);
  list.Flag("states", &v->states, "Print states").Short('z');
  list.Flag("states-all", &v->states_all, "Print all states (requires --states)").Short('Z');
  list.Flag("disconn", &v->disconn, "Show disconnected").Short('d');
  std::weak_ptr<Repl> weak = repl;
  list.Run([weak, v](const Invocation&) -> Run {
    std::shared_ptr<Repl> self = weak.lock();
    if (!self) return base::Error::New("repl gone");
    std::shared_ptr<ListFilters> filters = TRY(ListFlagsToFilters(v->listing));
    filters->SkipDisconn = !v->disconn;
    base::Result<ClientList> listed = self->ListMachines(filters);
    if (!listed.ok()) {
      self->PrintErr("%s", listed.error().Message());
      return {};
    }
    int number = 0;
    for (const auto& client : *listed) {
      ++number;
      std::shared_ptr<rpc::NetworkMachine> replica = client->NetMach();
      if (!replica) continue;
      std::string states;
      if (v->states) states = v->states_all ? replica->StringAll() : replica->String();
      std::string letters = client->mach->Is1(rpc::states::ClientStates.Ready) ? "C" : "D";
      if (replica->Has1("Ready") && replica->Is1("Ready")) {
        letters += "R";
      } else if (replica->Has1("Start") && replica->Is1("Start")) {
        letters += "S";
      }
      uint64_t total = 0;
      for (uint64_t tick : replica->Time()) total += tick;
      self->Print("%d. %s t%d\n   %s: %s", number, EscapeRemote(replica->RemoteId()), total,
                  letters, EscapeRemote(states));
    }
    return {};
  });
}

void StatusCmd(const std::shared_ptr<Repl>& repl, Command& root) {
  std::weak_ptr<Repl> weak = repl;
  root.Add("status", "Show the connection status")
      .Args(ArgsRule::kArbitrary, 0)
      .Run([weak](const Invocation&) -> Run {
        std::shared_ptr<Repl> self = weak.lock();
        if (!self) return base::Error::New("repl gone");
        std::vector<ClientStatus> statuses = self->ClientStatuses();
        int connected = 0, connecting = 0, retrying = 0, disconnected = 0;
        for (const ClientStatus& status : statuses) {
          if (status.State == "connected") {
            ++connected;
          } else if (status.State == "connecting") {
            ++connecting;
          } else if (status.State == "retrying") {
            ++retrying;
          } else {
            ++disconnected;
          }
        }
        std::string text;
        auto line = [&](std::string label, size_t count) {
          text += Pad(std::move(label), 15) + " " + std::to_string(count) + "\n";
        };
        line("Connected:", connected);
        line("Connecting:", connecting);
        line("Retrying:", retrying);
        line("Disconnected:", disconnected);
        line("Total:", self->AddrsCopy().size());
        for (const ClientStatus& status : statuses) {
          text += Pad(status.Name, 25) + " " + Pad(status.Addr, 35) + " " + status.State + "\n";
        }
        text.pop_back();
        self->Print("%s", EscapeRemoteText(text));
        return {};
      });
}

void SysCmds(const std::shared_ptr<Repl>& repl, Command& root) {
  std::weak_ptr<Repl> weak = repl;
  root.Add("script", "Execute a REPL script from a file")
      .Args(ArgsRule::kExact, 1)
      .Use("FILE")
      .Run([](const Invocation&) -> Run { return {}; });
  root.Add("exit", "Exit the REPL")
      .Args(ArgsRule::kArbitrary, 0)
      .Run([weak](const Invocation&) -> Run {
        std::shared_ptr<Repl> self = weak.lock();
        if (!self) return {};
        self->Mach->Add1(states::ReplStates.Disposing);
        self->Mach->Remove1(states::ReplStates.ReplMode);
        return {};
      });
  root.Add("cheatsheet", "Show cheatsheet")
      .Args(ArgsRule::kArbitrary, 0)
      .Run([weak](const Invocation&) -> Run {
        if (std::shared_ptr<Repl> self = weak.lock())
          self->Print("Printing from cheatsheet command");
        return {};
      });
}

}  // namespace commands_detail

void AddCommands(const std::shared_ptr<Repl>& repl, base::cli::Command& root) {
  using namespace commands_detail;
  root.Group("mutating");
  SingleMutation(repl, root, "add", "Add states to a single machine", states::ReplStates.CmdAdd,
                 Report::kPrint);
  SingleMutation(repl, root, "remove", "Removed states from a single machine",
                 states::ReplStates.CmdRemove, Report::kFail);
  SingleMutation(repl, root, "set", "Set states of a single machine", states::ReplStates.CmdSet,
                 Report::kFail);
  GroupMutation(repl, root, "group-add", "Add states to a group of machines",
                states::ReplStates.CmdGroupAdd);
  GroupMutation(repl, root, "group-remove", "Remove states from a group of machines",
                states::ReplStates.CmdGroupRemove);
  GroupMutation(repl, root, "group-set", "Set states for a group of machines",
                states::ReplStates.CmdGroupSet);
  root.Group("repl");
  ListCmd(repl, root);
  root.Group("inspecting");
  InspectingCmds(repl, root);
  root.Group("repl");
  StatusCmd(repl, root);
  root.Group("waiting");
  WaitingCmds(repl, root);
  root.Group("repl");
  SysCmds(repl, root);
}

void AddConnectCommand(const std::shared_ptr<Repl>& repl, base::cli::Command& root) {
  using namespace commands_detail;
  if (root.Subcommand("connect") != nullptr) return;
  std::weak_ptr<Repl> weak = repl;
  root.Group("repl");
  Command& connect = root.Add("connect", "Connect a new machine, or reconnect all")
                         .Args(ArgsRule::kMaximum, 1)
                         .Use("[ADDR]")
                         .Example("$ connect 127.0.0.1:6452");
  connect.CompleteArgs([](const Command&, const std::vector<std::string>&, std::string_view) {
    return std::vector<std::string>{};
  });
  connect.Run([weak](const Invocation& in) -> Run {
    std::shared_ptr<Repl> self = weak.lock();
    if (!self) return base::Error::New("repl gone");
    if (in.args.empty()) {
      machine::Result result = self->Mach->Add1(states::ReplStates.Connecting);
      self->Print("%s", result.String());
      if (result == machine::Result::kCanceled) return helpers::ErrCanceled;
      return {};
    }
    const std::string& addr = in.args[0];
    if (base::Error err = ValidateConnectAddr(addr)) return err;
    auto [entry, created] = TRY(self->ConnectAddr(nullptr, addr));
    if (created) {
      self->Print("Connecting %s (%s)", entry.Name, addr);
      std::shared_ptr<rpc::Client> client = entry.Client;
      base::Go("repl-connect", [self, client, name = entry.Name, addr] {
        base::Signal ready =
            client->mach->When1(rpc::states::ClientStates.Ready, self->Mach->Context());
        if (ready.WaitFor(kConnectWait) && client->mach->Is1(rpc::states::ClientStates.Ready)) {
          self->Print("Connected %s (%s)", name, addr);
        } else {
          self->Print("Still connecting %s (%s)", name, addr);
        }
      });
      return {};
    }
    machine::Result result = entry.Client->Start(nullptr);
    self->Print("Reconnecting %s (%s): %s", entry.Name, addr, result.String());
    if (result == machine::Result::kCanceled) return helpers::ErrCanceled;
    return {};
  });
}

}  // namespace morvex::tools::repl
