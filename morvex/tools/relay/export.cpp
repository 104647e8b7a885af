// What the rotating receiver writes besides its bookkeeping: dumps, the
// YAML snapshots of each machine and the client list.
#include <yaml-cpp/yaml.h>

#include <filesystem>

#include "base/file/atomic_write.h"
#include "base/format/format.h"
#include "morvex/pkg/rpc/addr_file.h"
#include "morvex/tools/relay/dump.h"
#include "morvex/tools/relay/relay.h"

namespace morvex::tools::relay {

namespace export_detail {

namespace fs = std::filesystem;

// An empty list still comes out as a sequence, so state_names is present even for a schema without
// states.
void EmitList(YAML::Emitter& out, const std::vector<std::string>& list) {
  out << YAML::BeginSeq;
  for (const std::string& item : list) out << item;
  out << YAML::EndSeq;
}

// Builds the snapshot from the last transition held in MsgTxs. With none held, the ticks are all
// written as 0 and the document keeps the same keys.
std::string SerializedYaml(const debugger::server::Client& client) {
  const telemetry::dbg::DbgMsgStruct& schema = client.MsgStruct;
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "id" << YAML::Value << client.Id;
  out << YAML::Key << "state_names" << YAML::Value;
  EmitList(out, schema.StatesIndex);
  out << YAML::Key << "time" << YAML::Value << YAML::Flow << YAML::BeginSeq;
  // One zero per state keeps this list as long as state_names: three states and no transition give
  // [0, 0, 0].
  if (client.MsgTxs.empty()) {
    for (size_t i = 0; i < schema.StatesIndex.size(); ++i) out << 0;
  } else {
    for (uint64_t tick : client.MsgTxs.back().Clocks) out << tick;
  }
  out << YAML::EndSeq;
  uint64_t queue_tick = client.MsgTxs.empty() ? 0 : client.MsgTxs.back().QueueTick;
  // The index of the last held transition, not a count: 5 held give 4. The empty case is split off
  // because size() is unsigned and 0 - 1 would wrap to a huge number.
  uint64_t machine_tick = client.MsgTxs.empty() ? 0 : client.MsgTxs.size() - 1;
  out << YAML::Key << "queue_tick" << YAML::Value << queue_tick;
  out << YAML::Key << "machine_tick" << YAML::Value << machine_tick;
  out << YAML::Key << "tags" << YAML::Value << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
  out << YAML::EndMap;
  // c_str() points into the emitter's own buffer, so the text is copied into a string before `out`
  // goes away.
  return std::string("---\n") + out.c_str() + "\n";
}

// A flag that is false and a list that is empty are left out, so a state with neither flags nor
// relations is a name with an empty map.
std::string SchemaYaml(const telemetry::dbg::DbgMsgStruct& schema) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  for (const auto& [name, state] : schema.States) {
    out << YAML::Key << name << YAML::Value << YAML::BeginMap;
    if (state.Auto) out << YAML::Key << "auto" << YAML::Value << true;
    if (state.Multi) out << YAML::Key << "multi" << YAML::Value << true;
    // Pointers, so the state's lists are not copied. The array's order is the order of the keys in
    // the output.
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {
        {"require", &state.Require},
        {"add", &state.Add},
        {"remove", &state.Remove},
        {"after", &state.After},
        {"tags", &state.Tags}};
    for (const auto& [key, list] : lists) {
      if (list->empty()) continue;
      out << YAML::Key << key << YAML::Value;
      EmitList(out, *list);
    }
    out << YAML::EndMap;
  }
  out << YAML::EndMap;
  return std::string("---\n") + (schema.States.empty() ? "{}" : out.c_str()) + "\n";
}

}  // namespace export_detail

