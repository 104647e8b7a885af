// Reads a KDL 1.0 file with @bgotink/kdl's v1 reader and compares what it
// reads with the C++ reader's result, given as JSON:
//   node compare.mjs doc.kdl ours.json
// ours.json: {"ok": false} when the C++ reader refused the text, else
// {"ok": true, "nodes": [{"name", "args", "props", "children"}]}.
// Prints "same" and exits 0, or prints the difference and exits 1.
import { readFileSync } from 'node:fs';
import { parse } from '@bgotink/kdl/v1-compat';

const value = (v) => (typeof v === 'bigint' ? Number(v) : v);

function canonical(nodes) {
  return nodes.map((node) => ({
    name: node.getName(),
    args: node.getArguments().map(value),
    props: Object.fromEntries([...node.getProperties()].map(([k, v]) => [k, value(v)])),
    children: canonical(node.children ? node.children.nodes : []),
  }));
}

function same(a, b) {
  if (typeof a === 'number' && typeof b === 'number') return a === b || (Number.isNaN(a) && Number.isNaN(b));
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return a === b;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a).sort();
  const kb = Object.keys(b).sort();
  if (ka.length !== kb.length || ka.some((k, i) => k !== kb[i])) return false;
  return ka.every((k) => same(a[k], b[k]));
}

const text = readFileSync(process.argv[2], 'utf8');
const ours = JSON.parse(readFileSync(process.argv[3], 'utf8'));
let theirs;
try {
  theirs = { ok: true, nodes: canonical(parse(text).nodes) };
} catch (error) {
  theirs = { ok: false, error: String(error.message).split('\n')[0] };
}
if (ours.ok === theirs.ok && (!ours.ok || same(ours.nodes, theirs.nodes))) {
  console.log('same');
} else {
  console.log(JSON.stringify({ ours, theirs }));
  process.exit(1);
}
