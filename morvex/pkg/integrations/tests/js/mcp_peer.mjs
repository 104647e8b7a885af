// Connects to the MCP server at argv[2] with the reference client and prints
// one line per step, for the C++ test to compare.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const url = new URL(process.argv[2]);
const client = new Client({ name: "peer", version: "0.0.1" });
await client.connect(new StreamableHTTPClientTransport(url));
const out = [];
out.push("server " + JSON.stringify(client.getServerVersion()));
const tools = await client.listTools();
for (const t of tools.tools) {
  const props = t.inputSchema.properties ?? {};
  const params = Object.keys(props).map((k) =>
      k + (props[k].enum ? "=" + props[k].enum.join("|") : "") +
      ((t.inputSchema.required ?? []).includes(k) ? "!" : ""));
  out.push("tool " + t.name + " (" + params.join(" ") + ")");
}
const call = async (name, args) => {
  const r = await client.callTool({ name, arguments: args });
  out.push("call " + name + " " + JSON.stringify(args) + " -> " + (r.isError ? "error " : "") +
           r.content.map((c) => c.text).join(""));
};
await call("Add", { state: "Start" });
await call("Add", { state: "Hidden" });
await call("Remove", { state: "Start" });
await client.ping();
out.push("ping ok");
await client.close();

const evil = new Client({ name: "evil", version: "0.0.1" });
try {
  await evil.connect(new StreamableHTTPClientTransport(url, {
    requestInit: { headers: { Origin: "http://evil.example" } },
  }));
  out.push("foreign origin accepted");
} catch (e) {
  out.push("foreign origin refused" + (e.code === 403 ? " 403" : ": " + e));
}
console.log(out.join("\n"));
process.exit(0);
