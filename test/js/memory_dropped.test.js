'use strict';
// Values dropped without "Destroy": the engine memory each holds is reported to V8 as external
// memory, so the collector runs under its real pressure and the dropped values go in time,
// whether or not the loop yields to the event loop. No collection is asked for here: the
// pressure alone must bring it (Node.js shows no figure of it: process.memoryUsage().external
// counts only array buffers). Each loop runs in a fresh process, whose resident size is its own.
const test = require('node:test');
const assert = require('node:assert');
const { runNode } = require('./support/tarvo');

const VALUES = 5000;
// Holding them all takes over 1.5 GB; the collector's thresholds and a sweep's lag leave some
// tens of MB over what the process holds at the start (about 50 MB).
const BOUND_MB = 200;

// Makes VALUES values of a 900-entry array (about 0.4 MB of engine memory each, from 3.5 KB of
// text) and drops them, yielding every `every` values (0: never); prints the resident size at
// the start and at its peak, in MB.
const LOOP = `
const tarvo = require('.');
tarvo.Initialize(true);
const [count, every] = process.argv.slice(-2).map(Number);
const ctx = tarvo.EmptyPacket(false);
const document = JSON.stringify(Array.from({ length: 900 }, (_, i) => i * 7919));
const rss = () => process.memoryUsage().rss / 2 ** 20;
ctx.ParseValueFromJSON(document).Destroy();
const start = rss();
let peak = start;
(async () => {
  for (let i = 1; i <= count; i++) {
    if (ctx.ParseValueFromJSON(document).IsNil()) throw new Error('no value');
    if (i % 50 === 0) peak = Math.max(peak, rss());
    if (every && i % every === 0) await new Promise(setImmediate);
  }
  console.log(JSON.stringify({ start, peak }));
})();
`;

for (const every of [0, 100]) {
  test(`${VALUES} dropped values of 900 entries without "Destroy" ${every ? `yielding every ${every}` :
    'in a loop that never yields'} stay under ${BOUND_MB} MB of resident size`, { timeout: 300000 }, (t) => {
    const r = runNode(LOOP, { args: [String(VALUES), String(every)], timeout: 240000 });
    assert.strictEqual(r.status, 0, `${r.stderr}`);
    const { start, peak } = JSON.parse(r.stdout.trim());
    t.diagnostic(`resident size ${start.toFixed(0)} MB at the start, ${peak.toFixed(0)} MB at the peak`);
    assert.ok(peak < BOUND_MB, `peak resident size ${peak.toFixed(0)} MB`);
  });
}
