// TeX to SVG with MathJax, for diagram labels. Loaded by the embedded
// JavaScript engine as one esbuild bundle (bundle_entry.js) and by node in
// the tests, which compare the two.
//
// typeset(tex) returns a JSON text: {"svg": markup} or {"error": message}.
// Formulas are typeset in display mode with 1 em = 16 px and 1 ex = 8 px;
// the outer svg element states its width and height in ex.
'use strict';

const {mathjax} = require('mathjax-full/js/mathjax.js');
const {TeX} = require('mathjax-full/js/input/tex.js');
const {SVG} = require('mathjax-full/js/output/svg.js');
const {liteAdaptor} = require('mathjax-full/js/adaptors/liteAdaptor.js');
const {RegisterHTMLHandler} = require('mathjax-full/js/handlers/html.js');
const {SafeHandler} = require('mathjax-full/js/ui/safe/SafeHandler.js');
const {AllPackages} = require('mathjax-full/js/input/tex/AllPackages.js');

// Packages that load code at run time (autoload, require) have no loader
// here; noerrors and noundefined would turn mistakes into red text instead
// of errors.
const kExcluded = new Set(['autoload', 'require', 'noerrors', 'noundefined']);
const kPackages = AllPackages.filter((name) => !kExcluded.has(name));

const adaptor = liteAdaptor();
// The safe extension filters what TeX can put into the markup: links only
// to http and https (never javascript:, data: or file:), and only harmless
// classes, ids and styles. Besides MathJax's own mjx- classes, the one class
// gensymb gives its units (\micro and friends) stays: the SVG importer needs
// it to recognise the micro sign MathJax leaves as text.
SafeHandler(RegisterHTMLHandler(adaptor));

const tex = new TeX({
  packages: kPackages,
  formatError(jax, err) {
    throw err;
  },
});
// No font cache: every formula carries its own glyph paths and no ids, so
// many formulas can share one SVG document.
const svg = new SVG({fontCache: 'none'});
const html = mathjax.document('', {
  InputJax: tex,
  OutputJax: svg,
  safeOptions: {
    safeProtocols: {file: false, http: true, https: true, javascript: false, data: false},
    classPattern: /^(?:mjx-[-a-zA-Z0-9_.]+|MathML-Unit)$/,
  },
});

const kConvertOptions = {display: true, em: 16, ex: 8, containerWidth: 80 * 16};

function typeset(text) {
  try {
    const node = html.convert(String(text), kConvertOptions);
    return JSON.stringify({svg: adaptor.innerHTML(node)});
  } catch (err) {
    const message = err && err.message !== undefined ? String(err.message) : String(err);
    return JSON.stringify({error: message});
  }
}

module.exports = {typeset};
