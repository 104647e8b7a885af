/*
 * Builds a relay's options from the environment and the command line. Options the parser can fill
 * go straight into the caller's CliArgs, while narrow integers, the graph id and the duration pass
 * through wider or textual members of CliFlags first. Environment lists are meant to be loaded
 * before the flags are bound, and Finish has to run after parsing, since until then those staged
 * values have not reached CliArgs. ResolveCLI reads the same fields, so it belongs after Finish.
 */
#include "morvex/tools/relay/types/flags.h"

#include <limits>

#include "base/cli/cli.h"
#include "base/format/format.h"
#include "base/timex/duration.h"

namespace morvex::tools::relay::types {

namespace flags_detail {

// Cuts the text at each comma and trims spaces and tabs around each piece, dropping pieces with
// nothing left. For example, "a, ,b c," gives "a" and "b c": inner spaces stay, and the trailing
// comma adds no empty item.
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    size_t start = item.find_first_not_of(" \t");
    if (start != std::string_view::npos) {
      size_t end = item.find_last_not_of(" \t");
      items.emplace_back(item.substr(start, end - start + 1));
    }
    // Without this exit the last item would loop forever: npos + 1 wraps to 0, so remove_prefix
    // would take nothing off the text.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

// Compares while the value is still 64 bits wide, because the cast would otherwise silently change
// it. With a 32-bit int, 3000000000 exceeds 2147483647 and becomes a usage error naming the flag.
base::Result<int> ToInt(int64_t value, std::string_view flag) {
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    return base::Errorf("%w: %s: %d is out of range", base::cli::ErrUsage, flag, value);
  }
  return static_cast<int>(value);
}

}  // namespace flags_detail

void CliArgsFromEnv(CliArgs& args, const std::function<std::string(std::string_view)>& getenv) {
  const std::pair<std::string_view, std::vector<std::string>*> lists[] = {
      {"SM_RELAY_ACL_API_KEY", &args.AllowedPubKeys},
      {"SM_RELAY_ACL_MACH_ID", &args.AllowedIds},
      {"SM_RELAY_ACL_WS_ORIGIN", &args.AllowedWebsocketOrigins}};
  for (const auto& [key, list] : lists) {
    std::string value = getenv(key);
    // An empty value leaves the list as the caller set it; a non-empty one replaces the list
    // instead of appending to it.
    if (!value.empty()) *list = flags_detail::SplitList(value);
  }
}

// Seeds the staging members from args, so a flag the user leaves out makes Finish write back the
// value args held here. Changes made to these five fields of args between construction and Finish
// are overwritten. The duration is held as text, in the form Finish parses again.
CliFlags::CliFlags(CliArgs& args)
    : args_(args),
      fwd_replay_max_(args.DbgFwdReplayMax),
      interval_tx_(args.DbgIntervalTx),
      hist_shards_(args.GraphHistShards),
      graph_id_(args.GraphId),
      interval_time_(base::FormatDuration(args.DbgIntervalTime)) {}

