'use strict';
// "Destroy" frees an instance's native object at once, and collected instances give their
// engine objects back before their finalisers run: what stays behind must behave, and nothing
// in use may be released (the sanitizer pass runs this file).
const test = require('node:test');
const assert = require('node:assert');
const { load, unitPath, envelope, gc, throwsExact } = require('./support/tarvo');

const tarvo = load();
tarvo.Initialize(true);

test('"Destroy" leaves an empty instance of its class, also when a getter destroys a receiver in use', () => {
  const unit = tarvo.TarvoEvaluationUnit.LoadFromFile(unitPath('host_calls.vorno'));
  const ctx = tarvo.CreatePacket(unit, 'destroy', '', 0, false, 0);
  const v = new tarvo.TarvoValue(5, ctx);
  const clone = v.Clone();
  v.Destroy();
  v.Destroy();
  assert.strictEqual(tarvo.IsTarvoValue(v), true);
  throwsExact(() => v.GetNumber(), Error, 'Tarvo value is invalid, did you miss an earlier error?');
  throwsExact(() => v.Clone().GetNumber(), Error, 'Tarvo value is invalid, did you miss an earlier error?');
  throwsExact(() => v.GetPacket().GetHash(), Error,
    'Tarvo packet is invalid in GetHash, did you miss an earlier error?');
  assert.strictEqual(clone.GetNumber(), 5);
  // A getter of the argument list destroys the receiver before the call reads it.
  const args = [];
  Object.defineProperty(args, 0, { get() { ctx.Destroy(); return clone; } });
  throwsExact(() => ctx.ExecuteFunction('identity', args), Error, 'Tarvo packet is invalid in …');
  assert.strictEqual(tarvo.IsTarvoPacketContext(ctx), true);
  // A destroyed value as an argument is an empty one.
  throwsExact(() => clone.Equals(v), Error, 'Right-hand side tarvo value is invalid, did you miss an earlier error?');
  unit.Destroy();
  throwsExact(() => tarvo.CreatePacket(unit, '', '', 0, false, 0), Error,
    'TARVO evaluation unit is not initialized, …');
});

test('instances collected in a loop that never yields give their engine objects back while the rest stay usable', async () => {
  const unit = tarvo.TarvoEvaluationUnit.LoadFromFile(unitPath('counter.vorno'));
  let ctx = tarvo.CreatePacket(unit, 'sweep', '', 0, false, 0);
  const inc = envelope(ctx, 'inc');
  const get = envelope(ctx, 'get');
  const kept = [];
  // Enough instances for several sweeps, with collections between them; every 500th result
  // and its packet are kept and read at the end.
  for (let i = 1; i <= 30000; i++) {
    const result = ctx.ExecuteTransaction(inc, '', 0);
    ctx = result.GetPacket();
    if (i % 500 === 0) kept.push([i, result, ctx.Clone()]);
    if (i % 7000 === 0) gc();
  }
  for (const [i, result, packet] of kept) {
    assert.strictEqual(result.IsNil(), false);
    assert.strictEqual(packet.ExecuteTransaction(get, '', 0).GetNumber(), i);
  }
  // The finalisers of the collected instances run now, after their engine objects went.
  await new Promise(setImmediate);
  gc();
  await new Promise(setImmediate);
  assert.strictEqual(ctx.ExecuteTransaction(get, '', 0).GetNumber(), 30000);
  assert.strictEqual(kept[0][2].ExecuteTransaction(get, '', 0).GetNumber(), 500);
});
