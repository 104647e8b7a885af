// Lays out the ELK JSON graphs of a JSON file (an array of the texts that
// the embedded engine's entry takes) with the published package's own
// interface under node, and prints the array of answers in the entry's
// form (layout.js), parsed.
'use strict';
const fs = require('fs');
const ELK = require('../js/node_modules/elkjs');
const {read} = require('../js/layout.js');

async function main() {
  const elk = new ELK();
  const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
  const out = [];
  for (const text of inputs) {
    try {
      out.push(read(await elk.layout(JSON.parse(text))));
    } catch (e) {
      out.push({error: String(e && e.message !== undefined ? e.message : e)});
    }
  }
  process.stdout.write(JSON.stringify(out));
}
main();
