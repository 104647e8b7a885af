// The script the embedded JavaScript engine evaluates: Dagre and layout.js,
// with the one global function the engine calls.
'use strict';

// The engine copies its plain records (numbers, strings, arrays, objects)
// with structuredClone, which this JavaScript engine lacks.
if (typeof globalThis.structuredClone !== 'function') {
  const clone = (value, seen) => {
    if (value === null || typeof value !== 'object') return value;
    if (seen.has(value)) return seen.get(value);
    if (Array.isArray(value)) {
      const copy = new Array(value.length);
      seen.set(value, copy);
      for (let i = 0; i < value.length; ++i) copy[i] = clone(value[i], seen);
      return copy;
    }
    if (value instanceof Map) {
      const copy = new Map();
      seen.set(value, copy);
      for (const [k, v] of value) copy.set(clone(k, seen), clone(v, seen));
      return copy;
    }
    if (value instanceof Set) {
      const copy = new Set();
      seen.set(value, copy);
      for (const v of value) copy.add(clone(v, seen));
      return copy;
    }
    if (value instanceof Date) return new Date(value.getTime());
    const copy = {};
    seen.set(value, copy);
    for (const key of Object.keys(value)) copy[key] = clone(value[key], seen);
    return copy;
  };
  globalThis.structuredClone = (value) => clone(value, new Map());
}

globalThis.velaDagreLayout = require('./layout.js').layout;
