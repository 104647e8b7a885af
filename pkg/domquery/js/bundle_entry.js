// The script the embedded JavaScript engine evaluates: Cheerio and
// domquery.js, with the one global function the engine calls.
'use strict';

// The HTML entity tables are stored in base64 and decoded with atob, which
// this JavaScript engine lacks.
if (typeof globalThis.atob !== 'function') {
  const digits = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  globalThis.atob = (input) => {
    const text = String(input).replace(/[\s=]+/g, '');
    let out = '';
    let bits = 0;
    let count = 0;
    for (const ch of text) {
      const value = digits.indexOf(ch);
      if (value < 0) throw new Error('atob: not base64');
      bits = (bits << 6) | value;
      count += 6;
      if (count >= 8) {
        count -= 8;
        out += String.fromCharCode((bits >> count) & 0xff);
      }
    }
    return out;
  };
}

globalThis.larimoDomqueryRun = require('./domquery.js').run;
