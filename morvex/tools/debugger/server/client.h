#pragma once
// `Client`: the receiving side's record of one machine that reports over the
// telemetry feed (its schema, the transitions so far, markers and lookups),
// and `Exportable`, the part of it that dump files hold.
//
//   Client client = NewClient(conn_id, schema_msg);
//   client.MsgTxs.push_back(tx);
//   int i = client.TxAtHTime(when);  // -1 with no transitions
//
// Only the id cache is locked (txCacheMx_); every other field belongs to the
// owner's handler thread, `Connected` excepted, which is atomic.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/record/record.h"
#include "morvex/pkg/machine/mutation.h"
#include "morvex/pkg/telemetry/dbg/msgs.h"
#include "morvex/tools/debugger/types/types.h"

namespace morvex::tools::debugger::server {

using machine::S;
using telemetry::dbg::DbgMsgStruct;

// The debugger's view of one transition; the lookups read its machine time.
using types::MsgTxParsed;

// The debugger's view of a schema: group label to state names.
struct MsgSchemaParsed {
  std::map<std::string, S> Groups;
  std::vector<std::string> GroupsOrder;
  std::string Hash;
};

// One machine in a dump file.
struct Exportable {
  DbgMsgStruct MsgStruct;
  std::vector<telemetry::dbg::DbgMsgTx> MsgTxs;  // oldest first
  std::vector<std::string> Markers;              // a set: sorted, no repeats
  std::string Version;                           // the writing program's; empty from a relay

  bool operator==(const Exportable&) const = default;

  LARIMO_RECORD(Exportable, "server.Exportable", LARIMO_FIELD(MsgStruct), LARIMO_FIELD(MsgTxs),
                LARIMO_FIELD(Markers), LARIMO_FIELD(Version))
};

using SchemaParsed = MsgSchemaParsed;

class Client : public Exportable {
 public:
  Client() = default;
  Client(const Client& other);
  Client& operator=(const Client& other);

  bool ReaderCollapsed = false;
  std::string Id;
  uint64_t MTimeSum = 0;
  std::string SelectedGroup;
  std::atomic<bool> Connected{false};
  std::string ConnId;
  std::string SchemaHash;
  std::vector<int> MsgTxsFiltered;
  std::vector<std::vector<machine::LogEntry>> LogMsgs;
  std::vector<int> Errors;  // descending
  std::vector<MsgTxParsed> MsgTxsParsed;
  SchemaParsed MsgSchemaParsed;

  // Rebuilds MsgSchemaParsed from MsgStruct.
  void ParseSchema();

  const telemetry::dbg::DbgMsgTx* Tx(int index) const;
  const MsgTxParsed* TxParsed(int index) const;
  // -1 when absent; hits are cached, misses are not.
  int TxIndex(std::string_view id) const;
  // The later transition that ran the queued one at `index`, or none.
  const telemetry::dbg::DbgMsgTx* TxExecutedBy(int index) const;
  // The position of the 1-based transition number in MsgTxsFiltered; 0 for
  // 0, -1 when filtered out.
  int FilterIndexByCursor1(int cursor) const;

  // Bisections; -1 with no transitions.
  int TxAtQueueTick(uint64_t queue_tick) const;
  int TxAtStateTick(std::string_view state, uint64_t tick) const;
  int TxAtHTime(std::chrono::system_clock::time_point time) const;
  int TxAtMachTime(uint64_t sum) const;
  bool HadErrSinceTx(int index, int distance) const;
  // The Time of the last transition; the zero time with none.
  std::chrono::system_clock::time_point LastActive() const;

  std::vector<int> StatesToIndexes(const S& states) const;
  S IndexesToStates(const std::vector<int>& indexes) const;
  std::vector<int> StatesStringToIndex(std::string_view states) const;

  void TxMark(const std::string& id, bool on);
  bool TxIsMarked(const std::string& id) const;
  // Needed whenever transitions are removed or reordered.
  void ClearCache();

 private:
  mutable std::mutex txCacheMx_;
  mutable std::optional<std::map<std::string, int, std::less<>>> txCache_;  // guarded by txCacheMx_
};

Client NewClient(std::string conn_id, DbgMsgStruct msg);

}  // namespace morvex::tools::debugger::server
