'use strict';
// Objects of every origin dropped without "Destroy", each holding about 0.4 MB of engine memory
// that no other live object reports: run results, clones and reductions of destroyed sources,
// packets created, read or taken from results. Each reports what it holds to V8, so collection
// keeps pace whether or not the loop yields. Each loop runs in a fresh process, whose resident
// size is its own; held all at once, the objects of one loop take over 450 MB.
const test = require('node:test');
const assert = require('node:assert');
const { execFile } = require('node:child_process');
const { ROOT } = require('./support/tarvo');

const OBJECTS = 1200;
// About 50 MB at the start; the collector's thresholds and a sweep's lag leave some tens of MB.
const BOUND_MB = 200;

// Makes OBJECTS objects of one kind and drops them, yielding every `every` (0: never); prints
// the resident size at the start and at its peak, in MB. A kind makes one object from the
// i-th 900-entry array (about 0.4 MB in the engine), destroying every other object it used.
const LOOP = `
const tarvo = require('.');
tarvo.Initialize(true);
const [kind, count, every] = process.argv.slice(-3);
const unit = (name) => tarvo.TarvoEvaluationUnit.LoadFromFile('test/fixtures/units/' + name);
const ctx = tarvo.CreatePacket(unit('host_calls.vorno'), 'm', '', 0, false, 0);
const ledger = unit('ledger.vorno');
const list = (i) => JSON.stringify(Array.from({ length: 900 }, (_, k) => k * 7919 + i));
const text = new tarvo.TarvoValue(list(0), ctx);
const get = ctx.CreateDictionary().Mutate('name', 'get');
// A packet whose state holds the i-th array, which nothing else holds.
const holding = (i) => {
  const a = ctx.ParseValueFromJSON(list(i));
  const p = tarvo.CreatePacket(ledger, 'm', '', 0, false, a);
  a.Destroy();
  return p;
};
const bytes = holding(0).Serialize();
const alone = (made, ...used) => { for (const u of used) u.Destroy(); return made; };
const make = {
  ExecuteFunction: () => ctx.ExecuteFunction('_from_json', [text]),
  ExecuteTransaction: () => {
    const p = tarvo.TarvoPacketContext.LoadFromContents(bytes);
    return alone(p.ExecuteTransaction(get, '', 0), p);
  },
  GetPacket: () => {
    const p = tarvo.TarvoPacketContext.LoadFromContents(bytes);
    const r = p.ExecuteTransaction(get, '', 0);
    return alone(r.GetPacket(), r, p);
  },
  Clone: (i) => { const v = ctx.ParseValueFromJSON(list(i)); return alone(v.Clone(), v); },
  Reduce: (i) => { const v = ctx.ParseValueFromJSON('{"a": ' + list(i) + '}'); return alone(v.Reduce('a'), v); },
  CreatePacket: (i) => holding(i),
  'TarvoPacketContext Clone': (i) => { const p = holding(i); return alone(p.Clone(), p); },
  LoadFromContents: () => tarvo.TarvoPacketContext.LoadFromContents(bytes),
}[kind];
const rss = () => process.memoryUsage().rss / 2 ** 20;
make(0);
const start = rss();
let peak = start;
(async () => {
  for (let i = 1; i <= +count; i++) {
    make(i);
    if (i % 25 === 0) peak = Math.max(peak, rss());
    if (+every && i % +every === 0) await new Promise(setImmediate);
  }
  console.log(JSON.stringify({ start, peak }));
})();
`;

function loop(kind, every) {
  return new Promise((resolve) => {
    execFile(process.execPath, ['-e', LOOP, '--', kind, String(OBJECTS), String(every)],
      { cwd: ROOT, timeout: 280000, maxBuffer: 1 << 20 }, (error, stdout, stderr) => resolve({ error, stdout, stderr }));
  });
}

const KINDS = ['ExecuteFunction', 'ExecuteTransaction', 'GetPacket', 'Clone', 'Reduce', 'CreatePacket',
  'TarvoPacketContext Clone', 'LoadFromContents'];
// The loops that never yield, where no finaliser runs, for every kind; yielding, for the run
// results, whose objects the collector otherwise never saw.
const CASES = [...KINDS.map((kind) => [kind, 0]), ['ExecuteFunction', 100], ['ExecuteTransaction', 100]];

test.describe(`${OBJECTS} dropped objects of 0.4 MB each stay under ${BOUND_MB} MB of resident size`,
  { concurrency: 2 }, () => {
    for (const [kind, every] of CASES) {
      test(`${kind} results${every ? `, yielding every ${every}` : ', never yielding'}`, { timeout: 300000 },
        async (t) => {
          const r = await loop(kind, every);
          assert.ifError(r.error);
          const { start, peak } = JSON.parse(r.stdout.trim());
          t.diagnostic(`resident size ${start.toFixed(0)} MB at the start, ${peak.toFixed(0)} MB at the peak`);
          assert.ok(peak < BOUND_MB, `peak resident size ${peak.toFixed(0)} MB`);
        });
    }
  });
