// Times the published package laying out one ELK JSON graph under node:
// node elk_node_bench.js graph.json iterations [warmups]; prints, as JSON,
// {"seconds": [...], "gc_seconds": s}: the seconds of each layout after the
// untimed warm-up ones (5 by default), and the seconds node's collector
// held the thread during the timed layouts.
'use strict';
const fs = require('fs');
const {PerformanceObserver, performance} = require('perf_hooks');
const ELK = require('../js/node_modules/elkjs');

async function main() {
  const text = fs.readFileSync(process.argv[2], 'utf8');
  const iterations = Number(process.argv[3] || 10);
  const elk = new ELK();
  const warmups = Number(process.argv[4] || 5);
  for (let i = 0; i < warmups; ++i) await elk.layout(JSON.parse(text));
  const collections = [];
  const observer = new PerformanceObserver((list) => collections.push(...list.getEntries()));
  observer.observe({entryTypes: ['gc']});
  const times = [];
  const windows = [];
  for (let i = 0; i < iterations; ++i) {
    const graph = JSON.parse(text);
    const from = performance.now();
    const start = process.hrtime.bigint();
    await elk.layout(graph);
    times.push(Number(process.hrtime.bigint() - start) / 1e9);
    windows.push([from, performance.now()]);
  }
  // The collector's entries arrive after the turn that made them.
  await new Promise((resolve) => setImmediate(resolve));
  await new Promise((resolve) => setTimeout(resolve, 10));
  observer.disconnect();
  let gc = 0;
  for (const entry of collections) {
    if (windows.some(([from, to]) => entry.startTime >= from && entry.startTime < to)) {
      gc += entry.duration;
    }
  }
  process.stdout.write(JSON.stringify({seconds: times, gc_seconds: gc / 1000}));
}
main();
