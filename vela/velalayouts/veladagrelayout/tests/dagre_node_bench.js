// Times the published package laying out one engine input under node:
// node dagre_node_bench.js input.json iterations; prints the seconds of
// each layout after a few warm-up ones, as a JSON list. A layout is the
// same entry the embedded engine calls: the JSON text in, the JSON text out.
'use strict';
const fs = require('fs');
const {layout} = require('../js/layout.js');

const text = fs.readFileSync(process.argv[2], 'utf8');
const iterations = Number(process.argv[3] || 10);
for (let i = 0; i < 3; ++i) layout(text);
const times = [];
for (let i = 0; i < iterations; ++i) {
  const start = process.hrtime.bigint();
  const answer = layout(text);
  times.push(Number(process.hrtime.bigint() - start) / 1e9);
  if (answer.startsWith('{"error"')) throw new Error(answer);
}
process.stdout.write(JSON.stringify(times));
