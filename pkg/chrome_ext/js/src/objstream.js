// The object stream's JavaScript twin: the same self-describing stream as
// base/objstream (its header, objstream.h, documents the format), on
// @msgpack/msgpack for the MessagePack items.
//
//   const registry = new ObjRegistry();
//   registry.registerRecord("geo.Point", [["x", "int"], ["label", "string"]]);
//   const encoder = new ObjEncoder(registry);
//   const bytes = encoder.encode({ x: 1, label: "" }, "{geo.Point}");
//   const decoder = new ObjDecoder(registry);
//   for (const raw of decoder.feed(bytes)) decoder.read(raw, "{geo.Point}");  // {x: 1, label: ""}
//
// Values in JavaScript: bool as boolean; "int", "uint", "time" and
// "duration" as numbers, or BigInt outside the safe integer range; "float"
// as number; "string" and "error" as strings (UTF-8 on the wire: bytes that
// are not UTF-8 read as U+FFFD); lists as arrays; "map[string]K" as plain
// objects; records as plain objects keyed by field name, an absent record
// as null (the stream cannot tell an absent record from one whose fields
// are all zero, so a C++ record of zeros reads as null, and a present one
// is written whole); "any" as null or an AnyValue of a registered type name.
// Decoding fills every field of the local record type (or, without one, of
// the stream's description) that the stream left out with its zero value.
//
// Limits, as the C++ side's: kObjMaxMessageBytes per item, kObjMaxDepth
// nesting, kObjMaxTypes descriptions per direction, kObjMaxFields fields per
// description, kObjMaxNameBytes per name, kObjMaxDescriptionBytes of
// descriptions per direction. Lengths are checked against the item's bytes
// before the item is decoded (item_scan.js). The C++ side also counts the
// memory a value decodes to; here the item's byte limit bounds it.
//
// Where the library's map reading cannot tell what C++ refuses, the twin is
// lenient: a record whose type id is not its first key, a string map with
// integer keys, an "int" written as an integral float. Map keys "__proto__"
// are refused by the library.
import { Decoder, Encoder } from "@msgpack/msgpack";

import { itemEnd } from "./item_scan.js";
import { ObjStreamError } from "./objstream_error.js";

export { ObjStreamError };

export const kObjMaxMessageBytes = 16 * 1024 * 1024;
export const kObjMaxDepth = 64;
export const kObjMaxTypes = 1024;
export const kObjMaxFields = 1024;
export const kObjMaxNameBytes = 512;
export const kObjMaxDescriptionBytes = 4 * 1024 * 1024;

// A value of any registered type.
export class AnyValue {
  constructor(type, value) {
    this.type = type;
    this.value = value;
  }
}

// Type names for "any" values (name to kind) and local record types (record
// name to its fields, [[wire name, kind], ...]).
export class ObjRegistry {
  constructor() {
    this.types = new Map([
      ["string", "string"],
      ["bool", "bool"],
      ["int", "int"],
      ["int64", "int"],
      ["uint64", "uint"],
      ["float64", "float"],
      ["[]string", "[]string"],
      ["map[string]string", "map[string]string"],
    ]);
    this.records = new Map();
  }
  registerType(name, kind) {
    this.types.set(name, kind);
  }
  registerRecord(name, fields) {
    this.records.set(name, fields);
  }
  // Registers a record and the "any" type name it travels under.
  registerRecordType(typeName, recordName, fields) {
    this.registerRecord(recordName, fields);
    this.registerType(typeName, "{" + recordName + "}");
  }
}

// ---- kinds ----

const kindCache = new Map();
// Kinds by number, so that reading switches on small integers.
const kBool = 1;
const kInt = 2;
const kUint = 3;
const kFloat = 4;
const kText = 5;
const kAny = 6;
const kList = 7;
const kMap = 8;
const kRecord = 9;
const kindCodes = {
  bool: kBool,
  int: kInt,
  time: kInt,
  duration: kInt,
  uint: kUint,
  float: kFloat,
  string: kText,
  error: kText,
  any: kAny,
  list: kList,
  map: kMap,
  record: kRecord,
};

