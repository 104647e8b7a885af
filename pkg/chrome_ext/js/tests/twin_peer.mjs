// The object stream twin's peer for the C++ tests (pkg/chrome_ext/tests):
//   roundtrip IN OUT KIND  decodes every value of IN as KIND and writes them
//                          again, with this side's encoder, to OUT
//   accepts IN KIND        reads every value of IN as KIND; prints "ok", or
//                          the error and exits 1
//   generate SEED N OUT    writes N seeded random "{twin.Value}" values
//   check SEED N IN        reads IN and compares it with the same N values
//   rawjson IN OUT         the items of IN as @msgpack/msgpack reads them,
//                          as JSON (integer map keys as texts, integers
//                          past 2^53 as {"$big": text}), for python3-msgpack
//   newer OUT              writes one "{twin.Newer}": "twin.Value" as a newer
//                          peer has it, with a field Extra more
// The records mirror the C++ test's.
import { readFileSync, writeFileSync } from "node:fs";
import { decodeMulti } from "@msgpack/msgpack";

import { AnyValue, ObjDecoder, ObjEncoder, ObjRegistry, concatBytes } from "../src/objstream.js";

const kInner = [["N", "int"], ["S", "string"]];
const kValue = [
  ["B", "bool"], ["I", "int"], ["U", "uint"], ["F", "float"], ["S", "string"], ["E", "error"],
  ["T", "time"], ["D", "duration"], ["Any", "any"], ["Ints", "[]int"], ["Map", "map[string]string"],
  ["Inners", "[]{twin.Inner}"], ["InnerMap", "map[string]{twin.Inner}"], ["Inner", "{twin.Inner}"],
  ["Nested", "[][]string"], ["Args", "map[string]any"],
];

function registry() {
  const r = new ObjRegistry();
  r.registerRecordType("twin.Inner", "twin.Inner", kInner);
  r.registerRecord("twin.Value", kValue);
  r.registerRecord("twin.Newer", [...kValue, ["Extra", "string"]]);
  r.registerType("twin.Anys", "[]any");
  return r;
}

// ---- seeded values ----

