// Where a MessagePack item ends, without decoding it: the twin's framing of
// a byte stream into items, with the item byte limit checked before any of
// an item is made. Only the heads are read; string, binary and extension
// bodies are stepped over.
import { ObjStreamError } from "./objstream_error.js";

// For the heads followed by a length or a fixed-size value: the bytes after
// the head and what they are.
const kSized = new Map([
  [0xc4, [1, "bin"]], [0xc5, [2, "bin"]], [0xc6, [4, "bin"]],
  [0xc7, [1, "ext"]], [0xc8, [2, "ext"]], [0xc9, [4, "ext"]],
  [0xca, [4, "value"]], [0xcb, [8, "value"]],
  [0xcc, [1, "value"]], [0xcd, [2, "value"]], [0xce, [4, "value"]], [0xcf, [8, "value"]],
  [0xd0, [1, "value"]], [0xd1, [2, "value"]], [0xd2, [4, "value"]], [0xd3, [8, "value"]],
  [0xd4, [2, "value"]], [0xd5, [3, "value"]], [0xd6, [5, "value"]], [0xd7, [9, "value"]],
  [0xd8, [17, "value"]],
  [0xd9, [1, "bin"]], [0xda, [2, "bin"]], [0xdb, [4, "bin"]],
  [0xdc, [2, "array"]], [0xdd, [4, "array"]], [0xde, [2, "map"]], [0xdf, [4, "map"]],
]);

// The end of the item that begins at `start`, or -1 when the buffer ends
// inside it. Throws when the item would take more than `limit` bytes (each
// item it still holds counted as one byte at least) or holds a byte that
// begins no item.
export function itemEnd(buffer, start, limit) {
  const view = new DataView(buffer.buffer, buffer.byteOffset, buffer.byteLength);
  let at = start;
  let pending = 1;  // items still to step over, nested ones included
  while (pending > 0) {
    if (at >= buffer.length) return -1;
    const head = buffer[at];
    pending--;
    let step = 1;  // the head and what follows it, up to the next item
    if (head <= 0x7f || head >= 0xe0 || head === 0xc0 || head === 0xc2 || head === 0xc3) {
      // a whole item in its head
    } else if (head >= 0x80 && head <= 0x8f) {
      pending += 2 * (head & 0x0f);
    } else if (head >= 0x90 && head <= 0x9f) {
      pending += head & 0x0f;
    } else if (head >= 0xa0 && head <= 0xbf) {
      step += head & 0x1f;
    } else {
      const sized = kSized.get(head);
      if (sized === undefined) throw new ObjStreamError(`byte 0x${head.toString(16)} begins no item`);
      const [size, what] = sized;
      if (at + 1 + size > buffer.length) {
        if (at + 1 + size - start > limit) break;
        return -1;
      }
      step += size;
      if (what !== "value") {
        const length = size === 1 ? view.getUint8(at + 1)
                     : size === 2 ? view.getUint16(at + 1) : view.getUint32(at + 1);
        if (what === "bin") step += length;
        if (what === "ext") step += length + 1;  // the type byte, then the data
        if (what === "array") pending += length;
        if (what === "map") pending += 2 * length;
      }
    }
    at += step;
    if (at - start + pending > limit) break;
  }
  if (pending > 0 || at - start > limit) {
    throw new ObjStreamError(`item larger than ${limit} bytes`);
  }
  return at > buffer.length ? -1 : at;
}