// A kind text as a tree: {t, elem, name}.
export function parseKind(text) {
  let kind = kindCache.get(text);
  if (kind !== undefined) return kind;
  if (text.startsWith("[]")) {
    kind = { t: "list", elem: parseKind(text.slice(2)) };
  } else if (text.startsWith("map[string]")) {
    kind = { t: "map", elem: parseKind(text.slice(11)) };
  } else if (text.length > 2 && text[0] === "{" && text[text.length - 1] === "}") {
    kind = { t: "record", name: text.slice(1, -1) };
  } else if (
    ["bool", "int", "uint", "float", "string", "error", "time", "duration", "any"].includes(text)
  ) {
    kind = { t: text };
  } else {
    kind = { t: "unknown", text };
  }
  kind.text = text;
  kind.code = kindCodes[kind.t] ?? 0;
  if (kindCache.size < 4096) kindCache.set(text, kind);
  return kind;
}

// Whether a stream's kind `have` can be read into a local field of kind
// `want`: equal, "int" and "uint" into each other, any two records, and
// lists and maps of compatible elements.
function kindsCompatible(have, want) {
  if ((have.t === "list" || have.t === "map" || want.t === "list" || want.t === "map") &&
      have.t !== want.t) {
    return false;
  }
  if (have.t === "list" || have.t === "map") return kindsCompatible(have.elem, want.elem);
  if (have.text === want.text) return true;
  const numeric = (k) => k.t === "int" || k.t === "uint";
  if (numeric(have) && numeric(want)) return true;
  return have.t === "record" && want.t === "record";
}

function zeroOf(kind) {
  switch (kind.t) {
    case "bool":
      return false;
    case "int":
    case "uint":
    case "float":
    case "time":
    case "duration":
      return 0;
    case "string":
    case "error":
      return "";
    case "list":
      return [];
    case "map":
      return {};
    default:
      return null;  // records, any
  }
}

function utf8Length(text) {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  return bytes;
}

const kInt64Min = -(2n ** 63n);
const kInt64Max = 2n ** 63n - 1n;
const kUint64Max = 2n ** 64n - 1n;
const kSafeBig = BigInt(Number.MAX_SAFE_INTEGER);

// ---- encoding ----

// A record value as it goes to the library: a map with integer keys, which
// plain objects cannot be (their keys are written as texts).
class RecordMap {
  constructor() {
    this.keys = [];
    this.values = [];
  }
}

// The library's encoder, taught to write a RecordMap with its own writers.
class TwinEncoder extends Encoder {
  encodeMap(object, depth) {
    if (!(object instanceof RecordMap)) return super.encodeMap(object, depth);
    const size = object.keys.length;
    if (size < 16) {
      this.writeU8(0x80 + size);
    } else if (size < 0x10000) {
      this.writeU8(0xde);
      this.writeU16(size);
    } else {
      this.writeU8(0xdf);
      this.writeU32(size);
    }
    for (let i = 0; i < size; i++) {
      this.doEncode(object.keys[i], depth + 1);
      this.doEncode(object.values[i], depth + 1);
    }
  }
}

function isZero(value, kind) {
  switch (kind.t) {
    case "bool":
      return !value;
    case "int":
    case "uint":
    case "float":
    case "time":
    case "duration":
      return value === undefined || value === null || value == 0;  // 0, -0 and 0n
    case "string":
    case "error":
      return value === undefined || value === null || value === "" ||
             (value instanceof Error && value.message === "");
    case "any":
      return value === undefined || value === null;
    case "list":
      return value === undefined || value === null || value.length === 0;
    case "map":
      return value === undefined || value === null || Object.keys(value).length === 0;
    case "record":
      // Absent (null) is the zero record: a present one is written even
      // when its fields are all zero, as the C++ side writes a set optional.
      return value === undefined || value === null;
    default:
      return false;
  }
}

function integerOut(value, kind) {
  let big;
  if (typeof value === "bigint") {
    big = value;
  } else if (typeof value === "number" && Number.isInteger(value)) {
    // Safe integers of 32 bits and more go as BigInt: the library writes
    // large numbers as floats when BigInt is on.
    if (Math.abs(value) < 2 ** 31) return value;
    big = BigInt(value);
  } else {
    throw new ObjStreamError(`want an integer for ${kind.text}, got ${String(value)}`);
  }
  if (kind.t === "uint" ? big < 0n || big > kUint64Max : big < kInt64Min || big > kInt64Max) {
    throw new ObjStreamError(`${big} out of range`);
  }
  return big >= -(2n ** 31n) && big < 2n ** 31n ? Number(big) : big;
}

