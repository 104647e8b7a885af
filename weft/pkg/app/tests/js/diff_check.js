// Applies weft's DOM diff stream to a jsdom document and checks, after every
// batch, that the document equals a fresh parse of the page's encoding.
// Input: JSON lines from weft_diff_stream on stdin (see diff_stream.cpp).
//
// The browser side follows the rule written in weft/pkg/app/diff.h:
//   1. HTML from the server (the page, the "html" of "replace" and
//      "append") is parsed, then in every element of what was inserted each
//      text node holding only white space is removed unless it is the
//      element's only child node. A fragment is exactly one node; no "html"
//      means one empty text node.
//   2. Paths are followed with childNodes[n] from the diff root's node.
//   3. "text" sets data; "attr"/"rmattr" set and remove attributes;
//      "replace", "remove" and "append" act on the node.
// With --rule=quoma the check follows the live-page client instead: HTML
// is inserted as parsed (no text node removed), and paths count only the
// listed children (elements, comments, CDATA and non-blank text nodes);
// trees are compared on those children.
// Blank means empty or only Unicode White_Space characters; JavaScript's \s
// also matches U+FEFF, so the class is written out.
// A text node among two or more child nodes (or merged from several text
// children) also holds the encoder's newlines and indentation, which depend
// on where its HTML was encoded; such texts are compared with white space
// runs collapsed and the ends trimmed, as a renderer reads them, when either
// side may hold layout. A lone text child written inline on both sides is
// compared exactly.
'use strict';

const readline = require('readline');
const { JSDOM } = require('jsdom');

const { document } = new JSDOM('<!doctype html><html><body></body></html>').window;

const ruleArg = process.argv.find((a) => a.startsWith('--rule='));
const rule = ruleArg ? ruleArg.slice('--rule='.length) : 'weft';
if (rule !== 'weft' && rule !== 'quoma') throw new Error(`unknown rule ${rule}`);
const skipping = rule === 'quoma';

const BLANK = /^[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*$/;

function isBlank(text) {
  return BLANK.test(text);
}

// The child nodes a path counts and the comparison walks.
function listed(node) {
  const kids = Array.from(node.childNodes);
  if (!skipping) return kids;
  return kids.filter((k) => k.nodeType === 1 || k.nodeType === 8 || k.nodeType === 4 ||
                            (k.nodeType === 3 && !isBlank(k.data)));
}

function dropBlankText(node) {
  for (const child of Array.from(node.childNodes)) {
    if (child.nodeType === 1) dropBlankText(child);
  }
  if (node.nodeType !== 1 || node.childNodes.length < 2) return;
  for (const child of Array.from(node.childNodes)) {
    if (child.nodeType === 3 && isBlank(child.data)) node.removeChild(child);
  }
}

function fragment(html) {
  if (html === undefined || html === '') return document.createTextNode('');
  const template = document.createElement('template');
  template.innerHTML = html;
  const nodes = template.content.childNodes;
  if (nodes.length !== 1) {
    throw new Error(`HTML parses into ${nodes.length} nodes, not one: ${JSON.stringify(html)}`);
  }
  const node = document.importNode(nodes[0], true);
  if (!skipping) dropBlankText(node);
  return node;
}

function follow(root, path) {
  let node = root;
  for (const [depth, index] of (path || []).entries()) {
    const next = listed(node)[index];
    if (!next) {
      throw new Error(`path ${JSON.stringify(path)}: no child ${index} at depth ${depth}`);
    }
    node = next;
  }
  return node;
}

// Applies one operation below `host`, whose only child is the diff root.
function apply(host, op) {
  const target = follow(host.firstChild, op.path);
  switch (op.op) {
    case 'text':
      if (target.nodeType !== 3) throw new Error(`"text" aimed at node type ${target.nodeType}`);
      target.data = op.value || '';
      break;
    case 'attr':
      target.setAttribute(op.name, op.value || '');
      break;
    case 'rmattr':
      target.removeAttribute(op.name);
      break;
    case 'replace':
      target.parentNode.replaceChild(fragment(op.html), target);
      break;
    case 'remove':
      target.parentNode.removeChild(target);
      break;
    case 'append':
      target.appendChild(fragment(op.html));
      break;
    default:
      throw new Error(`unknown operation ${op.op}`);
  }
}

function describe(node) {
  if (node.nodeType === 3) return `text ${JSON.stringify(node.data)}`;
  if (node.nodeType === 1) return `<${node.tagName.toLowerCase()}>`;
  return `node type ${node.nodeType}`;
}

// Whether the text node may hold the encoder's layout white space.
function holdsLayout(node) {
  const siblings = node.parentNode ? node.parentNode.childNodes.length : 1;
  // Merged texts of several children are a lone child with layout inside.
  return siblings > 1 || node.data.startsWith('\n');
}

function collapsed(text) {
  return text.replace(/[ \t\n\r\f]+/g, ' ').trim();
}

function attributes(element) {
  return Array.from(element.attributes)
    .map((a) => [a.name, a.value])
    .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
}

// The first difference between two trees, or null.
function difference(got, want, path) {
  if (got.nodeType !== want.nodeType || (got.nodeType === 1 && got.tagName !== want.tagName)) {
    return `at ${JSON.stringify(path)}: got ${describe(got)}, want ${describe(want)}`;
  }
  if (got.nodeType !== 1) {
    const layout = got.nodeType === 3 && (holdsLayout(got) || holdsLayout(want));
    if (layout ? collapsed(got.data) !== collapsed(want.data) : got.data !== want.data) {
      return `at ${JSON.stringify(path)}: got ${describe(got)}, want ${describe(want)}`;
    }
    return null;
  }
  const gotAttrs = JSON.stringify(attributes(got));
  const wantAttrs = JSON.stringify(attributes(want));
  if (gotAttrs !== wantAttrs) {
    return `at ${JSON.stringify(path)}: attributes ${gotAttrs}, want ${wantAttrs}`;
  }
  const gotKids = listed(got);
  const wantKids = listed(want);
  const count = Math.max(gotKids.length, wantKids.length);
  for (let i = 0; i < count; i++) {
    const a = gotKids[i];
    const b = wantKids[i];
    if (!a || !b) {
      return `at ${JSON.stringify(path.concat(i))}: got ${a ? describe(a) : 'nothing'}, want ${
        b ? describe(b) : 'nothing'}`;
    }
    const found = difference(a, b, path.concat(i));
    if (found) return found;
  }
  return null;
}

async function main() {
  const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  let host = null;
  let batches = 0;
  let operations = 0;
  for await (const line of lines) {
    if (line === '') continue;
    const record = JSON.parse(line);
    const where = `seed ${record.seed}` + (record.batch === undefined ? ' (initial page)' : ` batch ${record.batch}`);
    try {
      if (record.initial !== undefined) {
        host = document.createElement('div');
        host.appendChild(fragment(record.initial));
        continue;
      }
      for (const op of record.ops) apply(host, op);
      operations += record.ops.length;
      const want = fragment(record.html);
      const found = difference(host.firstChild, want, []);
      if (found) throw new Error(`DOM differs from a fresh encoding ${found}`);
      batches++;
    } catch (err) {
      console.error(`diff check failed, ${where}: ${err.message}`);
      if (record.ops) console.error(`operations: ${JSON.stringify(record.ops)}`);
      if (record.html) console.error(`expected HTML: ${record.html}`);
      process.exit(1);
    }
  }
  if (batches === 0) {
    console.error('diff check failed: the stream held no batch');
    process.exit(1);
  }
  console.log(`diff check (${rule} rule): ${batches} re-renders and ${operations} operations matched jsdom`);
}

main();
