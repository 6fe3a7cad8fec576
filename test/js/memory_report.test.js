'use strict';
// What V8 is told of the engine's memory costs the same whatever a result holds: no walk of
// values or packets, only the engine's own count of the bytes it holds, told in 1 MiB steps.
// The module's report counters (_MemoryReport, not part of the interface) show the work.
const test = require('node:test');
const assert = require('node:assert');
const { load, unitPath } = require('./support/tarvo');

const tarvo = load();
tarvo.Initialize(true);

const ledger = tarvo.TarvoEvaluationUnit.LoadFromFile(unitPath('ledger.vorno'));
const report = () => tarvo._MemoryReport();

// A ledger packet whose state is a dictionary of n entries of small dictionaries.
function packetOf(n) {
  const ctx = tarvo.EmptyPacket(false);
  let state = ctx.CreateDictionary();
  for (let i = 0; i < n; i++) state = state.Mutate(i, ctx.CreateDictionary().Mutate('v', i));
  const packet = tarvo.CreatePacket(ledger, 'report', '', 0, false, state);
  return { packet, state };
}

// The report's work over `calls` requests of each kind on a packet holding n entries.
function workOn(n, calls) {
  const { packet, state } = packetOf(n);
  const get = packet.CreateDictionary().Mutate('name', 'get');
  const before = report();
  for (let i = 0; i < calls; i++) {
    packet.ExecuteTransaction(get, '', 0).Destroy();
    const r = packet.ExecuteTransaction(get, '', 0);
    r.GetPacket().Destroy();
    r.Destroy();
    state.Mutate(-1, i).Destroy();
    state.Clone().Destroy();
  }
  const after = report();
  return { checks: after.checks - before.checks, visited: after.visited - before.visited };
}

test('the report does the same work for a result of any size: one check per object, no walk', () => {
  const calls = 200;
  const small = workOn(10, calls);
  const large = workOn(20000, calls);
  // One check when each of the 5 objects per round is made and one when it is destroyed.
  assert.deepStrictEqual(small, { checks: 10 * calls, visited: 0 });
  assert.deepStrictEqual(large, small);
});

test('V8 is told what the engine holds, within a step, as it grows and shrinks', () => {
  const ctx = tarvo.EmptyPacket(false);
  const MiB = 1 << 20;
  const texts = Array.from({ length: 8 }, (_, i) => new tarvo.TarvoValue(String(i).repeat(MiB), ctx));
  const piece = ctx.ExecuteFunction('_substr', [texts[0], new tarvo.TarvoValue(1000), new tarvo.TarvoValue(8)]);
  // Destroy makes no object, so no sweep gives back anything else from here on.
  const all = report();
  assert.ok(Math.abs(all.held - all.told) < MiB, `told ${all.told} of ${all.held}`);
  for (const t of texts) t.Destroy();
  const windowed = report();
  // All eight texts go: a result keeps only its own bytes, not the text it was cut from.
  const freed = all.held - windowed.held;
  assert.ok(freed >= 8 * MiB && freed < 8.5 * MiB, `${freed} bytes freed with eight 1 MiB texts`);
  piece.Destroy();
  const none = report();
  const kept = windowed.held - none.held;
  assert.ok(kept < 4096, `${kept} bytes kept by the piece`);
  assert.ok(Math.abs(none.held - none.told) < MiB, `told ${none.told} of ${none.held}`);
});
