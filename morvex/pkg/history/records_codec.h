#pragma once
// The history records as MessagePack maps under their short keys (records.h
// names each key beside its field): how histories and their shards travel
// between processes and files.
//
//   std::string bytes = EncodeTimeRecord(record);
//   TimeRecord back = TRY(DecodeTimeRecord(bytes));
//
// Times are Unix nanoseconds (signed), mutation types their number, a
// schema a map from state name to the state's JSON keys ("auto", "multi",
// "require", "add", "remove", "after", "tags"). A MemoryRecord is the map
// {"Time": time record, "Transition": transition record or nil}. Readers
// skip unknown keys, leave missing ones at zero, and refuse anything past
// the limits below or after the one map.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "morvex/pkg/history/records.h"

namespace morvex::history {

// Wrapped by every decoding error.
inline const base::Error& ErrRecordCodec = base::Error::Sentinel("history record");

// One encoded record; a record of a machine with 65536 states and long
// names stays far below it.
inline constexpr size_t kMaxRecordBytes = 4u << 20;
// Entries of one list or map inside a record (states, ticks, arguments).
inline constexpr size_t kMaxRecordListItems = 1u << 16;

std::string EncodeMachineRecord(const MachineRecord& record);
std::string EncodeTimeRecord(const TimeRecord& record);
std::string EncodeTransitionRecord(const TransitionRecord& record);
std::string EncodeMemoryRecord(const MemoryRecord& record);

base::Result<MachineRecord> DecodeMachineRecord(std::string_view bytes);
base::Result<TimeRecord> DecodeTimeRecord(std::string_view bytes);
base::Result<TransitionRecord> DecodeTransitionRecord(std::string_view bytes);
base::Result<MemoryRecord> DecodeMemoryRecord(std::string_view bytes);

}  // namespace morvex::history
