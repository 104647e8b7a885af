// Parses each Mermaid text file named on the command line with mermaid's
// own parser (in a jsdom window, as in a page) and prints one JSON line per
// file: {"file": ..., "ok": true, "type": ...} or {"file": ..., "ok": false,
// "error": ...}. Flowcharts also list their node and subgraph labels as
// shown: Mermaid's entity codes and HTML entities decoded, "<br>" kept.
// Exits 0 once every file was read.
import { readFileSync } from "node:fs";
import { JSDOM } from "jsdom";

const dom = new JSDOM("<!DOCTYPE html><body></body>", { pretendToBeVisual: true });
globalThis.window = dom.window;
globalThis.document = dom.window.document;
for (const name of ["Element", "HTMLElement", "SVGElement", "Node", "DOMParser", "navigator"]) {
  if (!(name in globalThis)) {
    Object.defineProperty(globalThis, name, { value: dom.window[name], configurable: true });
  }
}

const { default: mermaid } = await import("mermaid");
mermaid.initialize({ startOnLoad: false, securityLevel: "strict" });

// Mermaid keeps entity codes as placeholders until it renders.
function shown(text) {
  const html = String(text).replaceAll("ﬂ°°", "&#").replaceAll("ﬂ°", "&").replaceAll("¶ß", ";");
  const div = document.createElement("div");
  div.innerHTML = html;
  let out = "";
  for (const node of div.childNodes) {
    if (node.nodeType === 3) out += node.textContent;
    else if (node.nodeName === "BR") out += "<br>";
    else out += "<" + node.nodeName.toLowerCase() + ">" + node.textContent;
  }
  return out;
}

async function labels(text) {
  const diagram = await mermaid.mermaidAPI.getDiagramFromText(text);
  const out = [];
  if (diagram.db.getVertices) for (const [, v] of diagram.db.getVertices()) out.push(shown(v.text));
  if (diagram.db.getSubGraphs) for (const s of diagram.db.getSubGraphs()) out.push(shown(s.title));
  return out;
}
for (const file of process.argv.slice(2)) {
  const text = readFileSync(file, "utf8");
  try {
    const result = await mermaid.parse(text);
    const entry = { file, ok: true, type: result.diagramType };
    if (result.diagramType.startsWith("flowchart")) entry.labels = await labels(text);
    console.log(JSON.stringify(entry));
  } catch (err) {
    console.log(JSON.stringify({ file, ok: false, error: String(err && err.message || err) }));
  }
}
