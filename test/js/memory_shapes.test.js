'use strict';
// V8 is told what the engine holds from the heap, whatever holds it: objects dropped without
// "Destroy" are collected in time however their memory is shaped (a large text, values too
// wide for any estimate, a packet kept by small values), and memory
// shared by many objects is counted once, so building on it sets off no collection storm.
// Each loop runs in a fresh process, whose resident size and collections are its own.
const test = require('node:test');
const assert = require('node:assert');
const { execFile } = require('node:child_process');
const { ROOT } = require('./support/tarvo');

const OBJECTS = 400;
// About 50 MB at the start; the collector's thresholds and a sweep's lag leave some tens of MB.
const BOUND_MB = 200;

// Makes OBJECTS objects of one shape and drops them, yielding every `every` (0: never); prints
// the resident size at the start and at its peak, in MB. Each object keeps 2 to 3 MB of
// engine memory that nothing else keeps (held at once, about 1 GB), and reports next to
// nothing of its own: a wide value behind a small handle, a packet behind small values; and a
// text of its own (a result that is a window on a text takes only its own bytes).
const LOOP = `
const tarvo = require('.');
tarvo.Initialize(true);
const [shape, count, every] = process.argv.slice(-3);
const unit = (name) => tarvo.TarvoEvaluationUnit.LoadFromFile('test/fixtures/units/' + name);
const ctx = tarvo.CreatePacket(unit('host_calls.vorno'), 'm', '', 0, false, 0);
const ledger = unit('ledger.vorno');
// 500 records of 10 fields (about 2.5 MB in the engine) as a byte form: each read makes them anew.
let wide = ctx.CreateDictionary();
for (let i = 0; i < 500; i++) {
  const fields = Object.fromEntries(Array.from({ length: 10 }, (_, k) => ['f' + k, i * 10 + k]));
  wide = wide.Mutate(i, ctx.ParseValueFromJSON(JSON.stringify(fields)));
}
const wideBytes = ctx.NewBinaryFromBuffer(wide.Serialize());
wide.Destroy();
const packetBytes = (() => {
  const v = ctx.ParseValue(wideBytes);
  const p = tarvo.CreatePacket(ledger, 'm', '', 0, false, v);
  v.Destroy();
  return p.Serialize();
})();
const get = ctx.CreateDictionary().Mutate('name', 'get');
const big = 'x'.repeat(2 << 20);
const alone = (made, ...used) => { for (const u of used) u.Destroy(); return made; };
const make = {
  // A 2 MiB text of its own (one JavaScript string, each made into a new text).
  text: () => new tarvo.TarvoValue(big, ctx),
  wide: () => ctx.ParseValue(wideBytes),
  'clone of a clone': () => {
    const v = ctx.ParseValue(wideBytes);
    const c = v.Clone();
    return alone(c.Clone(), v, c);
  },
  'GetPacket of a packet read from bytes': () => {
    const p = tarvo.TarvoPacketContext.LoadFromContents(packetBytes);
    const r = p.ExecuteTransaction(get, '', 0);
    return alone(r.GetPacket(), r, p);
  },
  '20 small values sharing a packet': () => {
    const p = tarvo.TarvoPacketContext.LoadFromContents(packetBytes);
    const values = Array.from({ length: 20 }, () => p.NilObject());
    return alone(values, p);
  },
}[shape];
const rss = () => process.memoryUsage().rss / 2 ** 20;
make(0);
tarvo.GetStdoutContents();
global.gc(); // what the set-up dropped is no part of the measure
const start = rss();
let peak = start;
(async () => {
  for (let i = 1; i <= +count; i++) {
    make(i);
    if (i % 5 === 0) peak = Math.max(peak, rss());
    if (i % 100 === 0) tarvo.GetStdoutContents();
    if (+every && i % +every === 0) await new Promise(setImmediate);
  }
  console.log(JSON.stringify({ start, peak }));
})();
`;

