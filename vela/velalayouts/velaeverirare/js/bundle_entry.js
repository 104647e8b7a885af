// The script the embedded JavaScript engine evaluates: ELK and layout.js,
// with the one global function the engine calls.
'use strict';

// The engine finds its host through `self` (a worker's global), and defers
// a few things with setTimeout, which this JavaScript engine lacks: timers
// go into a queue that runs after each layout, inside the same call.
if (typeof globalThis.self === 'undefined') globalThis.self = globalThis;
const timers = [];
if (typeof globalThis.setTimeout !== 'function') {
  let next = 1;
  globalThis.setTimeout = (fn, delay, ...args) => {
    const id = next++;
    timers.push({id, fn, args});
    return id;
  };
  globalThis.clearTimeout = (id) => {
    const at = timers.findIndex((t) => t.id === id);
    if (at >= 0) timers.splice(at, 1);
  };
}

// Runs what the engine deferred; a deferred callback's throw is dropped
// (the engine defers only reports to a browser console this way).
function drainTimers() {
  for (let rounds = 0; timers.length > 0 && rounds < 1000; ++rounds) {
    const t = timers.shift();
    try {
      t.fn(...t.args);
    } catch (e) {
      // nothing to report to
    }
  }
  timers.length = 0;
}

const {layout} = require('./layout.js');
globalThis.velaElkLayout = (text) => {
  try {
    return layout(text);
  } finally {
    drainTimers();
  }
};
