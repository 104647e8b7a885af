// One Dagre layout from a JSON text, for the board layout adapter. Loaded by
// the embedded JavaScript engine as one esbuild bundle (bundle_entry.js) and
// by node in the tests, which compare the two.
//
// layout(text) takes
//   {"rankdir": "TB" | "BT" | "LR" | "RL", "ranksep", "edgesep", "nodesep",
//    "marginx", "marginy": numbers,
//    "nodes": [[id, parent position or -1, width, height], ...],
//    "edges": [[source position, target position, name, minlen, weight,
//               label width, label height, label offset, label position], ...]}
// and returns a JSON text: {"nodes": [[x, y, width, height], ...] in input
// order, "edges": [[x0, y0, x1, y1, ...], ...] in input order} or
// {"error": message}. A number the engine made NaN or infinite comes back as
// null, for the caller to refuse.
'use strict';

const dagre = require('@dagrejs/dagre');

function layout(text) {
  try {
    return JSON.stringify(run(JSON.parse(text)));
  } catch (e) {
    return JSON.stringify({error: String(e && e.message !== undefined ? e.message : e)});
  }
}

function run(input) {
  const g = new dagre.graphlib.Graph({compound: true, multigraph: true});
  g.setGraph({
    rankdir: input.rankdir,
    ranksep: input.ranksep,
    edgesep: input.edgesep,
    nodesep: input.nodesep,
    marginx: input.marginx,
    marginy: input.marginy,
  });
  const nodes = input.nodes;
  const ids = new Array(nodes.length);
  for (let i = 0; i < nodes.length; ++i) {
    const [id, , width, height] = nodes[i];
    ids[i] = id;
    g.setNode(id, {width, height});
  }
  for (let i = 0; i < nodes.length; ++i) {
    const parent = nodes[i][1];
    if (parent >= 0) g.setParent(ids[i], ids[parent]);
  }
  // graphlib keeps an edge named "" apart from its unnamed one but loses it
  // inside the layout, so the empty name goes in as no name; the caller has
  // made every (source, target, name) unique.
  const edgeName = (name) => (name === '' ? undefined : name);
  const edges = input.edges;
  for (const [source, target, name, minlen, weight, width, height, labeloffset, labelpos] of edges) {
    g.setEdge(ids[source], ids[target], {minlen, weight, width, height, labeloffset, labelpos}, edgeName(name));
  }
  dagre.layout(g);
  const outNodes = new Array(nodes.length);
  for (let i = 0; i < nodes.length; ++i) {
    const n = g.node(ids[i]);
    outNodes[i] = [n.x, n.y, n.width, n.height];
  }
  const outEdges = new Array(edges.length);
  for (let i = 0; i < edges.length; ++i) {
    const [source, target, name] = edges[i];
    const e = g.edge(ids[source], ids[target], edgeName(name));
    const flat = [];
    for (const p of (e && e.points) || []) flat.push(p.x, p.y);
    outEdges[i] = flat;
  }
  return {nodes: outNodes, edges: outEdges};
}

module.exports = {layout};