function child(script, args) {
  return new Promise((resolve) => {
    execFile(process.execPath, ['--expose-gc', '-e', script, '--', ...args],
      { cwd: ROOT, timeout: 120000, maxBuffer: 1 << 20 }, (error, stdout, stderr) => resolve({ error, stdout, stderr }));
  });
}

const SHAPES = ['text', 'wide', 'clone of a clone', 'GetPacket of a packet read from bytes',
  '20 small values sharing a packet'];

test.describe(`${OBJECTS} dropped objects keeping 2 to 3 MB each stay under ${BOUND_MB} MB of resident size`,
  { concurrency: 2 }, () => {
    for (const shape of SHAPES) {
      for (const every of [0, 20]) {
        test(`${shape}${every ? `, yielding every ${every}` : ', never yielding'}`, { timeout: 150000 }, async (t) => {
          const r = await child(LOOP, [shape, String(OBJECTS), String(every)]);
          assert.ifError(r.error);
          const { start, peak } = JSON.parse(r.stdout.trim());
          t.diagnostic(`resident size ${start.toFixed(0)} MB at the start, ${peak.toFixed(0)} MB at the peak`);
          assert.ok(peak < BOUND_MB, `peak resident size ${peak.toFixed(0)} MB`);
        });
      }
    }
  });

// A history of holding much and destroying it leaves no head room for dropped objects: the
// process holds 256 MB of values, destroys them all, then, never yielding, drops 200 texts
// of 2 MiB of their own (400 MB in all). Prints the resident size after the values
// went and at its peak, in MB.
const HISTORY = `
const tarvo = require('.');
tarvo.Initialize(true);
const ctx = tarvo.EmptyPacket(false);
const rss = () => process.memoryUsage().rss / 2 ** 20;
const block = Buffer.alloc(4 << 20, 7);
const held = Array.from({ length: 64 }, () => ctx.NewBinaryFromBuffer(block));
for (const v of held) v.Destroy();
const big = 'x'.repeat(2 << 20);
const start = rss();
let peak = start;
for (let i = 1; i <= 200; i++) {
  new tarvo.TarvoValue(big, ctx);
  if (i % 5 === 0) peak = Math.max(peak, rss());
}
console.log(JSON.stringify({ start, peak }));
`;

test(`after 256 MB held and destroyed, 200 dropped texts never yielding stay under ${BOUND_MB} MB`,
  { timeout: 150000 }, async (t) => {
    const r = await child(HISTORY, []);
    assert.ifError(r.error);
    const { start, peak } = JSON.parse(r.stdout.trim());
    t.diagnostic(`resident size ${start.toFixed(0)} MB at the start, ${peak.toFixed(0)} MB at the peak`);
    assert.ok(peak < BOUND_MB, `peak resident size ${peak.toFixed(0)} MB`);
  });

// Builds a dictionary of 2,000 entries that all hold one 1 MiB text, then changes it 200
// times, and counts the full collections each part set off (perf_hooks' gc entries).
const SHARED = `
const tarvo = require('.');
const { PerformanceObserver, constants } = require('node:perf_hooks');
tarvo.Initialize(true);
let major = 0;
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) if (e.detail.kind === constants.NODE_PERFORMANCE_GC_MAJOR) ++major;
}).observe({ entryTypes: ['gc'] });
const settle = () => new Promise((resolve) => setTimeout(resolve, 50));
(async () => {
  const ctx = tarvo.EmptyPacket(false);
  const text = new tarvo.TarvoValue('t'.repeat(1 << 20), ctx);
  await settle();
  const before = major;
  let d = ctx.CreateDictionary();
  for (let i = 0; i < 2000; i++) d = d.Mutate(i, text);
  await settle();
  const built = major - before;
  for (let i = 0; i < 200; i++) d.Mutate(i, i);
  await settle();
  const mutated = major - before - built;
  // Clones of a text just under and just over 64 KiB: the same few bytes each.
  for (const size of [63 << 10, 65 << 10]) {
    const t = new tarvo.TarvoValue('c'.repeat(size), ctx);
    for (let i = 0; i < 100000; i++) t.Clone();
  }
  await settle();
  const cloned = major - before - built - mutated;
  const report = tarvo._MemoryReport();
  console.log(JSON.stringify({ built, mutated, cloned, held: report.held, told: report.told }));
})();
`;