// Writes values to one stream direction. Not for concurrent use.
export class ObjEncoder {
  constructor(registry) {
    this.registry = registry;
    this.ids = new Map();  // record name to type id
    this.order = [];       // names by id - 1
    this.msgpack = new TwinEncoder({ useBigInt64: true });
    this.pending = null;  // descriptions of the current encode
  }

  // The descriptions of record types not sent before, then the value item.
  // A value that cannot be written throws and leaves the encoder as it was.
  encode(value, kindText) {
    const typesBefore = this.order.length;
    this.pending = [];
    try {
      const tree = this.write(value, parseKind(kindText));
      const parts = this.pending.map((d) => this.msgpack.encode(d));
      parts.push(this.msgpack.encode([1, tree]));
      return concatBytes(parts);
    } catch (err) {
      while (this.order.length > typesBefore) this.ids.delete(this.order.pop());
      throw err;
    } finally {
      this.pending = null;
    }
  }

  typeId(name, fields) {
    let id = this.ids.get(name);
    if (id !== undefined) return id;
    id = this.order.length + 1;
    this.ids.set(name, id);
    this.order.push(name);
    const flat = [];
    for (const [field, kind] of fields) flat.push(field, kind);
    this.pending.push([0, id, name, flat]);
    return id;
  }

  write(value, kind) {
    switch (kind.t) {
      case "bool":
        if (typeof value !== "boolean") throw new ObjStreamError(`want a bool, got ${typeof value}`);
        return value;
      case "int":
      case "uint":
      case "time":
      case "duration":
        return integerOut(value ?? 0, kind);
      case "float":
        return typeof value === "bigint" ? Number(value) : Number(value ?? 0);
      case "string":
        return value === undefined || value === null ? "" : String(value);
      case "error":
        if (value instanceof Error) return value.message;
        return value === undefined || value === null ? "" : String(value);
      case "any": {
        if (value === undefined || value === null) return null;
        if (!(value instanceof AnyValue)) throw new ObjStreamError("an any value is not an AnyValue");
        const inner = this.registry.types.get(value.type);
        if (inner === undefined) throw new ObjStreamError(`type ${value.type} is not registered`);
        return [value.type, this.write(value.value, parseKind(inner))];
      }
      case "list":
        return (value ?? []).map((item) => this.write(item, kind.elem));
      case "map": {
        const out = {};
        for (const key of Object.keys(value ?? {})) out[key] = this.write(value[key], kind.elem);
        return out;
      }
      case "record":
        return this.writeRecord(value ?? {}, kind.name);
      default:
        throw new ObjStreamError(`kind ${kind.text} cannot be written`);
    }
  }

  writeRecord(value, name) {
    const fields = this.registry.records.get(name);
    if (!fields) throw new ObjStreamError(`record ${name} is not registered`);
    const out = new RecordMap();
    out.keys.push(0);
    out.values.push(this.typeId(name, fields));
    for (let i = 0; i < fields.length; i++) {
      const kind = parseKind(fields[i][1]);
      const field = value[fields[i][0]];
      if (isZero(field, kind)) continue;
      out.keys.push(i + 1);
      out.values.push(this.write(field, kind));
    }
    return out;
  }
}

