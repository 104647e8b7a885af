// Feeds terminal output frames to a headless xterm.js and prints the cells,
// in the format of ../peers/pyte_peer.py with three more fields: per frame
// one line, cells separated by 0x1e, each cell's text, foreground,
// background, flags (bold, italics, underscore, strikethrough, reverse),
// underline style (0 none, 1 single, 2 double, 3 curly, 4 dotted, 5
// dashed), underline colour and link target, separated by 0x1f. Underline
// styles, underline colours and link targets are not in xterm.js's public
// cell API; they are read from the cell's extended attributes.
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

// The underline style the output set. A linked cell reports a dashed
// underline whatever was set (xterm.js's look for links); the style set is
// kept in bits 26 to 28 of the extended attributes.
function drawnUnderline(cell) {
  if (cell.extended && cell.extended.urlId) return (cell.extended._ext >> 26) & 7;
  return cell.getUnderlineStyle();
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
      const underlineStyle = drawnUnderline(cell);
      const flags = [cell.isBold(), cell.isItalic(), underlineStyle !== 0, cell.isStrikethrough(),
        cell.isInverse()].map((f) => (f ? '1' : '0')).join('');
      const urlId = cell.extended ? cell.extended.urlId : 0;
      const link = urlId ? (terminal._core._oscLinkService.getLinkData(urlId)?.uri ?? '?') : '';
      cells.push([text, colour(cell.isFgDefault(), cell.isFgRGB(), cell.getFgColor()),
        colour(cell.isBgDefault(), cell.isBgRGB(), cell.getBgColor()), flags,
        String(underlineStyle),
        colour(cell.isUnderlineColorDefault(), cell.isUnderlineColorRGB(), cell.getUnderlineColor()),
        link].join('\x1f'));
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
