// Test peer: typesets each formula of a JSON array (file named by the first
// argument) with the same MathJax set-up under node, and prints a JSON array
// of the replies.
'use strict';
const fs = require('fs');
const path = require('path');
const {typeset} = require(path.join(__dirname, '..', 'js', 'typeset.js'));
const formulas = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
process.stdout.write(JSON.stringify(formulas.map((tex) => JSON.parse(typeset(tex)))));
