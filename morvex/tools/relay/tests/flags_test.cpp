#include "morvex/tools/relay/types/flags.h"

#include <gtest/gtest.h>

#include <map>

#include "base/cli/cli.h"

namespace morvex::tools::relay::types {
namespace flags_test {

using namespace std::chrono_literals;

// Parses `line` after the environment `env`, as the relay's command would.
base::Result<CliArgs> Parse(std::vector<std::string> line,
                            std::map<std::string, std::string> env = {}) {
  CliArgs args;
  CliArgsFromEnv(args, [&](std::string_view key) {
    auto found = env.find(std::string(key));
    return found == env.end() ? std::string() : found->second;
  });
  CliFlags flags(args);
  base::cli::Command root("sm-relay", "Relay of state machines");
  flags.Bind(root);
  root.Run([](const base::cli::Invocation&) { return base::Ok(); });
  TRY(base::cli::Execute(root, line));
  TRY(flags.Finish());
  return args;
}

TEST(RelayFlags, EveryFlagReachesItsField) {
  CliArgs defaults = MUST(Parse({}));
  EXPECT_EQ(defaults.Dir, "sm-relay");
  EXPECT_EQ(defaults.DbgIntervalTime, 24h);
  EXPECT_EQ(defaults.DbgFwdReplayMax, 100);
  EXPECT_TRUE(defaults.DbgOutputMach);
  EXPECT_FALSE(defaults.AnyEnabled());

  CliArgs args = MUST(Parse({"--debug",
                             "--dir",
                             "d",
                             "-n",
                             "web",
                             "--rest",
                             "-v",
                             "--acl-api-key",
                             "k1",
                             "--acl-api-key=k2",
                             "--acl-mach-id",
                             "repl-a",
                             "--acl-ws-origin",
                             "*.example",
                             "--dbg",
                             "--dbg-fwd-addr",
                             "f:1",
                             "--dbg-fwd-replay-max",
                             "1000",
                             "--dbg-interval-duration",
                             "1h30m",
                             "--dbg-interval-tx",
                             "5",
                             "--dbg-listen-addr",
                             ":9",
                             "--dbg-output",
                             "",
                             "--dbg-output-clients",
                             "--dbg-output-mach=false",
                             "--graph-hist",
                             "--graph-hist-shards",
                             "3",
                             "--graph-id",
                             "255",
                             "--graph-key",
                             "ab",
                             "--graph-peer",
                             "p:1",
                             "--grpc",
                             "--grpc-addr",
                             "g:1",
                             "--wasm",
                             "--wasm-static-dir",
                             "s",
                             "--wasm-tun-host",
                             "10.0.0.*",
                             "--mrpc-to-dbg",
                             "--mrpc-to-dbg-rpc-addr",
                             "r:1",
                             "--mrpc-to-dbg-dbg-addr",
                             "b:1",
                             "--http-addr",
                             "h:1"}));
  EXPECT_TRUE(args.Debug && args.Rest && args.Version && args.DbgEnable && args.GraphHist &&
              args.Grpc && args.WasmEnable && args.MrpcToDbgEnable && args.DbgOutputClients);
  EXPECT_FALSE(args.DbgOutputMach);
  EXPECT_EQ(args.Name, "web");
  EXPECT_EQ(args.AllowedPubKeys, (std::vector<std::string>{"k1", "k2"}));
  EXPECT_EQ(args.AllowedIds, (std::vector<std::string>{"repl-a"}));
  EXPECT_EQ(args.DbgIntervalTime, 90min);
  EXPECT_EQ(args.DbgFwdReplayMax, 1000);
  EXPECT_EQ(args.DbgIntervalTx, 5);
  EXPECT_EQ(args.GraphHistShards, 3);
  EXPECT_EQ(args.GraphId, 255);
  args.ResolveCLI();
  ASSERT_TRUE(args.RotateDbg && args.Wasm && args.Graph && args.MrpcToDbg);
  EXPECT_EQ(args.RotateDbg->Dir, "d/dbg");
  EXPECT_EQ(args.RotateDbg->Filename, "");
  EXPECT_EQ(args.RotateDbg->FwdAddrs, (std::vector<std::string>{"f:1"}));
  EXPECT_EQ(args.Wasm->ListenAddr, "h:1");
  EXPECT_EQ(args.Wasm->ReplAddrDir, "d/repl");
  EXPECT_EQ(args.Wasm->TunnelHosts, (std::vector<std::string>{"10.0.0.*"}));
  EXPECT_EQ(args.Graph->HistDir, "d/history");
  EXPECT_EQ(args.MrpcToDbg->RpcAddr, "r:1");
}

TEST(RelayFlags, AclListsComeFromTheEnvironmentToo) {
  CliArgs args =
      MUST(Parse({"--acl-api-key", "flag-key"}, {{"SM_RELAY_ACL_API_KEY", "a, b,,"},
                                                 {"SM_RELAY_ACL_MACH_ID", "m1"},
                                                 {"SM_RELAY_ACL_WS_ORIGIN", "https://x.example"}}));
  EXPECT_EQ(args.AllowedPubKeys, (std::vector<std::string>{"a", "b", "flag-key"}));
  EXPECT_EQ(args.AllowedIds, (std::vector<std::string>{"m1"}));
  EXPECT_EQ(args.AllowedWebsocketOrigins, (std::vector<std::string>{"https://x.example"}));
}

TEST(RelayFlags, BadValuesAreUsageErrors) {
  struct Case {
    std::vector<std::string> line;
    std::string_view says;
  };
  for (const Case& c : std::vector<Case>{
           {{"--graph-id", "256"}, "--graph-id: 256 is out of range"},
           {{"--dbg-interval-duration", "soon"}, "--dbg-interval-duration"},
           {{"--dbg-interval-tx", "99999999999"}, "--dbg-interval-tx: 99999999999 is out of range"},
           {{"--nope"}, "unknown flag: --nope"},
       }) {
    SCOPED_TRACE(c.line[0]);
    base::Result<CliArgs> parsed = Parse(c.line);
    ASSERT_FALSE(parsed.ok());
    EXPECT_TRUE(base::Is(parsed.error(), base::cli::ErrUsage));
    EXPECT_NE(parsed.error().Message().find(c.says), std::string::npos) << parsed.error().Message();
  }
  // The help names every flag with the table's texts.
  base::Result<CliArgs> help = Parse({"--help"});
  ASSERT_TRUE(base::Is(help.error(), base::cli::ErrHelpRequested));
  for (std::string_view text :
       {"Rotate dbg protocol with fragmented dump files", "List of allowed API keys (repeatable)",
        "-n, --name", "Max number of recent tx msgs kept for replay"}) {
    EXPECT_NE(help.error().Message().find(text), std::string::npos) << text;
  }
}

}  // namespace flags_test
}  // namespace morvex::tools::relay::types
