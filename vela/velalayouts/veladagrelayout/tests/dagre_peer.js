// Lays out the engine inputs of a JSON file (an array of the texts that the
// embedded engine's entry takes) with the published package under node, and
// prints the array of the entry's answers, parsed.
'use strict';
const fs = require('fs');
const {layout} = require('../js/layout.js');

const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
process.stdout.write(JSON.stringify(inputs.map((text) => JSON.parse(layout(text)))));