test('a dictionary whose 2,000 entries share one 1 MiB text is counted once: no collection storm',
  { timeout: 150000 }, async (t) => {
    const r = await child(SHARED, []);
    assert.ifError(r.error);
    const { built, mutated, cloned, held, told } = JSON.parse(r.stdout.trim());
    t.diagnostic(`full collections: ${built} building, ${mutated} in 200 changes, ${cloned} in 200,000 clones; ` +
      `engine holds ${(held / 2 ** 20).toFixed(1)} MB, V8 told ${(told / 2 ** 20).toFixed(1)} MB`);
    // Counted per holder, the dictionary's versions came to about 2 GB each.
    assert.ok(held < 64 * 2 ** 20, `engine holds ${held} bytes`);
    assert.ok(Math.abs(held - told) <= 2 ** 20, `V8 told ${told} of ${held} bytes`);
    assert.ok(built + mutated + cloned <= 6, `full collections: ${built}, ${mutated}, ${cloned}`);
  });

// However much live objects hold, dropped ones wait for a sweep only until the engine's heap
// has grown by an eighth of what it holds, kept between 4 and 32 MiB (or 256 bytes per object,
// if that is more): the process holds `live` MiB in 4 MiB values, then drops 150 texts of 2 MiB
// of their own, never yielding. Each is collected at once (gc()), so what stays
// dropped is the sweep's doing alone. Prints the engine's holdings after the live values were
// made, the most that dropped objects held on top of them, in bytes, and the holders then.
const LIVE = `
const tarvo = require('.');
tarvo.Initialize(true);
const ctx = tarvo.EmptyPacket(false);
const live = Number(process.argv.at(-1));
const block = Buffer.alloc(4 << 20, 7);
const held = Array.from({ length: live / 4 }, () => ctx.NewBinaryFromBuffer(block));
const big = 'x'.repeat(2 << 20);
global.gc();
const base = tarvo._MemoryReport().held;
let dropped = 0;
let holders = 0;
for (let i = 1; i <= 150; i++) {
  new tarvo.TarvoValue(big, ctx);
  global.gc();
  const r = tarvo._MemoryReport();
  if (r.held - base > dropped) [dropped, holders] = [r.held - base, r.holders];
}
console.log(JSON.stringify({ base, dropped, holders, kept: held.length }));
`;

test.describe('dropped objects hold at most an eighth of what live ones hold, 32 MiB at the most, before a sweep',
  { concurrency: 2 }, () => {
    const MiB = 2 ** 20;
    // 128 MiB: the eighth governs; 384 MiB: its ceiling does.
    for (const [live, governs] of [[128, 'the eighth'], [384, 'the 32 MiB ceiling']]) {
      test(`${live} MiB held by live objects: ${governs}`, { timeout: 150000 }, async (t) => {
        const r = await child(LIVE, [String(live)]);
        assert.ifError(r.error);
        const { base, dropped, holders } = JSON.parse(r.stdout.trim());
        const allowance = Math.max(Math.min(Math.max(base / 8, 4 * MiB), 32 * MiB), holders * 256);
        // The text that crosses the line comes on top (its 2 MiB text, rounded up): the sweep
        // runs once it is made, and what it holds is part of the next line.
        const object = 2.1 * MiB;
        t.diagnostic(`live ${(base / MiB).toFixed(1)} MiB; dropped objects held at most ` +
          `${(dropped / MiB).toFixed(1)} MiB (allowance ${(allowance / MiB).toFixed(1)} MiB)`);
        assert.ok(dropped <= allowance * 1.02 + object, `${dropped} bytes dropped, allowance ${allowance}`);
        // The rule is what governs, not a tighter one: the dropped objects come close to it.
        assert.ok(dropped > allowance - object, `${dropped} bytes dropped, allowance ${allowance}`);
      });
    }
  });
