// The script the embedded JavaScript engine evaluates: MathJax and
// typeset.js, with the one global function the engine calls.
'use strict';
globalThis.velaTypesetLatex = require('./typeset.js').typeset;