export function concatBytes(parts) {
  if (parts.length === 1) return parts[0];
  let size = 0;
  for (const part of parts) size += part.length;
  const out = new Uint8Array(size);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// ---- decoding ----

// Reads one stream direction: bytes in, raw value items out, each read by
// kind afterwards. Descriptions are taken in as they come. Not for
// concurrent use.
export class ObjDecoder {
  constructor(registry, maxItemBytes = kObjMaxMessageBytes) {
    this.registry = registry;
    this.maxItemBytes = maxItemBytes;
    // No count or length can exceed an item's bytes.
    // Map keys are counted as they are decoded: a read that takes in as
    // many keys as its item holds has met no key outside its records.
    this.decodedKeys = 0;
    this.msgpack = new Decoder({
      useBigInt64: true,
      maxStrLength: maxItemBytes,
      maxBinLength: maxItemBytes,
      maxArrayLength: maxItemBytes,
      maxMapLength: maxItemBytes,
      maxExtLength: maxItemBytes,
      mapKeyConverter: (key) => {
        if (typeof key !== "string" && typeof key !== "number") {
          throw new ObjStreamError(`The type of key must be string or number but ${typeof key}`);
        }
        this.decodedKeys++;
        return key;
      },
    });
    this.itemKeys = new WeakMap();  // raw value to the map keys its item held
    this.readKeys = 0;  // map keys taken in by the current read
    this.strict = false;  // each record's keys checked one by one
    this.buffer = new Uint8Array(0);
    this.descriptions = [];  // {name, fields: [[name, kind], ...]} by type id - 1
    this.descriptionBytes = 0;
    this.fieldMaps = new Map();  // type id to record name asked for to field positions
    this.lastFieldMap = null;  // the one used last: {typeId, name, map}
    this.utf8 = new TextDecoder();
  }

  // The raw values of the items completed by `bytes` (earlier bytes kept);
  // descriptions among them are taken in. Throws ObjStreamError on bad
  // input, after which the stream cannot be read on.
  feed(bytes) {
    const buffer = this.buffer.length > 0 ? concatBytes([this.buffer, bytes]) : bytes;
    const values = [];
    // A buffer that cannot hold an item past the limit needs no scan when
    // it ends with a whole item, the common case of one frame per message.
    if (buffer.length <= this.maxItemBytes) {
      const items = [];
      let whole = true;
      try {
        let keys = this.decodedKeys;
        for (const item of this.msgpack.decodeMulti(buffer)) {
          items.push(item, this.decodedKeys - keys);
          keys = this.decodedKeys;
        }
      } catch (err) {
        if (!(err instanceof RangeError)) throw this.wrap(err);
        whole = false;  // the last item goes on in later bytes
      }
      if (whole) {
        for (let i = 0; i < items.length; i += 2) this.takeItem(items[i], items[i + 1], values);
        this.buffer = new Uint8Array(0);
        return values;
      }
    }
    let at = 0;
    while (at < buffer.length) {
      const end = itemEnd(buffer, at, this.maxItemBytes);
      if (end < 0) break;
      let item;
      const keys = this.decodedKeys;
      try {
        item = this.msgpack.decode(buffer.subarray(at, end));
      } catch (err) {
        throw this.wrap(err);
      }
      this.takeItem(item, this.decodedKeys - keys, values);
      at = end;
    }
    this.buffer = at === buffer.length ? new Uint8Array(0) : buffer.slice(at);
    return values;
  }

  wrap(err) {
    if (err instanceof ObjStreamError) return err;
    return new ObjStreamError(err.message);
  }

  takeItem(item, keys, values) {
    if (!Array.isArray(item) || item.length === 0) throw new ObjStreamError("empty item");
    const kind = item[0];
    if (kind === 1 && item.length === 2) {
      const raw = item[1];
      if (raw !== null && typeof raw === "object") this.itemKeys.set(raw, keys);
      values.push(raw);
      return;
    }
    if (kind === 0 && item.length === 4) {
      this.takeDescription(item);
      return;
    }
    throw new ObjStreamError(`unknown item kind ${kind} of ${item.length} elements`);
  }

  takeDescription(item) {
    const [, id, name, flat] = item;
    if (id !== this.descriptions.length + 1) throw new ObjStreamError(`type id ${id} out of order`);
    if (this.descriptions.length >= kObjMaxTypes) {
      throw new ObjStreamError(`more than ${kObjMaxTypes} types`);
    }
    if (typeof name !== "string") throw new ObjStreamError("type name is not a text");
    if (utf8Length(name) > kObjMaxNameBytes) throw new ObjStreamError("type name too long");
    if (!Array.isArray(flat)) throw new ObjStreamError("field list is not a list");
    if (flat.length % 2 !== 0) throw new ObjStreamError("odd field list");
    if (flat.length / 2 > kObjMaxFields) throw new ObjStreamError(`more than ${kObjMaxFields} fields`);
    let bytes = 56 + utf8Length(name);  // as the C++ side counts a description
    const fields = [];
    for (let i = 0; i < flat.length; i += 2) {
      const field = flat[i];
      const kind = flat[i + 1];
      if (typeof field !== "string" || typeof kind !== "string") {
        throw new ObjStreamError("field name or kind is not a text");
      }
      const fieldBytes = utf8Length(field);
      const kindBytes = utf8Length(kind);
      if (fieldBytes > kObjMaxNameBytes || kindBytes > kObjMaxNameBytes) {
        throw new ObjStreamError("field name or kind too long");
      }
      bytes += 64 + fieldBytes + kindBytes;
      if (bytes > kObjMaxDescriptionBytes - this.descriptionBytes) {
        throw new ObjStreamError(`descriptions larger than ${kObjMaxDescriptionBytes} bytes`);
      }
      fields.push([field, parseKind(kind)]);
    }
    this.descriptionBytes += bytes;
    this.descriptions.push({ name, fields });
  }

  // A raw value read as `kindText`. The value may take over lists of
  // `raw`: read each raw value once.
  read(raw, kindText) {
    const kind = parseKind(kindText);
    const keys = raw !== null && typeof raw === "object" ? this.itemKeys.get(raw) : 0;
    if (keys !== undefined) {
      this.strict = false;
      this.readKeys = 0;
      const value = this.readKind(raw, kind, 0);
      if (this.readKeys === keys) return value;
    }
    // Unknown keys, or a value this stream did not decode: read again,
    // checking every record's keys, which names the first one outside.
    this.strict = true;
    try {
      return this.readKind(raw, kind, 0);
    } finally {
      this.strict = false;
    }
  }

  readKind(raw, kind, depth) {
    if (depth > kObjMaxDepth) throw new ObjStreamError("nesting too deep");
    switch (kind.code) {
      case kBool:
        if (typeof raw !== "boolean") throw new ObjStreamError(`want a bool, got ${typeName(raw)}`);
        return raw;
      case kInt:
        return integerIn(raw, false);
      case kUint:
        return integerIn(raw, true);
      case kFloat:
        if (typeof raw === "number") return raw;
        if (typeof raw === "bigint") return Number(raw);
        throw new ObjStreamError(`want a number, got ${typeName(raw)}`);
      case kText:
        if (typeof raw === "string") return raw;
        if (raw instanceof Uint8Array) return this.utf8.decode(raw);
        throw new ObjStreamError(`want a string, got ${typeName(raw)}`);
      case kAny:
        return this.readAny(raw, depth);
      case kList: {
        if (!Array.isArray(raw)) throw new ObjStreamError(`want an array, got ${typeName(raw)}`);
        const elem = kind.elem;
        if (raw.length === 0) return [];
        if (depth + 1 > kObjMaxDepth) throw new ObjStreamError("nesting too deep");
        // A list of texts or integers that are already what they read as
        // (the common case) is taken over as it is.
        let plain = 0;
        if (elem.code === kText) {
          while (plain < raw.length && typeof raw[plain] === "string") plain++;
        } else if (elem.code === kInt || elem.code === kUint) {
          const unsigned = elem.code === kUint;
          while (plain < raw.length) {
            const item = raw[plain];
            if (typeof item !== "number" || !Number.isInteger(item) || (unsigned && item < 0)) break;
            plain++;
          }
        }
        if (plain === raw.length) return raw;
        const out = raw.slice(0, plain);
        for (let i = plain; i < raw.length; i++) out.push(this.readKind(raw[i], elem, depth + 1));
        return out;
      }
      case kMap: {
        if (!isMap(raw)) throw new ObjStreamError(`want a map, got ${typeName(raw)}`);
        const out = {};
        for (const key in raw) {
          this.readKeys++;
          out[key] = this.readKind(raw[key], kind.elem, depth + 1);
        }
        return out;
      }
      case kRecord:
        return this.readRecord(raw, kind.name, depth);
      default:
        throw new ObjStreamError(`kind ${kind.text} cannot be read`);
    }
  }

  readAny(raw, depth) {
    if (raw === null) return null;
    if (!Array.isArray(raw) || raw.length !== 2) throw new ObjStreamError("any value is not a pair");
    const name = raw[0];
    if (typeof name !== "string") throw new ObjStreamError("any value without a type name");
    const inner = this.registry.types.get(name);
    if (inner === undefined) {
      throw new ObjStreamError(`type ${JSON.stringify(name.slice(0, 64))} is not registered`);
    }
    return new AnyValue(name, this.readKind(raw[1], parseKind(inner), depth + 1));
  }

  // Positions in the local fields of each described field: -1 unknown,
  // -2 incompatible. `name` is the record type asked for, read as the
  // stream's description when it is not registered.
  fieldMap(typeId, name) {
    // Records of one type come in runs (a list's or a map's values).
    const last = this.lastFieldMap;
    if (last !== null && last.typeId === typeId && last.name === name) return last.map;
    let byName = this.fieldMaps.get(typeId);
    if (byName === undefined) {
      byName = new Map();
      this.fieldMaps.set(typeId, byName);
    }
    let map = byName.get(name);
    if (map !== undefined) {
      this.lastFieldMap = { typeId, name, map };
      return map;
    }
    const description = this.descriptions[typeId - 1];
    const local = this.registry.records.get(name);
    map = { description, local: [], names: [], kinds: [] };
    if (local) {
      for (const [name, kind] of local) {
        map.names.push(name);
        map.kinds.push(parseKind(kind));
      }
      for (const [name, kind] of description.fields) {
        const at = map.names.indexOf(name);
        map.local.push(at < 0 ? -1 : kindsCompatible(kind, map.kinds[at]) ? at : -2);
      }
    } else {
      // No local type: the stream's description is the type.
      description.fields.forEach(([name, kind], i) => {
        map.names.push(name);
        map.kinds.push(kind);
        map.local.push(i);
      });
    }
    map.zero = {};
    map.fresh = [];
    map.names.forEach((field, i) => {
      const zero = zeroOf(map.kinds[i]);
      map.zero[field] = zero;
      if (zero !== null && typeof zero === "object") map.fresh.push(i);
    });
    // The local fields a record gave, marked with the record's generation.
    map.given = new Uint32Array(map.names.length);
    map.generation = 0;
    byName.set(name, map);
    this.lastFieldMap = { typeId, name, map };
    return map;
  }

  readRecord(raw, name, depth) {
    if (!isMap(raw) || raw[0] === undefined) {
      throw new ObjStreamError("record value without its type id first");
    }
    const typeId = raw[0];
    if (typeof typeId !== "number" || typeId < 1 || typeId > this.descriptions.length) {
      throw new ObjStreamError(`unknown type id ${typeId}`);
    }
    const map = this.fieldMap(typeId, name);
    if (map.generation === 0xffffffff) {
      map.given.fill(0);
      map.generation = 0;
    }
    const generation = ++map.generation;
    // The zero record, fields in order: a copy of the shared scalars, then
    // the fields the stream gives, then a list or map of its own in each
    // such field left out.
    const out = { ...map.zero };
    const count = map.local.length;
    let found = 1;  // the type id
    for (let number = 1; number <= count; number++) {
      const value = raw[number];
      if (value === undefined) continue;
      found++;
      const local = map.local[number - 1];
      if (local === -1) {
        this.readKeys += checkRawDepth(value, depth + 1);
        continue;
      }
      if (local === -2) {
        const [fieldName, fieldKind] = map.description.fields[number - 1];
        throw new ObjStreamError(
            `field ${fieldName} of ${map.description.name}: kind ${fieldKind.text} does not fit`);
      }
      out[map.names[local]] = this.readKind(value, map.kinds[local], depth + 1);
      map.given[local] = generation;
    }
    for (const i of map.fresh) {
      if (map.given[i] !== generation) out[map.names[i]] = zeroOf(map.kinds[i]);
    }
    this.readKeys += found;
    if (this.strict) {
      for (const key in raw) {
        const number = Number(key);
        if (number === 0) continue;
        if (!Number.isInteger(number) || number < 1 || number > count) {
          throw new ObjStreamError(`field number ${key} outside ${map.description.name}`);
        }
      }
    }
    return out;
  }
}

function isMap(raw) {
  return raw !== null && typeof raw === "object" && !Array.isArray(raw) &&
         !(raw instanceof Uint8Array);
}

function typeName(raw) {
  if (raw === null) return "nil";
  if (Array.isArray(raw)) return "array";
  if (raw instanceof Uint8Array) return "binary";
  return typeof raw;
}

function integerIn(raw, unsigned) {
  if (typeof raw === "number") {
    if (!Number.isInteger(raw)) throw new ObjStreamError(`want an integer, got ${raw}`);
    if (unsigned && raw < 0) throw new ObjStreamError(`${raw} out of range`);
    return raw;
  }
  if (typeof raw === "bigint") {
    if (unsigned ? raw < 0n : raw > kInt64Max) throw new ObjStreamError(`${raw} out of range`);
    return raw >= -kSafeBig && raw <= kSafeBig ? Number(raw) : raw;
  }
  throw new ObjStreamError(`want an integer, got ${typeName(raw)}`);
}

// A skipped value may nest no deeper than a read one. Returns the map keys
// it holds.
function checkRawDepth(raw, depth) {
  if (depth > kObjMaxDepth) throw new ObjStreamError("nesting too deep");
  let keys = 0;
  if (Array.isArray(raw)) {
    for (const item of raw) keys += checkRawDepth(item, depth + 1);
  } else if (isMap(raw)) {
    for (const key in raw) keys += 1 + checkRawDepth(raw[key], depth + 1);
  }
  return keys;
}
