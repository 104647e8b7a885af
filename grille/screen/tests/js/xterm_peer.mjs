// Feeds terminal output frames to a headless xterm.js and prints the cells,
// in the same format as ../peers/pyte_peer.py: per frame one line, cells
// separated by 0x1e, each cell's text, foreground, background and flags
// (bold, italics, underscore, strikethrough, reverse) separated by 0x1f.
//
// Input on stdin: "<columns> <rows>\n", then per frame "<byte count>\n" and
// the bytes.
import xterm from '@xterm/headless';

const { Terminal } = xterm;

function paletteHex(index) {
  if (index >= 232) {
    const level = 8 + 10 * (index - 232);
    return (level << 16) | (level << 8) | level;
  }
  const cube = index - 16;
  const level = (step) => (step === 0 ? 0 : 55 + 40 * step);
  return (level(Math.floor(cube / 36)) << 16) | (level(Math.floor(cube / 6) % 6) << 8) | level(cube % 6);
}

function colour(isDefault, isRGB, value) {
  if (isDefault) return 'default';
  const hex = isRGB ? value : paletteHex(value);
  return hex.toString(16).padStart(6, '0');
}

let terminal = null;
let columns = 0;
let rows = 0;
let pending = Buffer.alloc(0);
let busy = false;

function dump() {
  const buffer = terminal.buffer.active;
  const cells = [];
  for (let y = 0; y < rows; y++) {
    const line = buffer.getLine(buffer.viewportY + y);
    for (let x = 0; x < columns; x++) {
      const cell = line.getCell(x);
      let text = cell.getChars();
      if (text === '' && cell.getWidth() === 1) text = ' ';
      const flags = [cell.isBold(), cell.isItalic(), cell.isUnderline(), cell.isStrikethrough(),
        cell.isInverse()].map((f) => (f ? '1' : '0')).join('');
      cells.push([text, colour(cell.isFgDefault(), cell.isFgRGB(), cell.getFgColor()),
        colour(cell.isBgDefault(), cell.isBgRGB(), cell.getBgColor()), flags].join('\x1f'));
    }
  }
  process.stdout.write(cells.join('\x1e') + '\n');
}

function step() {
  if (busy) return;
  const newline = pending.indexOf(10);
  if (newline < 0) return;
  const header = pending.subarray(0, newline).toString();
  if (terminal === null) {
    [columns, rows] = header.split(' ').map(Number);
    terminal = new Terminal({ cols: columns, rows, allowProposedApi: true });
    pending = pending.subarray(newline + 1);
    step();
    return;
  }
  const size = Number(header);
  if (pending.length < newline + 1 + size) return;
  const frame = pending.subarray(newline + 1, newline + 1 + size);
  pending = pending.subarray(newline + 1 + size);
  busy = true;
  terminal.write(new Uint8Array(frame), () => {
    dump();
    busy = false;
    step();
  });
}

process.stdin.on('data', (chunk) => {
  pending = Buffer.concat([pending, chunk]);
  step();
});
