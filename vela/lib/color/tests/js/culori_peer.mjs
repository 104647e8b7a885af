// Reads colour texts (one per line, JSON-quoted) from the file named by the
// first argument and prints, per text, "no" or "ok r g b a" with 8-bit
// channels: each clamped to 0..1, times 255, rounded half up.
import { readFileSync } from 'node:fs';
import { converter, parse } from 'culori';

const toRgb = converter('rgb');
const channel = (v) => {
  const x = typeof v === 'number' && !Number.isNaN(v) ? Math.min(1, Math.max(0, v)) : 0;
  return Math.floor(x * 255 + 0.5);
};
const lines = readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length > 0);
const out = [];
for (const line of lines) {
  const text = JSON.parse(line);
  let parsed;
  try {
    parsed = parse(text);
  } catch {
    parsed = undefined;  // culori throws on some malformed texts
  }
  if (parsed === undefined) {
    out.push('no');
    continue;
  }
  const rgb = toRgb(parsed);
  const alpha = rgb.alpha === undefined ? 1 : rgb.alpha;
  out.push(`ok ${channel(rgb.r)} ${channel(rgb.g)} ${channel(rgb.b)} ${channel(alpha)}`);
}
process.stdout.write(out.join('\n') + '\n');
