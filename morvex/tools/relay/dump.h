#pragma once
// Dump files of the relay's rotating telemetry receiver: one Brotli stream
// (quality 6) holding one object-stream value, the list of `Exportable`
// records (one per machine: its schema and the transitions since the
// previous dump).
//
//   std::string path = TRY(WriteDump(dir, "sm-dbg-dump", now, records));
//   std::vector<Exportable> back = TRY(ReadDump(path));
//
// A reader that need not keep every transition visits them instead, one
// record reused for all, none made per transition:
//
//   TRY(VisitDumpFile(path, {.transition = [&](const DbgMsgStruct& schema,
//                                              const DbgMsgTx& tx) { ...; return base::Ok(); }}));
//
// A dump is written under a temporary name and renamed when complete, so a
// crash never leaves a broken dump; it never replaces another file (a
// second dump within one second gets "-1", "-2", ... before the
// extension). Dumps are 0600.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "morvex/tools/debugger/server/client.h"

namespace morvex::tools::relay {

using debugger::server::Exportable;

// The dump extension: the object stream's short name, then Brotli's.
inline constexpr std::string_view kDumpExt = ".obj.br";
inline constexpr int kDumpQuality = 6;
// Limits of ReadDump, against hostile or broken files: compressed and
// decompressed bytes, records and transitions.
inline constexpr size_t kMaxDumpCompressedBytes = 512u << 20;
inline constexpr size_t kMaxDumpBytes = 2048u << 20;
inline constexpr size_t kMaxDumpRecords = 100000;
inline constexpr size_t kMaxDumpTransitions = 10000000;
// The encoder hands the compressor pieces of this size: small enough that
// they are still in the core's cache when Brotli reads them (16 KiB measured
// best against 4 KiB, 64 KiB and more).
inline constexpr size_t kDumpPieceBytes = 16u << 10;
// Names tried for one second before giving up.
inline constexpr int kMaxDumpNameSuffix = 1000;

inline const base::Error& ErrDump = base::Error::Sentinel("dump error");

// "<base>-2026-12-15T23-59-01" in local time, without the extension.
std::string DumpStem(std::string_view base, std::chrono::system_clock::time_point time);

// Writes the records into a new dump in `dir` and returns its path.
base::Result<std::string> WriteDump(const std::string& dir, std::string_view base,
                                    std::chrono::system_clock::time_point time,
                                    const std::vector<std::shared_ptr<const Exportable>>& records);

// The bytes of a dump: Brotli of the encoded list (benchmarks, tests).
base::Result<std::string> EncodeDump(const std::vector<std::shared_ptr<const Exportable>>& records);
base::Result<std::vector<Exportable>> DecodeDump(std::string_view compressed);

base::Result<std::vector<Exportable>> ReadDump(const std::string& path);

// What a dump holds of one machine besides its transitions.
struct DumpMachine {
  const telemetry::dbg::DbgMsgStruct& MsgStruct;
  const std::vector<std::string>& Markers;
  const std::string& Version;
};

// Handed a dump's contents machine by machine: `transition` gets each
// transition in turn with its machine's schema, in one record reused for
// all (copy what is kept), then `machine` gets the machine once its markers
// and version are read. Either may be empty; an error from either ends the
// reading with it. A writer that sends a machine's transitions before its
// schema (ours never does) has them handed out with an empty schema.
struct DumpVisitor {
  std::function<base::Result<void>(const telemetry::dbg::DbgMsgStruct& schema,
                                   const telemetry::dbg::DbgMsgTx& tx)>
      transition;
  std::function<base::Result<void>(const DumpMachine& machine)> machine;
};

// Reads a dump as ReadDump does, with the same limits, handing its contents
// to `visitor` instead of keeping them.
base::Result<void> VisitDump(std::string_view compressed, const DumpVisitor& visitor);
base::Result<void> VisitDumpFile(const std::string& path, const DumpVisitor& visitor);

}  // namespace morvex::tools::relay
