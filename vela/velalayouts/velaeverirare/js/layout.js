// One ELK layout from a JSON text, for the board layout adapter. Loaded by
// the embedded JavaScript engine as one esbuild bundle (bundle_entry.js).
//
// layout(text) takes an ELK JSON graph (the root with "layoutOptions",
// "children" and "edges", all edges declared at the root) and returns a
// JSON text:
//   {"nodes": [[x, y, width, height], ...],
//    "edges": [[container, [[startX, startY, endX, endY, [bendX, bendY, ...]], ...]], ...]}
// Nodes come depth first, each node before its children, in the order of
// the input's "children" lists: entry i is the node that the caller
// numbered i + 1 (the root is 0 and has no entry). Edges come in input
// order; container is the number of the node whose coordinates the edge's
// sections use (0 for the root, -1 when the engine named none). A number
// the engine made NaN or infinite comes back as null. A failure gives
// {"error": message}.
'use strict';

const {Worker} = require('elkjs/lib/elk-worker.min.js');

// The algorithms the published package's own interface registers.
const ALGORITHMS = ['layered', 'stress', 'mrtree', 'radial', 'force', 'disco', 'sporeOverlap',
  'sporeCompaction', 'rectpacking'];

// The engine's worker façade answers through onmessage; its dispatcher is
// called directly, so a command runs and answers inside the call.
let worker = null;

function command(data) {
  let answer = null;
  worker.onmessage = (event) => {
    answer = event.data;
  };
  try {
    worker.dispatcher.saveDispatch({data: Object.assign({id: 0}, data)});
  } finally {
    worker.onmessage = null;
  }
  if (answer === null) throw new Error('the ELK engine gave no answer');
  if (answer.error !== undefined) throw answer.error;
  return answer.data;
}

function engine() {
  if (worker === null) {
    worker = new Worker();
    command({cmd: 'register', algorithms: ALGORITHMS});
  }
}

function layout(text) {
  try {
    return JSON.stringify(run(JSON.parse(text)));
  } catch (e) {
    return JSON.stringify({error: message(e)});
  }
}

function message(e) {
  if (e && typeof e.message === 'string') return e.message;
  if (e && typeof e.toString === 'function') return String(e.toString());
  return String(e);
}

function run(graph) {
  engine();
  return read(command({cmd: 'layout', graph, layoutOptions: {}, options: {}}));
}

function read(root) {
  const nodes = [];
  const handles = new Map();
  handles.set(root.id, 0);
  const walk = (list) => {
    if (!Array.isArray(list)) return;
    for (const node of list) {
      nodes.push([node.x, node.y, node.width, node.height]);
      if (!handles.has(node.id)) handles.set(node.id, nodes.length);
      walk(node.children);
    }
  };
  walk(root.children);
  const edges = [];
  for (const edge of root.edges || []) {
    let container = -1;
    if (typeof edge.container === 'string' && handles.has(edge.container)) {
      container = handles.get(edge.container);
    }
    const sections = [];
    for (const s of edge.sections || []) {
      const bends = [];
      for (const b of s.bendPoints || []) bends.push(b.x, b.y);
      sections.push([s.startPoint.x, s.startPoint.y, s.endPoint.x, s.endPoint.y, bends]);
    }
    edges.push([container, sections]);
  }
  return {nodes, edges};
}

module.exports = {layout, read};
