'use strict';
// "Destroy" frees an instance's native object at once, and collected instances give their
// engine objects back before their finalisers run: what stays behind refuses every use with
// the destroyed error, and nothing in use may be released (the sanitizer pass runs this file).
const test = require('node:test');
const assert = require('node:assert');
const { load, unitPath, envelope, gc, throwsExact } = require('./support/tarvo');

const tarvo = load();
tarvo.Initialize(true);

// Every method of every class, read from the prototypes so that a new method is covered too,
// called on a destroyed object: the destroyed error, whatever the arguments.
function refusesAsDestroyed(fn, className, method) {
  const e = throwsExact(fn, Error, `${className} was destroyed: …`);
  assert.strictEqual(e.code, 'TARVO_DESTROYED', e.message);
  assert.ok(e.message.includes(method), `${e.message} names ${method}`);
}

test('a destroyed object refuses every method of its class, Destroy excepted, and still is of its class', () => {
  const unit = tarvo.TarvoEvaluationUnit.LoadFromFile(unitPath('host_calls.vorno'));
  const ctx = tarvo.CreatePacket(unit, 'destroy', '', 0, false, 0);
  const made = {
    TarvoEvaluationUnit: [() => unit.Clone(), tarvo.IsTarvoEvaluationUnit],
    TarvoPacketContext: [() => ctx.Clone(), tarvo.IsTarvoPacketContext],
    TarvoValue: [() => ctx.CreateDictionary().Mutate('k', 1), tarvo.IsTarvoValue],
  };
  for (const [className, [make, is]] of Object.entries(made)) {
    const methods = Object.getOwnPropertyNames(tarvo[className].prototype).filter((m) => m !== 'constructor');
    assert.ok(methods.length >= 2, className);
    const o = make();
    o.Destroy();
    o.Destroy(); // harmless, and so is every later one
    assert.strictEqual(is(o), true);
    for (const m of methods.filter((name) => name !== 'Destroy')) {
      for (const args of [[], [1], ['x', 2], [o, o, o]]) {
        refusesAsDestroyed(() => o[m](...args), className, `${className}::${m} called after Destroy`);
      }
    }
    assert.strictEqual(o.Destroy(), undefined);
  }
  // The sources of the copies stay whole.
  assert.ok(tarvo.CreatePacket(unit, 'destroy', '', 0, false, 0).GetHash().Equals(ctx.GetHash()));
});

test('a destroyed object passed as an argument is refused, naming the argument', () => {
  const unit = tarvo.TarvoEvaluationUnit.LoadFromFile(unitPath('host_calls.vorno'));
  const ctx = tarvo.CreatePacket(unit, 'destroy', '', 0, false, 0);
  const dict = ctx.CreateDictionary().Mutate('a', 1);
  const gone = (o) => { o.Destroy(); return o; };
  const v = () => gone(new tarvo.TarvoValue(5, ctx));
  const c = () => gone(ctx.Clone());
  const u = () => gone(unit.Clone());
  const cases = [
    ['TarvoValue', () => ctx.ExecuteTransaction(v(), '', 0), 'argument 1 of TarvoPacketContext::ExecuteTransaction'],
    ['TarvoValue', () => ctx.ExecuteTransaction(dict, '', v()), 'argument 3 of TarvoPacketContext::ExecuteTransaction'],
    ['TarvoValue', () => ctx.ExecuteFunction('identity', [dict, v()]), 'argument 2 of TarvoPacketContext::ExecuteFunction'],
    ['TarvoValue', () => ctx.ParseValue(v()), 'argument 1 of TarvoPacketContext::ParseValue'],
    ['TarvoValue', () => dict.Reduce(v()), 'argument 1 of TarvoValue::Reduce'],
    ['TarvoValue', () => dict.Mutate(v(), 1), 'argument 1 of TarvoValue::Mutate'],
    ['TarvoValue', () => dict.Mutate('a', v()), 'argument 2 of TarvoValue::Mutate'],
    ['TarvoValue', () => dict.Equals(v()), 'argument 1 of TarvoValue::Equals'],
    ['TarvoValue', () => dict.Less(v()), 'argument 1 of TarvoValue::Less'],
    ['TarvoValue', () => tarvo.CreatePacket(unit, '', '', v(), false, 0), 'argument 4 of CreatePacket'],
    ['TarvoValue', () => tarvo.CreatePacket(unit, '', '', 0, false, v()), 'argument 6 of CreatePacket'],
    ['TarvoPacketContext', () => new tarvo.TarvoValue(1, c()), 'argument 2 of the TarvoValue constructor'],
    ['TarvoEvaluationUnit', () => tarvo.CreatePacket(u(), '', '', 0, false, 0), 'argument 1 of CreatePacket'],
  ];
  for (const [className, call, where] of cases) refusesAsDestroyed(call, className, where);
  assert.deepStrictEqual(dict.GetKeys().map((k) => k.Visualize()), ['a']);
});

test('a getter that destroys the receiver of a call in progress gets the destroyed error, and the rest stays', () => {
  const unit = tarvo.TarvoEvaluationUnit.LoadFromFile(unitPath('host_calls.vorno'));
  const ctx = tarvo.CreatePacket(unit, 'destroy', '', 0, false, 0);
  const kept = new tarvo.TarvoValue(5, ctx);
  const args = [];
  Object.defineProperty(args, 0, { get() { ctx.Destroy(); return kept; } });
  refusesAsDestroyed(() => ctx.ExecuteFunction('identity', args), 'TarvoPacketContext',
    'TarvoPacketContext::ExecuteFunction called after Destroy');
  assert.strictEqual(kept.GetNumber(), 5);
  assert.strictEqual(kept.GetPacket().TransactionsList().length >= 0, true);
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
