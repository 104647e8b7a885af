// Times the published package laying out one ELK JSON graph under node:
// node elk_node_bench.js graph.json iterations [warmups]; prints the
// seconds of each layout after the untimed warm-up ones (5 by default), as
// a JSON list.
'use strict';
const fs = require('fs');
const ELK = require('../js/node_modules/elkjs');

async function main() {
  const text = fs.readFileSync(process.argv[2], 'utf8');
  const iterations = Number(process.argv[3] || 10);
  const elk = new ELK();
  const warmups = Number(process.argv[4] || 5);
  for (let i = 0; i < warmups; ++i) await elk.layout(JSON.parse(text));
  const times = [];
  for (let i = 0; i < iterations; ++i) {
    const graph = JSON.parse(text);
    const start = process.hrtime.bigint();
    await elk.layout(graph);
    times.push(Number(process.hrtime.bigint() - start) / 1e9);
  }
  process.stdout.write(JSON.stringify(times));
}
main();
