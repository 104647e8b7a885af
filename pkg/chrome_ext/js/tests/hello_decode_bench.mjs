// Times, in one process, the object stream's twin and @msgpack/msgpack
// decoding the same bytes (bench/chrome_ext_bench.cpp):
//   hello_decode_bench.mjs IN ROUNDS BATCH
// IN holds one hello answer as the host writes it (its descriptions, then
// the value). Each round decodes it BATCH times with the twin (a fresh
// stream, read as "{rpc.MsgSrvHello}") and BATCH times as plain
// MessagePack, alternating, and prints "<twin ns> <msgpack ns>".
import { readFileSync } from "node:fs";
import { decodeMulti } from "@msgpack/msgpack";

import { ObjDecoder } from "../src/objstream.js";
import { newProtocolRegistry } from "../src/protocol.js";

const [input, roundsText, batchText] = process.argv.slice(2);
const bytes = new Uint8Array(readFileSync(input));
const rounds = Number(roundsText);
const batch = Number(batchText);
const registry = newProtocolRegistry();

let sink = 0;
function twin() {
  const decoder = new ObjDecoder(registry);
  for (const raw of decoder.feed(bytes)) {
    const hello = decoder.read(raw, "{rpc.MsgSrvHello}");
    sink += hello.StatesCount;
  }
}
function plain() {
  for (const item of decodeMulti(bytes)) sink += item.length;
}
function timed(fn) {
  const start = process.hrtime.bigint();
  for (let i = 0; i < batch; ++i) fn();
  return process.hrtime.bigint() - start;
}

// Both warmed up (compiled) before anything is timed.
timed(twin);
timed(plain);
const lines = [];
for (let round = 0; round < rounds; ++round) {
  const a = timed(twin);
  const b = timed(plain);
  lines.push(`${a} ${b}`);
}
process.stdout.write(lines.join("\n") + "\n");
if (sink === 0) process.exit(1);
