// Checks one schema and instances with Ajv's draft 2020-12 validator in
// strict mode. Input file: {"schema": {...}, "instances": [...]}; prints
// "ok" or "invalid" per instance, or "schema error: ..." and exits 1.
"use strict";
const fs = require("fs");
const Ajv2020 = require("ajv/dist/2020");
const addFormats = require("ajv-formats");

const input = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const ajv = new Ajv2020({ strict: true, allErrors: true });
addFormats(ajv);
let validate;
try {
  validate = ajv.compile(input.schema);
} catch (error) {
  console.log("schema error: " + error.message);
  process.exit(1);
}
for (const instance of input.instances) {
  console.log(validate(instance) ? "ok" : "invalid");
}
