// Benchmark peer: connects puppeteer-core to a browser's DevTools endpoint,
// opens the page whose URL is given, and then, for each count read from
// standard input, evaluates "1+1" that many times and prints "done".
//   node evaluate_peer.mjs ws://127.0.0.1:PORT/devtools/browser/ID about:blank#peer
import puppeteer from 'puppeteer-core';
import readline from 'node:readline';

const [endpoint, url] = process.argv.slice(2);
const browser = await puppeteer.connect({ browserWSEndpoint: endpoint, defaultViewport: null });
const page = await browser.newPage();
await page.goto(url);
if ((await page.evaluate('1+1')) !== 2) throw new Error('1+1 is not 2');
console.log('ready');
const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  const count = Number(line);
  for (let i = 0; i < count; i++) await page.evaluate('1+1');
  console.log('done');
}
await browser.disconnect();
