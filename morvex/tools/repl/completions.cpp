// Tab completion: machine ids, state names and the mutation flags from the
// connected machines.
#include <algorithm>
#include <set>

#include "base/text/split.h"
#include "base/text/trim.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/tools/repl/commands.h"
#include "morvex/tools/repl/states/states.h"

namespace morvex::tools::repl {
namespace completions_detail {

using base::cli::Command;
using Words = std::vector<std::string>;

// The replica of the first pool client whose remote id is `id` ("." : the
// first client's).
std::shared_ptr<rpc::NetworkMachine> ReplicaOf(const std::shared_ptr<Repl>& repl,
                                               const std::string& id) {
  for (const ReplClient& entry : repl->Clients()) {
    std::shared_ptr<rpc::NetworkMachine> replica = entry.Client->NetMach();
    if (id == ".") return replica;
    if (replica && replica->RemoteId() == id) return replica;
  }
  return nullptr;
}

void AppendUnique(Words& out, const Words& more) {
  for (const std::string& word : more) {
    if (std::find(out.begin(), out.end(), word) == out.end()) out.push_back(word);
  }
}

Words AllStates(const std::shared_ptr<Repl>& repl) {
  Words out;
  for (const ReplClient& entry : repl->Clients()) {
    if (auto replica = entry.Client->NetMach()) AppendUnique(out, replica->StateNames());
  }
  return out;
}

Words MachIds(const std::shared_ptr<Repl>& repl) {
  Words out;
  for (const ReplClient& entry : repl->Clients()) {
    if (auto replica = entry.Client->NetMach()) out.push_back(EscapeRemote(replica->RemoteId()));
  }
  out.push_back(".");
  return out;
}

Words CompleteMachStates(const std::shared_ptr<Repl>& repl, const Command& cmd, const Words& args,
                         std::string_view word) {
  Words out;
  if (args.empty()) {
    base::Result<ClientList> listed = repl->ListMachines(nullptr);
    if (listed.ok()) {
      for (const auto& client : *listed) {
        if (auto replica = client->NetMach()) out.push_back(EscapeRemote(replica->RemoteId()));
      }
    }
    out.push_back(".");
    return CompletionsNarrowDown(word, out);
  }
  std::shared_ptr<rpc::NetworkMachine> replica = ReplicaOf(repl, args[0]);
  if (!replica) return {};
  machine::Schema schema = replica->Schema();
  for (const std::string& state : replica->StateNames()) {
    bool active = replica->Is1(state);
    auto found = schema.find(state);
    bool multi = found != schema.end() && found->second.multi;
    if (cmd.Name() == "add" && active && !multi) continue;
    if (cmd.Name() == "remove" && !active) continue;
    out.push_back(EscapeRemote(state));
  }
  if (args.size() == 2) AppendUnique(out, ListCmdFlags(cmd));
  if (args.size() >= 2) {
    Words tokens;
    std::string line = repl->CurrentLine();
    for (std::string_view token : base::Split(line, ' ')) {
      token = base::TrimSpace(token);
      if (!token.empty()) tokens.emplace_back(token);
    }
    for (std::string flag : {"--arg", "--val"}) {
      if (std::find(out.begin(), out.end(), flag) == out.end()) out.push_back(flag);
    }
    auto count = [&](std::string_view flag) {
      return std::count(tokens.begin(), tokens.end(), flag);
    };
    size_t args_count = static_cast<size_t>(count("--arg"));
    size_t vals_count = static_cast<size_t>(count("--val"));
    bool any_flag = false;
    for (const std::string& token : tokens) {
      if (token.starts_with("--")) {
        any_flag = true;
        continue;
      }
      out.erase(std::remove(out.begin(), out.end(), token), out.end());
    }
    std::string drop = args_count == vals_count ? "--val" : "--arg";
    out.erase(std::remove(out.begin(), out.end(), drop), out.end());
    if (any_flag) {
      out.erase(std::remove_if(out.begin(), out.end(),
                               [](const std::string& w) { return !w.starts_with("--"); }),
                out.end());
    }
  }
  return CompletionsNarrowDown(word, out);
}

Words CompleteMach(const std::shared_ptr<Repl>& repl, const Command& cmd, const Words& args,
                   std::string_view word) {
  if (args.empty()) return CompletionsNarrowDown(word, MachIds(repl));
  if (args.size() == 1) return CompletionsNarrowDown(word, ListCmdFlags(cmd));
  return {};
}

Words CompleteStates(const std::shared_ptr<Repl>& repl, const Command& cmd, const Words& args,
                     std::string_view word) {
  if (args.empty()) return {};
  std::shared_ptr<rpc::NetworkMachine> replica = ReplicaOf(repl, args[0]);
  if (!replica) return {};
  Words out = EscapeRemote(replica->StateNames());
  if (args.size() == 2) AppendUnique(out, ListCmdFlags(cmd));
  return CompletionsNarrowDown(word, out);
}

Words CompleteAllStates(const std::shared_ptr<Repl>& repl, std::string_view word) {
  return CompletionsNarrowDown(word, EscapeRemote(AllStates(repl)));
}

Words CompleteAllStatesFlags(const std::shared_ptr<Repl>& repl, const Command& cmd,
                             const Words& args, std::string_view word) {
  Words out = EscapeRemote(AllStates(repl));
  if (args.size() == 1) AppendUnique(out, ListCmdFlags(cmd));
  return CompletionsNarrowDown(word, out);
}

using Fn = std::function<Words(const std::shared_ptr<Repl>&, const Command&, const Words&,
                               std::string_view)>;

// Offers nothing, with a one-time "not connected" hint, until connected.
base::cli::Completer NewCompletionFunc(const std::weak_ptr<Repl>& weak, Fn fn) {
  return [weak, fn](const Command& cmd, const Words& args, std::string_view word) -> Words {
    std::shared_ptr<Repl> repl = weak.lock();
    if (!repl) return {};
    if (!repl->Mach->Is1(states::ReplStates.Connected)) {
      repl->PrintMsg("not connected");
      return {};
    }
    return fn(repl, cmd, args, word);
  };
}

}  // namespace completions_detail

void InjectCompletions(const std::shared_ptr<Repl>& repl) {
  using namespace completions_detail;
  if (!repl->Cmd) return;
  std::weak_ptr<Repl> weak = repl;
  Fn all_states = [](const std::shared_ptr<Repl>& r, const Command&, const Words&,
                     std::string_view word) { return CompleteAllStates(r, word); };
  for (Command* cmd : repl->Cmd->Children()) {
    const std::string& name = cmd->Name();
    if (name == "add" || name == "remove" || name == "set" || name == "when" ||
        name == "when-not") {
      cmd->CompleteArgs(NewCompletionFunc(weak, CompleteMachStates));
    } else if (name == "inspect" || name == "mach" || name == "time") {
      cmd->CompleteArgs(NewCompletionFunc(weak, CompleteMach));
    } else if (name == "when-time") {
      cmd->CompleteArgs(NewCompletionFunc(weak, CompleteMach));
      cmd->CompleteFlag("state", NewCompletionFunc(weak, CompleteStates));
    } else if (name == "group-add" || name == "group-remove" || name == "group-set") {
      cmd->CompleteArgs(NewCompletionFunc(weak, CompleteAllStatesFlags));
      cmd->CompleteFlag("active", NewCompletionFunc(weak, all_states));
      cmd->CompleteFlag("inactive", NewCompletionFunc(weak, all_states));
    } else if (name == "list") {
      cmd->CompleteArgs(
          NewCompletionFunc(weak, [](const std::shared_ptr<Repl>&, const Command& c, const Words&,
                                     std::string_view) { return ListCmdFlags(c); }));
      cmd->CompleteFlag("active", NewCompletionFunc(weak, all_states));
      cmd->CompleteFlag("inactive", NewCompletionFunc(weak, all_states));
    }
  }
}

std::vector<std::string> CompleteLine(const std::shared_ptr<Repl>& repl, std::string_view line) {
  using Words = std::vector<std::string>;
  if (!repl->Cmd || line.size() > kMaxLineBytes) return {};
  repl->SetCurrentLine(std::string(line));
  base::Result<Words> split = SplitLine(line);
  if (!split.ok()) return {};
  Words words = std::move(*split);
  bool at_blank = line.empty() || line.back() == ' ' || line.back() == '\t';
  std::string word;
  if (!at_blank && !words.empty()) {
    word = words.back();
    words.pop_back();
  }
  base::cli::Command& root = *repl->Cmd;
  if (words.empty()) {
    Words names;
    for (base::cli::Command* child : root.Children()) names.push_back(child->Name());
    names.push_back("help");
    return CompletionsNarrowDown(word, names);
  }
  base::cli::Command* cmd = root.Subcommand(words[0]);
  if (cmd == nullptr) return {};
  Words args;
  std::string pending_flag;  // a flag whose value is the word being completed
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& token = words[i];
    if (!pending_flag.empty()) {
      pending_flag.clear();
      continue;
    }
    if (token.size() > 1 && token[0] == '-' && token.find('=') == std::string::npos) {
      std::string name = token.starts_with("--") ? token.substr(2)
                         : token.size() == 2     ? cmd->ShortFlagName(token[1])
                                                 : std::string();
      if (!name.empty() && cmd->FlagTakesValue(name)) pending_flag = name;
      continue;
    }
    args.push_back(token);
  }
  if (!pending_flag.empty()) {
    base::cli::Completer completer = cmd->FlagCompleter(pending_flag);
    return completer ? completer(*cmd, args, word) : Words{};
  }
  if (word.starts_with("-")) return CompletionsNarrowDown(word, ListCmdFlags(*cmd));
  const base::cli::Completer& completer = cmd->ArgsCompleter();
  return completer ? completer(*cmd, args, word) : Words{};
}

}  // namespace morvex::tools::repl
