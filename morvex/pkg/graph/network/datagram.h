#pragma once
// The datagrams of the network graph, one message each, as a MessagePack
// map with string keys or, in JSON mode, a JSON object:
//
//   graph update (MsgGraphUpdate)  MessagePack: "Indexes", "Ticks", "QueueTick",
//       "MachTick", "Checksum" (nil when the update has no clock part), "i",
//       "MTimeSum", "s", "tt", "p", "t" (nil when absent); a nested "u" is read
//       too. JSON: "u" {Indexes, Ticks, QueueTick, MachTick, Checksum} (left
//       out when absent), "i", "m", "s", "tt", "p" (left out when empty),
//       "t" (null when absent).
//   resend request                 "m": the machine id, both encodings.
//   full state (Serialized)        MessagePack "ID", "StateNames", "Time",
//       "QueueTick", "MachineTick", "Tags"; JSON "id", "state_names", "time",
//       "queue_tick", "machine_tick", "tags".
//
//   std::string bytes = EncodeUpdate(update, Encoding::kMsgpack);
//   types::MsgGraphUpdate back = TRY(DecodeUpdate(bytes, Encoding::kMsgpack));
//
// Decoders take bytes from the network: every count is checked against the
// named limits before anything is made, and unknown keys are skipped.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "morvex/pkg/graph/types/types.h"
#include "morvex/pkg/machine/mutation.h"

namespace morvex::graph::network {

inline const base::Error& ErrDatagram = base::Error::Sentinel("graph datagram");

enum class Encoding { kMsgpack, kJson };

// A datagram never holds more than one UDP payload.
inline constexpr size_t kMaxDatagramBytes = 65507;
// Entries of one list in a datagram (indexes, ticks, state names, tags):
// indexes are 16-bit, so no machine has more states.
inline constexpr size_t kMaxDatagramEntries = 65536;
// Nesting of a JSON datagram.
inline constexpr int kMaxJsonDepth = 8;

std::string EncodeUpdate(const types::MsgGraphUpdate& update, Encoding encoding);
base::Result<types::MsgGraphUpdate> DecodeUpdate(std::string_view bytes, Encoding encoding);

std::string EncodeResendRequest(std::string_view mach_id, Encoding encoding);
base::Result<std::string> DecodeResendRequest(std::string_view bytes, Encoding encoding);

std::string EncodeFullState(const machine::Serialized& state, Encoding encoding);
base::Result<machine::Serialized> DecodeFullState(std::string_view bytes, Encoding encoding);

}  // namespace morvex::graph::network