function rng(seed) {
  let state = BigInt.asUintN(64, BigInt(seed));
  // splitmix64
  return () => {
    state = BigInt.asUintN(64, state + 0x9e3779b97f4a7c15n);
    let z = state;
    z = BigInt.asUintN(64, (z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n);
    z = BigInt.asUintN(64, (z ^ (z >> 27n)) * 0x94d049bb133111ebn);
    return z ^ (z >> 31n);
  };
}

function norm(big) {
  const safe = BigInt(Number.MAX_SAFE_INTEGER);
  return big >= -safe && big <= safe ? Number(big) : big;
}

class Gen {
  constructor(seed) {
    this.next = rng(seed);
  }
  below(n) {
    return Number(this.next() % BigInt(n));
  }
  int64() {
    const pick = this.below(4);
    if (pick === 0) return norm(BigInt(this.below(200)) - 100n);
    return norm(BigInt.asIntN(64, this.next()));
  }
  uint64() {
    return this.below(3) === 0 ? this.below(300) : norm(this.next());
  }
  float() {
    const pick = this.below(4);
    if (pick === 0) return this.below(100) - 50;
    const bits = new BigUint64Array([this.next()]);
    const value = new Float64Array(bits.buffer)[0];
    return Number.isFinite(value) ? value : 0.5;
  }
  text() {
    const pools = [[0x20, 0x7e], [0xa0, 0x7ff], [0x800, 0xd7ff], [0xe000, 0xfffd], [0x10000, 0x10ffff]];
    let out = "";
    const length = this.below(12);
    for (let i = 0; i < length; i++) {
      const [lo, hi] = pools[this.below(pools.length)];
      out += String.fromCodePoint(lo + this.below(hi - lo + 1));
    }
    return out;
  }
  list(n, make) {
    const out = [];
    const length = this.below(n);
    for (let i = 0; i < length; i++) out.push(make());
    return out;
  }
  map(n, make) {
    const out = {};
    for (let i = this.below(n); i > 0; i--) out["k" + this.text()] = make();
    return out;
  }
  inner() {
    return { N: this.int64(), S: this.text() };
  }
  any() {
    switch (this.below(8)) {
      case 0: return null;
      case 1: return new AnyValue("string", this.text());
      case 2: return new AnyValue("int64", this.int64());
      case 3: return new AnyValue("bool", this.below(2) === 1);
      case 4: return new AnyValue("float64", this.float());
      case 5: return new AnyValue("twin.Inner", this.inner());
      case 6: return new AnyValue("[]string", this.list(4, () => this.text()));
      default: return new AnyValue("map[string]string", this.map(3, () => this.text()));
    }
  }
  value() {
    return {
      B: this.below(2) === 1,
      I: this.int64(),
      U: this.uint64(),
      F: this.float(),
      S: this.text(),
      E: this.below(2) === 1 ? "e" + this.text() : "",
      T: this.int64(),
      D: this.int64(),
      Any: this.any(),
      Ints: this.list(5, () => this.int64()),
      Map: this.map(4, () => this.text()),
      Inners: this.list(3, () => this.inner()),
      InnerMap: this.map(3, () => this.inner()),
      Inner: this.below(2) === 1 ? this.inner() : null,
      Nested: this.list(3, () => this.list(3, () => this.text())),
      Args: this.map(3, () => this.any()),
    };
  }
}

function equal(a, b) {
  if (a instanceof AnyValue || b instanceof AnyValue) {
    return a instanceof AnyValue && b instanceof AnyValue && a.type === b.type &&
           equal(a.value, b.value);
  }
  if (typeof a === "number" && typeof b === "number") return a === b;
  if (typeof a !== typeof b) return false;
  if (a === null || b === null) return a === b;
  if (Array.isArray(a)) {
    return Array.isArray(b) && a.length === b.length && a.every((x, i) => equal(x, b[i]));
  }
  if (typeof a === "object") {
    const ka = Object.keys(a).sort();
    const kb = Object.keys(b).sort();
    return equal(ka, kb) && ka.every((k) => equal(a[k], b[k]));
  }
  return a === b;
}

function show(value) {
  return JSON.stringify(value, (k, v) => (typeof v === "bigint" ? v.toString() + "n" : v));
}

function readAll(path, kind) {
  const decoder = new ObjDecoder(registry());
  const raws = decoder.feed(new Uint8Array(readFileSync(path)));
  if (decoder.buffer.length !== 0) throw new Error(`${decoder.buffer.length} bytes after the last item`);
  return raws.map((raw) => decoder.read(raw, kind));
}

function writeAll(path, values, kind) {
  const encoder = new ObjEncoder(registry());
  writeFileSync(path, concatBytes(values.map((v) => encoder.encode(v, kind))));
}

const [mode, ...args] = process.argv.slice(2);
try {
  switch (mode) {
    case "roundtrip": {
      const [input, output, kind] = args;
      writeAll(output, readAll(input, kind), kind);
      break;
    }
    case "accepts": {
      const [input, kind] = args;
      readAll(input, kind);
      console.log("ok");
      break;
    }
    case "generate": {
      const [seed, count, output] = args;
      const gen = new Gen(seed);
      const values = [];
      for (let i = 0; i < Number(count); i++) values.push(gen.value());
      writeAll(output, values, "{twin.Value}");
      break;
    }
    case "check": {
      const [seed, count, input] = args;
      const gen = new Gen(seed);
      const got = readAll(input, "{twin.Value}");
      if (got.length !== Number(count)) throw new Error(`${got.length} values, want ${count}`);
      for (let i = 0; i < got.length; i++) {
        const want = gen.value();
        if (!equal(got[i], want)) {
          throw new Error(`value ${i} of seed ${seed} differs:\n got ${show(got[i])}\nwant ${show(want)}`);
        }
      }
      console.log("ok");
      break;
    }
    case "newer": {
      const [output] = args;
      const value = new Gen(7).value();
      value.Extra = "from a newer peer";
      writeAll(output, [value], "{twin.Newer}");
      break;
    }
    case "rawjson": {
      const [input, output] = args;
      const items = [...decodeMulti(readFileSync(input), { useBigInt64: true })];
      const safe = BigInt(Number.MAX_SAFE_INTEGER);
      writeFileSync(output, JSON.stringify(items, (k, v) => {
        if (typeof v !== "bigint") return v;
        return v >= -safe && v <= safe ? Number(v) : { $big: v.toString() };
      }));
      break;
    }
    default:
      throw new Error(`unknown mode ${mode}`);
  }
} catch (err) {
  console.log(err.message);
  process.exit(1);
}