// Dumps what the clients hold, then empties them, so each dump continues where the previous one
// ended. The clients themselves stay in dbg_clients_ with their schemas.
base::Error Relay::ExportData() {
  const types::ArgsRotateDbg& rotate = *Args.RotateDbg;
  size_t transitions = 0;
  std::vector<std::shared_ptr<const Exportable>> records;
  for (const auto& [id, client] : dbg_clients_) {
    transitions += client->MsgTxs.size();
    // Borrowed: the records outlive the dump.
    records.emplace_back(std::shared_ptr<const Exportable>(), client.get());
  }
  Out("exporting %d transitions for %d clients\n",
      {base::Any(static_cast<int64_t>(transitions)),
       base::Any(static_cast<int64_t>(records.size()))});
  base::Result<std::string> path =
      WriteDump(rotate.Dir, rotate.Filename, std::chrono::system_clock::now(), records);
  // Leaving here skips the clearing below: after a failed write the transitions stay in memory,
  // and a later export can still write them.
  if (!path.ok()) return path.error();
  for (auto& [id, client] : dbg_clients_) {
    client->MsgTxs.clear();
    client->ClearCache();
  }
  CountHeld();
  return base::Error();
}

// Writes <id>.yml and then <id>.schema.yml under machs. Does nothing, and succeeds, when the
// output is off or the client has no schema ID yet.
base::Error Relay::ExportMach(const debugger::server::Client& client) {
  const types::ArgsRotateDbg& rotate = *Args.RotateDbg;
  if (!rotate.OutputMach || client.MsgStruct.ID.empty()) return base::Error();
  // The id becomes part of two file names below, so this check has to come before the first path
  // is built from it.
  if (!rpc::IdNamesFile(client.Id)) {
    return base::Errorf("machine id %q names no file", client.Id);
  }
  std::filesystem::path dir = std::filesystem::path(rotate.Dir) / "machs";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return base::Errorf("create %s: %s", dir.string(), ec.message());
  base::Result<void> done = base::WriteFileAtomic(dir / (client.Id + ".yml"),
                                                  export_detail::SerializedYaml(client), 0644);
  // The schema is written only after the snapshot succeeded; `done` then carries the error of
  // whichever write failed.
  if (done.ok()) {
    done = base::WriteFileAtomic(dir / (client.Id + ".schema.yml"),
                                 export_detail::SchemaYaml(client.MsgStruct), 0644);
  }
  return done.ok() ? base::Error() : done.error();
}

// One line per client, then one indented line per tag. A client with 42 transitions whose last one
// has Exception and Ready active reads "id ER|42".
std::string Relay::ClientsText() const {
  std::string text;
  for (const auto& [id, client] : dbg_clients_) {  // a map: ids ascend
    std::string flags;
    if (!client->MsgTxs.empty()) {
      const telemetry::dbg::DbgMsgTx& last = client->MsgTxs.back();
      const machine::S& index = client->MsgStruct.StatesIndex;
      if (last.Is1(index, "Exception")) flags += "E";
      // Ready hides Start: with both active only "R" is added. "E" is independent, so the flags
      // can be "ER" or "ES".
      if (last.Is1(index, "Ready")) {
        flags += "R";
      } else if (last.Is1(index, "Start")) {
        flags += "S";
      }
    }
    // A blank holds the place of the flags when none is set.
    if (flags.empty()) flags = " ";
    text += id + " " + flags + "|" + std::to_string(client->MsgTxs.size());
    if (!client->Connected.load()) text += " (disconnected)";
    text += "\n";
    for (const std::string& tag : client->MsgStruct.Tags) text += "  #" + tag + "\n";
  }
  return text;
}

base::Error Relay::ExportClients() {
  const types::ArgsRotateDbg& rotate = *Args.RotateDbg;
  if (!rotate.OutputClients) return base::Error();
  // With an empty Dir the path below is just clients.txt in the working directory, so there is
  // nothing to create.
  if (!rotate.Dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(rotate.Dir, ec);
    if (ec) return base::Errorf("create %s: %s", rotate.Dir, ec.message());
  }
  base::Result<void> done =
      base::WriteFileAtomic(std::filesystem::path(rotate.Dir) / "clients.txt", ClientsText(), 0644);
  return done.ok() ? base::Error() : done.error();
}

}  // namespace morvex::tools::relay