// Hands the command pointers into args_ and into this object, so both must stay alive and in place
// until parsing is done.
void CliFlags::Bind(base::cli::Command& c) {
  CliArgs& a = args_;
  c.Flag("debug", &a.Debug, "Enable debugging for morvex");
  c.Flag("dir", &a.Dir, "DIR", "Base directory for dbg dumps, REPL addr files, and history shards");
  c.Flag("http-addr", &a.HttpAddr, "ADDR",
         "Relay HTTP listen address for --rest, --wasm and --graph");
  c.Flag("name", &a.Name, "NAME", "Name of this relay").Short('n');
  c.Flag("rest", &a.Rest, "Expose state machines at /rest/ on --http-addr");
  c.Flag("version", &a.Version, "Print version and exit").Short('v');
  c.Flag("acl-api-key", &a.AllowedPubKeys, "KEY", "List of allowed API keys (repeatable)");
  c.Flag("acl-mach-id", &a.AllowedIds, "ID", "List of allowed machine IDs (repeatable)");
  c.Flag("acl-ws-origin", &a.AllowedWebsocketOrigins, "ORIGIN",
         "List of allowed WebSocket origins (repeatable)");
  c.Flag("mrpc-to-dbg", &a.MrpcToDbgEnable, "mRPC to sm-dbg telemetry proxy (remote schema sync)");
  c.Flag("mrpc-to-dbg-dbg-addr", &a.MrpcToDbgDbgAddr, "ADDR", "Address of the sm-dbg server");
  c.Flag("mrpc-to-dbg-rpc-addr", &a.MrpcToDbgRpcAddr, "ADDR",
         "Address of the mRPC server to connect to");
  c.Flag("dbg", &a.DbgEnable, "Rotate dbg protocol with fragmented dump files");
  c.Flag("dbg-fwd-addr", &a.DbgFwdAddrs, "ADDR",
         "Address of an RPC server to forward data to (repeatable)");
  c.Flag("dbg-fwd-replay-max", &fwd_replay_max_, "N",
         "Max number of recent tx msgs kept for replay to (re)connected fwd targets");
  c.Flag("dbg-interval-duration", &interval_time_, "DURATION",
         "Amount of human time to create a dump file");
  c.Flag("dbg-interval-tx", &interval_tx_, "N", "Amount of transitions to create a dump file");
  c.Flag("dbg-listen-addr", &a.DbgListenAddr, "ADDR",
         "Listen address for the rotated dbg RPC server");
  c.Flag("dbg-output", &a.DbgOutput, "NAME", "Output file base name");
  c.Flag("dbg-output-clients", &a.DbgOutputClients,
         "Write a plain text client list into clients.txt inside --dir");
  c.Flag("dbg-output-mach", &a.DbgOutputMach,
         "Export serialized machines as YAML into dir/machs/id.yml");
  c.Flag("graph", &a.GraphEnable, "Run a NetworkGraph over UDP");
  c.Flag("graph-addr", &a.GraphAddr, "ADDR", "Listen address for the NetworkGraph (UDP)");
  // Binding sets GraphDb alone and leaves GraphEnable as it is. The implied --graph comes from
  // ResolveCLI, which tests the three graph switches together; the same holds for --graph-hist.
  c.Flag("graph-db", &a.GraphDb,
         "Expose the GQL DB graph over the relay HTTP API at /graph/ (implies --graph)");
  c.Flag("graph-hist", &a.GraphHist,
         "Expose the SQL history graph over the relay HTTP API at /graph/ (implies --graph)");
  c.Flag("graph-hist-shards", &hist_shards_, "N", "Number of history SQLite shards");
  c.Flag("graph-id", &graph_id_, "ID", "NetworkGraph cipher send ID (0-255, unique per peer)");
  c.Flag("graph-key", &a.GraphKey, "KEY",
         "Pre-shared key for NetworkGraph UDP encryption (hex, 32 bytes)");
  c.Flag("graph-peer", &a.GraphPeers, "ADDR",
         "NetworkGraph peer addresses to emit to (repeatable)");
  c.Flag("grpc", &a.Grpc, "Expose state machines over the gRPC API");
  c.Flag("grpc-addr", &a.GrpcAddr, "ADDR", "Listen address for the gRPC API");
  c.Flag("wasm", &a.WasmEnable, "WebSockets to local TCP listeners for WASM (uses --http-addr)");
  c.Flag("wasm-static-dir", &a.WasmStaticDir, "DIR",
         "Directory with static files to serve (optional)");
  c.Flag("wasm-tun-host", &a.WasmTunnelHosts, "HOST",
         "Host (or pattern) besides loopback that tunnels may dial and listen on (repeatable)");
}

// Stops at the first bad value, with the fields before it already written: a graph id of 256 fails
// after the three integers have been stored in args_. After an error, args_ is therefore only
// partly updated.
base::Result<void> CliFlags::Finish() {
  args_.DbgFwdReplayMax = TRY(flags_detail::ToInt(fwd_replay_max_, "--dbg-fwd-replay-max"));
  args_.DbgIntervalTx = TRY(flags_detail::ToInt(interval_tx_, "--dbg-interval-tx"));
  args_.GraphHistShards = TRY(flags_detail::ToInt(hist_shards_, "--graph-hist-shards"));
  // The check must come before the narrowing to uint8_t, where 256 would wrap to 0 and pass for
  // another id. The staged value is unsigned, so an upper bound is enough.
  if (graph_id_ > 255) {
    return base::Errorf("%w: --graph-id: %d is out of range (0-255)", base::cli::ErrUsage,
                        graph_id_);
  }
  args_.GraphId = static_cast<uint8_t>(graph_id_);
  base::Result<std::chrono::nanoseconds> interval = base::ParseDuration(interval_time_);
  if (!interval.ok()) {
    return base::Errorf("%w: --dbg-interval-duration: %w", base::cli::ErrUsage, interval.error());
  }
  args_.DbgIntervalTime = *interval;
  return base::Ok();
}

}  // namespace morvex::tools::relay::types
