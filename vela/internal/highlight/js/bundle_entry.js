// The code highlighter for the embedded JavaScript engine: highlight.js with
// every language it ships. `highlightTokens` takes {"language", "code"} as
// JSON and returns the token stream as JSON: [[scope, text], ...], where the
// scope is the innermost highlight.js scope of the text ("" for plain text)
// and the texts joined give the code back exactly.
import hljs from "highlight.js";

function walk(node, scope, out) {
  for (const child of node.children) {
    if (typeof child === "string") {
      if (child.length > 0) out.push([scope, child]);
    } else {
      // A sub-language node has a language but no scope of its own.
      walk(child, child.scope || scope, out);
    }
  }
}

globalThis.highlightTokens = function (input) {
  const request = JSON.parse(input);
  const language = hljs.getLanguage(request.language) ? request.language : "plaintext";
  const result = hljs.highlight(request.code, { language, ignoreIllegals: true });
  const out = [];
  walk(result._emitter.rootNode, "", out);
  return JSON.stringify(out);
};
