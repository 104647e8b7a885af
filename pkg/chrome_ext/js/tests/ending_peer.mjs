// The worker's server, over the tab service, with this side's RPC endpoint
// as its client, for the C++ tests (pkg/chrome_ext/tests):
//   ENDING   after the handshake, adds TabsList, whose list never comes (the
//            writes stay held), then ends the connection as ENDING says:
//            "bye" (the client's Close) or "refused hello" (a Hello the
//            server refuses, which ends the connection after its answer)
// Prints, as JSON, what the client got back, in order, and whether the
// connection ended.
import * as p from "../src/protocol.js";
import { RpcEndpoint } from "../src/rpc.js";
import { MrpcServer } from "../src/server.js";
import { S, kNames } from "../src/service_schema.js";
import { TabService } from "../src/tab_service.js";

const [ending] = process.argv.slice(2);
const chrome = { tabs: { query: () => new Promise(() => {}) }, windows: {} };
const service = new TabService(chrome);
let server = null;
const client = new RpcEndpoint((bytes) => server.feed(bytes), p.newProtocolRegistry());
let ended = false;
server = new MrpcServer(service.mach, (bytes) => client.feed(bytes), () => {
  ended = true;
});
service.attach(server);
await client.call(p.kServerHello, { Id: "host", SyncSchema: true }, "{rpc.MsgCliHello}",
                  "{rpc.MsgSrvHello}");
await client.call(p.kServerHandshake, {}, "{rpc.MsgEmpty}", "{rpc.MsgEmpty}");

const got = [];
const answer = (name) => [() => got.push(`${name} answered`),
                          (err) => got.push(`${name} failed: ${err.message}`)];
client.call(p.kServerAdd, { States: [kNames.indexOf(S.TabsList)], Args: {} },
            "{rpc.MsgCliMutation}", "{rpc.MsgSrvMutation}").then(...answer("add"));
if (ending === "bye") {
  client.notify(p.kServerBye, {}, "{rpc.MsgEmpty}");
} else if (ending === "refused hello") {
  client.call(p.kServerHello, { Id: "" }, "{rpc.MsgCliHello}", "{rpc.MsgSrvHello}")
    .then(...answer("hello"));
} else {
  console.error(`unknown ending ${ending}`);
  process.exit(2);
}
// Past the server's wait before it closes and the limit of its holds.
await new Promise((resolve) => setTimeout(resolve, 300));
console.log(JSON.stringify({ ended, got }));
process.exit(0);
