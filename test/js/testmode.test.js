'use strict';
// Everything the module does in test mode, in one process: argument checks, class checks,
// empty objects, packets, transactions, direct calls and values.
const { describe, it, before } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const { load, unitPath, unitBytes, ENTROPY, hexDigits, throwsExact, errorStarting,
  envelope, sameBytes, runNode, gc, ignoredArgumentRefusals, wrongTypeRefusals } = require('./support/tarvo');

const tarvo = load();
const { TarvoEvaluationUnit, TarvoPacketContext, TarvoValue } = tarvo;
tarvo.Initialize(true);

let calls; // globals for direct calls, no transactions
let ctx; // its packet
let counter; // the counter program: envelope decoder, "__init", "inc", read-only "get"
let counterCache;
before(() => {
  calls = TarvoEvaluationUnit.LoadFromFile(unitPath('host_calls.vorno'));
  counter = TarvoEvaluationUnit.LoadFromFile(unitPath('counter.vorno'));
  ctx = tarvo.CreatePacket(calls, 'tests', '', 0, false, 0);
});
// The counter's packet after "__init": n = 0.
const counterPacket = () => (counterCache ??= tarvo.CreatePacket(counter, 'tests', '', 0, false, 0));

const nilValue = () => ctx.NilObject();
const emptyValue = () => new TarvoValue();
const destroyedValue = () => { const v = new TarvoValue(7); v.Destroy(); return v; };
const destroyedContext = () => { const c = ctx.Clone(); c.Destroy(); return c; };
const destroyedUnit = () => { const u = calls.Clone(); u.Destroy(); return u; };
const stderrNow = () => tarvo.GetStderrContents();
const INVALID_VALUE = 'Tarvo value is invalid, did you miss an earlier error?';
const invalidPacket = (tag) => `Tarvo packet is invalid in ${tag}, did you miss an earlier error?`;
const get = (c) => c.ExecuteTransaction(envelope(c, 'get'), '', 0);
const inc = (c) => c.ExecuteTransaction(envelope(c, 'inc'), '', 0);

// ---------------------------------------------------------------------------------------------
// Argument checks. Each entry: the call with valid arguments, and per position what it takes:
// a plain type, a value argument (with the entry's name in its description), or 'skip' (checked
// elsewhere). Every text numbers the argument from 1: position i is argument i + 1.
const S = { type: 'String' };
const N = { type: 'Number' };
const B = { type: 'Boolean' };
const BUF = { type: 'Buffer' };
const V = (where) => ({ value: where });
const described = (kind, i) => `argument ${i + 1} of ${kind.value}`;
const SKIP = {};

function entries() {
  const u = calls;
  const v = () => new TarvoValue(3);
  return [
    ['Initialize', (...a) => tarvo.Initialize(...a), [true], [B]],
    ['EmptyPacket', (...a) => tarvo.EmptyPacket(...a), [false], [B]],
    ['CreatePacket', (...a) => tarvo.CreatePacket(...a), [u, 's', '', 0, false, 0],
      [SKIP, S, S, V('CreatePacket'), B, V('CreatePacket')]],
    ['IsTarvoValue', (...a) => tarvo.IsTarvoValue(...a), [1], [SKIP]],
    ['IsTarvoPacketContext', (...a) => tarvo.IsTarvoPacketContext(...a), [1], [SKIP]],
    ['IsTarvoEvaluationUnit', (...a) => tarvo.IsTarvoEvaluationUnit(...a), [1], [SKIP]],
    ['SystemTime', (...a) => tarvo.SystemTime(...a), [], []],
    ['ParseTime', (...a) => tarvo.ParseTime(...a), ['x'], [S]],
    ['GetRandomBytes', (...a) => tarvo.GetRandomBytes(...a), [4], [N]],
    ['GetStderrContents', (...a) => tarvo.GetStderrContents(...a), [], []],
    ['GetStdoutContents', (...a) => tarvo.GetStdoutContents(...a), [], []],
    ['unit.Destroy', (...a) => u.Clone().Destroy(...a), [], []],
    ['unit.Clone', (...a) => u.Clone(...a), [], []],
    ['TarvoEvaluationUnit.LoadFromFile', (...a) => TarvoEvaluationUnit.LoadFromFile(...a), ['/x'], [S]],
    ['TarvoEvaluationUnit.LoadFromContents', (...a) => TarvoEvaluationUnit.LoadFromContents(...a),
      [Buffer.alloc(1)], [BUF]],
    ['context.Destroy', (...a) => ctx.Clone().Destroy(...a), [], []],
    ['context.ParseValue', (...a) => ctx.ParseValue(...a), [1], [V('TarvoPacketContext::ParseValue')]],
    ['context.ParseValueFromJSON', (...a) => ctx.ParseValueFromJSON(...a), ['[1]'], [S]],
    ['context.CreateDictionary', (...a) => ctx.CreateDictionary(...a), [], []],
    ['context.NewBinaryFromHex', (...a) => ctx.NewBinaryFromHex(...a), ['00'], [S]],
    ['context.NewBinaryFromBuffer', (...a) => ctx.NewBinaryFromBuffer(...a), [Buffer.alloc(1)], [BUF]],
    ['context.ExecuteTransaction', (...a) => ctx.ExecuteTransaction(...a), [envelope(ctx, 'get'), '', 0],
      [V('TarvoPacketContext::ExecuteTransaction'), S, V('TarvoPacketContext::ExecuteTransaction')]],
    ['context.ExecuteFunction', (...a) => ctx.ExecuteFunction(...a), ['identity', []], [S, SKIP]],
    ['context.GetHash', (...a) => ctx.GetHash(...a), [], []],
    ['context.GetContainerID', (...a) => ctx.GetContainerID(...a), [], []],
    ['context.GetCodeID', (...a) => ctx.GetCodeID(...a), [], []],
    ['context.Serialize', (...a) => ctx.Serialize(...a), [], []],
    ['context.Clone', (...a) => ctx.Clone(...a), [], []],
    ['context.TransactionsList', (...a) => ctx.TransactionsList(...a), [], []],
    ['context.NilObject', (...a) => ctx.NilObject(...a), [], []],
    ['TarvoPacketContext.LoadFromFile', (...a) => TarvoPacketContext.LoadFromFile(...a), ['/x'], [S]],
    ['TarvoPacketContext.LoadFromContents', (...a) => TarvoPacketContext.LoadFromContents(...a),
      [Buffer.alloc(1)], [BUF]],
    ...['Destroy', 'Clone', 'Visualize', 'Serialize', 'GetHash', 'GetNumber', 'GetBoolean', 'GetBinary', 'IsNil',
      'GetKeys'].map((m) => [`value.${m}`, (...a) => v()[m](...a), [], []]),
    ['value.Reduce', (...a) => v().Reduce(...a), [1], [V('TarvoValue::Reduce')]],
    ['value.Mutate', (...a) => v().Mutate(...a), [1, 2],
      [V('TarvoValue::Mutate'), V('TarvoValue::Mutate')]],
    ['value.Equals', (...a) => v().Equals(...a), [1], [V('TarvoValue::Equals')]],
    ['value.Less', (...a) => v().Less(...a), [1], [V('TarvoValue::Less')]],
  ];
}

// Not of the type, and no coercion: boxed primitives and texts that spell a value fail too.
const WRONG = {
  String: [5, true, null, undefined, new String('x'), Buffer.from('x'), {}, Symbol('s'), 5n],
  Number: ['5', true, null, undefined, new Number(5), 5n, {}, [5]],
  Boolean: [1, 0, 'true', null, undefined, new Boolean(true), {}],
  Buffer: ['ab', 5, null, undefined, [1, 2], { length: 1 }, new ArrayBuffer(2)],
};
// Refused as value arguments: neither a value object nor a string, number or boolean.
const NOT_VALUES = [undefined, null, {}, [], Symbol('s'), 5n, () => 1, new Date(0), NaN, Infinity, -Infinity, 2 ** 64];

describe('argument checks', () => {
  it('a wrong count throws TypeError "Expected <n> arguments", before any argument is looked at', () => {
    for (const [name, call, good] of entries()) {
      const n = good.length;
      throwsExact(() => call(...good, 0), TypeError, `Expected ${n} arguments`);
      if (n > 0) throwsExact(() => call(...good.slice(0, n - 1)), TypeError, `Expected ${n} arguments`);
      if (n > 0) throwsExact(() => call(), TypeError, `Expected ${n} arguments`);
      assert.ok(true, name);
    }
  });

  it('a plain argument of another type throws "Expected <Type> value at position <n>", counted from 1', () => {
    for (const [name, call, good, kinds] of entries()) {
      kinds.forEach((kind, i) => {
        if (!kind.type) return;
        for (const bad of WRONG[kind.type]) {
          const args = good.slice();
          args[i] = bad;
          assert.throws(() => call(...args),
            (e) => e.constructor === TypeError && e.message === `Expected ${kind.type} value at position ${i + 1}`,
            `${name} position ${i} given ${typeof bad} ${String(bad?.constructor?.name)}`);
        }
      });
    }
  });

  it('a value argument of no accepted kind throws "Expected TARVO object for <description>" and echoes it on stderr', () => {
    stderrNow();
    for (const [name, call, good, kinds] of entries()) {
      kinds.forEach((kind, i) => {
        if (!kind.value) return;
        const text = `Expected TARVO object for ${described(kind, i)}`;
        for (const bad of NOT_VALUES) {
          const args = good.slice();
          args[i] = bad;
          assert.throws(() => call(...args), (e) => e.constructor === TypeError && e.message === text,
            `${name} position ${i} given ${String(bad?.toString?.() ?? bad)}`);
          assert.strictEqual(stderrNow(), `${text}\n`, `${name} position ${i}: the echo`);
        }
      });
    }
  });

  it('an object of another module class at a value position is refused with that position\'s own text', () => {
    for (const [name, call, good, kinds] of entries()) {
      kinds.forEach((kind, i) => {
        if (!kind.value) return;
        for (const foreign of [ctx, calls, new TarvoPacketContext(), new TarvoEvaluationUnit(), destroyedContext()]) {
          const args = good.slice();
          args[i] = foreign;
          throwsExact(() => call(...args), TypeError, `Expected TARVO object for ${described(kind, i)}`);
        }
      });
    }
    stderrNow();
  });

  it('a destroyed value at a value position is refused naming that argument, counted from 1', () => {
    for (const [, call, good, kinds] of entries()) {
      kinds.forEach((kind, i) => {
        if (!kind.value) return;
        const args = good.slice();
        args[i] = destroyedValue();
        const e = throwsExact(() => call(...args), Error, `TarvoValue was destroyed: passed as ${described(kind, i)}`);
        assert.strictEqual(e.code, 'TARVO_DESTROYED');
      });
    }
  });

  it('strings, numbers and booleans are taken at value positions', () => {
    const d = ctx.CreateDictionary().Mutate('k', 5).Mutate(7, true).Mutate(false, 'x');
    assert.strictEqual(d.Reduce('k').GetNumber(), 5);
    assert.strictEqual(d.Reduce(7).GetBoolean(), true);
    assert.strictEqual(d.Reduce(false).Visualize(), 'x');
    assert.strictEqual(new TarvoValue(5).Equals(5), true);
    assert.strictEqual(new TarvoValue('a').Less('b'), true);
  });

  it('the argument number counts from 1 for every class and function', () => {
    throwsExact(() => ctx.ExecuteTransaction(envelope(ctx, 'get'), '', null), TypeError,
      'Expected TARVO object for argument 3 of TarvoPacketContext::ExecuteTransaction');
    throwsExact(() => new TarvoValue(1).Mutate(1, null), TypeError,
      'Expected TARVO object for argument 2 of TarvoValue::Mutate');
    // Mutate converts its key completely, refusal included, before it looks at the new value.
    throwsExact(() => new TarvoValue(1).Mutate(null, null), TypeError,
      'Expected TARVO object for argument 1 of TarvoValue::Mutate');
    throwsExact(() => ctx.ExecuteFunction(7, []), TypeError, 'Expected String value at position 1');
    throwsExact(() => tarvo.CreatePacket(ctx, '', '', 0, false, 0), TypeError,
      'Expected TARVO evaluation unit for argument 1 of CreatePacket');
    stderrNow();
  });

  it('"CreatePacket" checks its unit first: a non-unit is a TypeError, an empty unit an Error, both echoed', () => {
    const notUnit = 'Expected TARVO evaluation unit for argument 1 of CreatePacket';
    const emptyUnit =
      'TARVO evaluation unit is not initialized, did you use a default constructor or missed an earlier error?';
    stderrNow();
    for (const bad of [undefined, null, 5, 'counter', {}, [], ctx, new TarvoValue(1), new TarvoPacketContext()]) {
      // Later arguments wrong too: the unit is looked at first.
      throwsExact(() => tarvo.CreatePacket(bad, 1, 2, null, 4, null), TypeError, notUnit);
      assert.strictEqual(stderrNow(), `${notUnit}\n`);
    }
    for (const unit of [new TarvoEvaluationUnit(), new TarvoEvaluationUnit().Clone()]) {
      throwsExact(() => tarvo.CreatePacket(unit, 1, 2, null, 4, null), Error, emptyUnit);
      assert.strictEqual(stderrNow(), `${emptyUnit}\n`);
    }
  });

  it('"ExecuteFunction" takes only an array of values, and a new value only a packet context: TypeErrors', () => {
    throwsExact(() => ctx.ExecuteFunction(7, []), TypeError, 'Expected String value at position 1');
    for (const [what, call, message] of wrongTypeRefusals(tarvo, calls, ctx)) {
      assert.strictEqual(throwsExact(call, TypeError, message).message, message, what);
    }
    // An empty value is of the right type, with nothing to copy.
    throwsExact(() => ctx.ExecuteFunction('identity', [emptyValue()]), Error, INVALID_VALUE);
  });

  it('a DataView at a Buffer position is a TypeError', () => {
    const view = new DataView(new ArrayBuffer(4));
    for (const call of [() => TarvoEvaluationUnit.LoadFromContents(view), () => TarvoPacketContext.LoadFromContents(view),
      () => ctx.NewBinaryFromBuffer(view)]) {
      throwsExact(call, TypeError, 'Expected Buffer value at position 1');
    }
  });

  it('"GetRandomBytes" reads its count as a whole 64-bit number', () => {
    assert.strictEqual(tarvo.GetRandomBytes(256).GetBinary().length, 256);
    assert.strictEqual(tarvo.GetRandomBytes(1).GetBinary().length, 1);
    assert.strictEqual(tarvo.GetRandomBytes(3.9).GetBinary().length, 3);
    for (const n of [0, -1, -(2 ** 40), 0.5]) {
      throwsExact(() => tarvo.GetRandomBytes(n), Error, 'Length of random bytes is expected to be greater than 0.');
    }
    for (const n of [257, 2 ** 32 + 5, 2 ** 32, 2 ** 62]) {
      throwsExact(() => tarvo.GetRandomBytes(n), Error, 'Maximum length of random bytes is 256.');
    }
    for (const n of [NaN, Infinity, -Infinity, 2 ** 64, -(2 ** 70)]) {
      throwsExact(() => tarvo.GetRandomBytes(n), TypeError, 'Expected Number value at position 1');
    }
    const a = tarvo.GetRandomBytes(32).GetBinary();
    const b = tarvo.GetRandomBytes(32).GetBinary();
    assert.ok(!sameBytes(a, b), 'two draws of 32 random bytes are equal');
  });
});

// ---------------------------------------------------------------------------------------------
describe('class checks', () => {
  it('each "Is" function answers for its own class only, emptied objects included, and never throws', () => {
    const objects = { value: [new TarvoValue(1), emptyValue(), destroyedValue()],
      context: [ctx, new TarvoPacketContext(), destroyedContext()],
      unit: [calls, counter, new TarvoEvaluationUnit(), destroyedUnit()] };
    const is = { value: tarvo.IsTarvoValue, context: tarvo.IsTarvoPacketContext, unit: tarvo.IsTarvoEvaluationUnit };
    for (const [kind, fn] of Object.entries(is)) {
      for (const [objectKind, list] of Object.entries(objects)) {
        for (const o of list) assert.strictEqual(fn(o), kind === objectKind, `${kind} given a ${objectKind}`);
      }
      for (const other of [undefined, null, 0, 'x', {}, [], Symbol('s'), 1n, () => 1,
        Object.create(TarvoValue.prototype), Object.create(TarvoPacketContext.prototype)]) {
        assert.strictEqual(fn(other), false);
      }
      throwsExact(() => fn(), TypeError, 'Expected 1 arguments');
    }
  });

  it('the class is the one an object was made as, not its prototype', () => {
    const odd = Reflect.construct(TarvoValue, [1], TarvoPacketContext);
    assert.ok(odd instanceof TarvoPacketContext);
    assert.deepStrictEqual([tarvo.IsTarvoValue(odd), tarvo.IsTarvoPacketContext(odd)], [true, false]);
    assert.strictEqual(TarvoValue.prototype.GetNumber.call(odd), 1);
    assert.throws(() => odd.GetHash(), (e) => e.constructor === TypeError);
    // A subclass is its base class.
    class Twice extends TarvoValue { twice() { return this.GetNumber() * 2; } }
    const x = new Twice(21);
    assert.strictEqual(x.twice(), 42);
    assert.ok(tarvo.IsTarvoValue(x));
    assert.ok(x.Equals(21));
    for (const C of [TarvoValue, TarvoPacketContext, TarvoEvaluationUnit]) {
      assert.throws(() => C(1), (e) => e.constructor === TypeError);
      assert.throws(() => C.call(Object.create(C.prototype), 1), (e) => e.constructor === TypeError);
    }
  });

  it('the value constructor takes undefined or null for no packet', () => {
    for (const none of [undefined, null]) {
      const v = new TarvoValue('x', none);
      assert.strictEqual(v.Visualize(), 'x');
      throwsExact(() => v.GetPacket().GetHash(), Error, invalidPacket('GetHash'));
      throwsExact(() => v.Reduce(1), Error,
        'Packet associated with this value is not valid, the value can not be reduced without an associated packet context');
    }
    const bound = new TarvoValue('x', ctx);
    assert.ok(bound.GetPacket().GetHash().Equals(ctx.GetHash()));
    throwsExact(() => new TarvoValue('x', destroyedContext()), Error,
      'TarvoPacketContext was destroyed: passed as argument 2 of the TarvoValue constructor');
  });

  it('a method called on an object of another class throws and the process lives', () => {
    // In a child process: reading one class's native object as another's may crash.
    const r = runNode(`
      const t = require('.'); t.Initialize(true);
      const unit = t.TarvoEvaluationUnit.LoadFromFile('test/fixtures/units/host_calls.vorno');
      const ctx = t.CreatePacket(unit, '', '', 0, false, 0);
      const value = ctx.CreateDictionary().Mutate('a', 1);
      const objects = { TarvoValue: value, TarvoPacketContext: ctx, TarvoEvaluationUnit: unit };
      const args = { Reduce: ['a'], Mutate: ['a', 2], Equals: [1], Less: [1], ParseValue: [1], ParseValueFromJSON: ['1'],
        NewBinaryFromHex: ['00'], NewBinaryFromBuffer: [Buffer.alloc(1)], ExecuteFunction: ['identity', []],
        ExecuteTransaction: ['x', '', 0] };
      let bad = [];
      for (const [cls, C] of Object.entries({ TarvoValue: t.TarvoValue, TarvoPacketContext: t.TarvoPacketContext,
          TarvoEvaluationUnit: t.TarvoEvaluationUnit })) {
        for (const m of Object.getOwnPropertyNames(C.prototype)) {
          if (m === 'constructor') continue;
          for (const [other, o] of Object.entries(objects)) {
            if (other === cls) continue;
            for (const self of [o, {}, Object.create(C.prototype)]) {
              try {
                C.prototype[m].apply(self, args[m] || []);
                if (self === o) bad.push(cls + '.' + m + ' on ' + other + ' returned');
              } catch (e) {
                if (!(e instanceof Error)) bad.push(cls + '.' + m + ' threw ' + String(e));
              }
            }
          }
        }
      }
      process.stdout.write(JSON.stringify(bad));`);
    assert.strictEqual(r.signal, null, `crashed: ${r.signal}\n${r.stderr.slice(-2000)}`);
    assert.strictEqual(r.status, 0, r.stderr.slice(-2000));
    assert.deepStrictEqual(JSON.parse(r.stdout), []);
  });
});

// ---------------------------------------------------------------------------------------------
describe('empty objects', () => {
  it('every packet-context method on an empty context names itself in its Error', () => {
    for (const c of [new TarvoPacketContext(), new TarvoPacketContext().Clone()]) {
      const calls = {
        GetHash: () => c.GetHash(), GetCodeID: () => c.GetCodeID(), GetContainerID: () => c.GetContainerID(),
        Serialize: () => c.Serialize(), NilObject: () => c.NilObject(), CreateDictionary: () => c.CreateDictionary(),
        ParseValueFromJSON: () => c.ParseValueFromJSON('1'), NewBinaryFromHex: () => c.NewBinaryFromHex('00'),
        NewBinaryFromBuffer: () => c.NewBinaryFromBuffer(Buffer.alloc(1)), ParseValue: () => c.ParseValue(1),
        TransactionList: () => c.TransactionsList(), ExecuteFunction1: () => c.ExecuteFunction('identity', []),
        ExecuteTransaction: () => c.ExecuteTransaction(envelope(ctx, 'get'), '', 0),
      };
      for (const [tag, call] of Object.entries(calls)) throwsExact(call, Error, invalidPacket(tag));
      c.Destroy();
      c.Destroy();
      assert.ok(tarvo.IsTarvoPacketContext(c));
    }
    tarvo.GetStdoutContents();
  });

  it('every value method on an empty value throws its Error; Clone, Destroy and GetPacket work', () => {
    for (const v of [emptyValue(), emptyValue().Clone()]) {
      for (const m of ['IsNil', 'GetNumber', 'GetBoolean', 'Visualize', 'Serialize', 'GetHash', 'GetKeys']) {
        throwsExact(() => v[m](), Error, INVALID_VALUE);
      }
      throwsExact(() => v.Reduce(1), Error, INVALID_VALUE);
      throwsExact(() => v.Mutate('k', 1), Error, INVALID_VALUE);
      throwsExact(() => v.GetBinary(), Error, 'Tarvo Value is invalid, did you miss an earlier error?');
      throwsExact(() => v.Equals(1), Error, 'Left-hand side tarvo value is invalid, did you miss an earlier error?');
      throwsExact(() => v.Less(1), Error, 'Left-hand side tarvo value is invalid, did you miss an earlier error?');
      throwsExact(() => v.Clone().IsNil(), Error, INVALID_VALUE);
      throwsExact(() => v.GetPacket().GetHash(), Error, invalidPacket('GetHash'));
      v.Destroy();
    }
  });

  it('an empty value passed as an argument is refused, never read', () => {
    const dict = ctx.CreateDictionary().Mutate('a', 1);
    for (const e of [emptyValue()]) {
      throwsExact(() => new TarvoValue(1).Equals(e), Error,
        'Right-hand side tarvo value is invalid, did you miss an earlier error?');
      throwsExact(() => new TarvoValue(1).Less(e), Error,
        'Right-hand side tarvo value is invalid, did you miss an earlier error?');
      throwsExact(() => dict.Reduce(e), Error, 'Reducer value is invalid, did you miss an earlier error?');
      throwsExact(() => dict.Mutate(e, 1), Error, 'Reducer value is invalid, did you miss an earlier error?');
      throwsExact(() => dict.Mutate('a', e), Error, INVALID_VALUE);
      throwsExact(() => ctx.ParseValue(e), Error, INVALID_VALUE);
      throwsExact(() => ctx.ExecuteTransaction(e, '', 0), Error, INVALID_VALUE);
      throwsExact(() => ctx.ExecuteTransaction(envelope(ctx, 'get'), '', e), Error, INVALID_VALUE);
      throwsExact(() => tarvo.CreatePacket(calls, '', '', e, false, 0), Error, INVALID_VALUE);
      throwsExact(() => tarvo.CreatePacket(calls, '', '', 0, false, e), Error, INVALID_VALUE);
    }
    assert.deepStrictEqual(dict.GetKeys().map((k) => k.Visualize()), ['a']);
  });

  it('values and clones outlive the objects they came from', () => {
    const c = ctx.Clone();
    const hash = c.GetHash();
    const dict = c.CreateDictionary().Mutate('a', 1);
    c.Destroy();
    c.Destroy();
    assert.ok(hash.Equals(ctx.GetHash()));
    assert.strictEqual(dict.Reduce('a').GetNumber(), 1);
    assert.ok(dict.GetPacket().GetHash().Equals(ctx.GetHash()));
    assert.ok(ctx.GetHash().Equals(hash), 'destroying a clone emptied its source');

    const v = new TarvoValue(9);
    const clone = v.Clone();
    const h = v.GetHash();
    v.Destroy();
    assert.strictEqual(clone.GetNumber(), 9);
    assert.ok(h.Equals(new TarvoValue(9).GetHash()));

    const u = calls.Clone();
    calls.Clone().Destroy();
    assert.ok(tarvo.CreatePacket(u, '', '', 0, false, 0).GetCodeID().Equals(ctx.GetCodeID()));
  });
});

// ---------------------------------------------------------------------------------------------
describe('facade failures are Errors with their messages', () => {
  it('units: missing files, empty and foreign bytes', () => {
    const missing = path.join(os.tmpdir(), 'tarvo-no-such-unit.vorno');
    errorStarting(() => TarvoEvaluationUnit.LoadFromFile(missing), `while loading tarvo evaluation unit ${missing}: `);
    for (const bytes of [Buffer.alloc(0), Buffer.from('not a unit at all'), unitBytes('counter.vorno').subarray(0, 40),
      unitBytes('wrong_digest.vorno')]) {
      errorStarting(() => TarvoEvaluationUnit.LoadFromContents(bytes), 'TW_EvaluationUnit::LoadFromContents: ');
    }
  });

  it('a path is shown escaped: a line end in it starts no line of the message', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-js-'));
    try {
      const missing = path.join(dir, 'a\nforged: b');
      const garbage = path.join(dir, 'c\x1b\nforged: "d"\\');
      fs.writeFileSync(garbage, 'not a packet, not a unit');
      const shown = (p) => p.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\n/g, '\\x0A').replace(/\x1b/g, '\\x1B');
      for (const [call, start] of [
        [() => TarvoPacketContext.LoadFromFile(missing), `Failed to open file ${shown(missing)}`],
        [() => TarvoEvaluationUnit.LoadFromFile(missing), `while loading tarvo evaluation unit ${shown(missing)}: `],
        [() => TarvoPacketContext.LoadFromFile(garbage), `While loading packet from file ${shown(garbage)}: `],
        [() => TarvoEvaluationUnit.LoadFromFile(garbage), `while loading tarvo evaluation unit ${shown(garbage)}: `],
      ]) {
        const e = errorStarting(call, start);
        assert.ok(!/\nforged/.test(e.message), e.message);
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('a path and what the log says of it are joined by ": ", for every file that cannot be read', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-js-'));
    try {
      const garbage = path.join(dir, 'garbage');
      fs.writeFileSync(garbage, 'not a packet, not a unit');
      const empty = path.join(dir, 'empty');
      fs.writeFileSync(empty, '');
      const cut = path.join(dir, 'cut');
      fs.writeFileSync(cut, ctx.Serialize().subarray(0, 40));
      const cutUnit = path.join(dir, 'cut unit');
      fs.writeFileSync(cutUnit, unitBytes('counter.vorno').subarray(0, 40));
      const loads = [[TarvoPacketContext, 'While loading packet from file '],
        [TarvoEvaluationUnit, 'while loading tarvo evaluation unit ']];
      for (const [cls, prefix] of loads) {
        for (const file of ['/', dir, garbage, empty, cut, cutUnit]) {
          assert.throws(() => cls.LoadFromFile(file), (e) => {
            assert.strictEqual(e.constructor, Error);
            assert.ok(e.message.startsWith(`${prefix}${file}: `) && e.message.length > prefix.length + file.length + 2,
              `${cls.name} ${file}: ${e.message}`);
            return true;
          });
        }
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('packet byte forms: missing files, empty, foreign, cut and damaged bytes', () => {
    const missing = path.join(os.tmpdir(), 'tarvo-no-such-packet');
    throwsExact(() => TarvoPacketContext.LoadFromFile(missing), Error, `Failed to open file ${missing}`);
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-js-'));
    try {
      const garbage = path.join(dir, 'garbage');
      fs.writeFileSync(garbage, 'not a packet, not a unit');
      errorStarting(() => TarvoPacketContext.LoadFromFile(garbage), `While loading packet from file ${garbage}: `);
      errorStarting(() => TarvoEvaluationUnit.LoadFromFile(garbage), `while loading tarvo evaluation unit ${garbage}: `);
      const empty = path.join(dir, 'empty');
      fs.writeFileSync(empty, '');
      assert.throws(() => TarvoPacketContext.LoadFromFile(empty), (e) => e.constructor === Error);
      errorStarting(() => TarvoPacketContext.LoadFromFile(dir), '');
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
    // The failure left no state behind.
    assert.strictEqual(ctx.GetContainerID().Visualize().length, 64);
    for (const bytes of [Buffer.alloc(0), Buffer.from('not a packet'), unitBytes('counter.vorno')]) {
      errorStarting(() => TarvoPacketContext.LoadFromContents(bytes), 'TW_PacketContext::LoadFromContents');
    }
    const good = ctx.Serialize();
    for (const cut of [1, 8, good.length >> 1, good.length - 1]) {
      errorStarting(() => TarvoPacketContext.LoadFromContents(good.subarray(0, cut)), 'TW_PacketContext::LoadFromContents');
    }
    // Every one-byte change either loads a packet or throws an Error: never anything else. In a
    // child process, so that a crash names this case.
    const r = runNode(`
      const t = require('.'); t.Initialize(true);
      const unit = t.TarvoEvaluationUnit.LoadFromFile('test/fixtures/units/host_calls.vorno');
      const ctx = t.CreatePacket(unit, '', '', 0, false, 0);
      const good = ctx.Serialize(), hash = ctx.GetHash(), bad = [];
      let unnoticed = 0;
      for (let i = 0; i < good.length; i++) {
        const b = Buffer.from(good); b[i] ^= 0x41;
        try { if (t.TarvoPacketContext.LoadFromContents(b).GetHash().Equals(hash)) unnoticed++; }
        catch (e) {
          if (e.constructor !== Error || !e.message.startsWith('TW_PacketContext::LoadFromContents')) bad.push(i + ': ' + e.message);
        }
      }
      process.stdout.write(JSON.stringify({ bad, unnoticed, length: good.length }));`);
    assert.strictEqual(r.signal, null, `crashed: ${r.signal}\n${r.stderr.slice(-2000)}`);
    assert.strictEqual(r.status, 0, r.stderr.slice(-2000));
    const { bad, unnoticed, length } = JSON.parse(r.stdout);
    assert.deepStrictEqual(bad.slice(0, 10), []);
    assert.ok(unnoticed < length / 2, `${unnoticed} of ${length} changed bytes went unnoticed`);
  });

  it('a packet byte form whose contents do not give its stored hash', () => {
    // Change one byte of the BINARY global's value: the form still reads, the hash differs.
    const bytes = ctx.Serialize();
    const at = bytes.indexOf(Buffer.from([0xb1, 0x0b, 0x00, 0xff]));
    assert.ok(at > 0);
    const changed = Buffer.from(bytes);
    changed[at + 3] = 0xfe;
    const e = errorStarting(() => TarvoPacketContext.LoadFromContents(changed), 'TW_PacketContext::LoadFromContents: ');
    assert.ok(e.message.includes('Packet loading error: hash mismatch!'), e.message);
  });

  it('values from host data', () => {
    throwsExact(() => ctx.NewBinaryFromHex('abc'), Error, 'Invalid hex string length. Expected to be even.');
    errorStarting(() => ctx.NewBinaryFromHex('zz'), 'While parsing hex string: ');
    errorStarting(() => ctx.NewBinaryFromHex('0z'), 'While parsing hex string: ');
    for (const v of ['x', 5, true, new TarvoValue('x'), ctx.CreateDictionary()]) {
      throwsExact(() => ctx.ParseValue(v), Error, 'Invalid value domain, binary expected.');
    }
    for (const bytes of [Buffer.alloc(0), Buffer.from('garbage'), ctx.Serialize()]) {
      errorStarting(() => ctx.ParseValue(ctx.NewBinaryFromBuffer(bytes)), 'while parsing tarvo structure: ');
    }
    // Host values never carry a packet, code or a reference into packet state: the integer 5's
    // record with its domain number (Id 4) changed to one of those is refused by name.
    const five = new TarvoValue(5).Serialize().toString('hex');
    assert.ok(five.includes('068f0504'), five);
    for (const [id, domain] of [['07', 'LAMBDA'], ['08', 'INTEGER_SEQUENCE'], ['09', 'PACKET'], ['0a', 'SAFEREF'],
      ['0c', 'REFERENCE']]) {
      const bytes = Buffer.from(five.replace('068f0504', `068f05${id}`), 'hex');
      throwsExact(() => ctx.ParseValue(ctx.NewBinaryFromBuffer(bytes)), Error, 'while parsing tarvo structure: ' +
        `EVAL_ERROR: Serialization failure - blocked by filter with message: Domain ${domain} is not allowed in ` +
        'externally streamed data');
    }
    errorStarting(() => ctx.ParseValueFromJSON('{'), 'Failed to parse JSON: ');
    // The reader's reason, not the whole input.
    const long = `{"a": [${'1,'.repeat(5000)}`;
    const e = errorStarting(() => ctx.ParseValueFromJSON(long), 'Failed to parse JSON: ');
    assert.ok(e.message.length < 1000, `the message repeats the input (${e.message.length} characters)`);
    // Nesting from outside stops where values stop nesting, however deep the text goes; the
    // message names the bound, not the text.
    const nested = (n) => '['.repeat(n) + ']'.repeat(n);
    assert.strictEqual(ctx.ParseValueFromJSON(nested(256)).GetKeys().length, 1);
    for (const deep of [nested(257), nested(4096), '['.repeat(100000), '{"a":'.repeat(50000)]) {
      throwsExact(() => ctx.ParseValueFromJSON(deep), Error,
        'Failed to parse JSON: Json error: "Value nested deeper than 256 levels"');
    }
    // The failure left the error state clean.
    assert.strictEqual(ctx.ParseValueFromJSON('[1, 2]').GetKeys().length, 2);
    errorStarting(() => tarvo.ParseTime('not a time'), 'While parsing time: ');
    errorStarting(() => tarvo.ParseTime(''), 'While parsing time: ');
  });

  it('"Mutate" and "GetKeys" on NIL name its domain "%%NIL"', () => {
    for (const call of [(v) => v.Mutate('k', 1), (v) => v.GetKeys()]) {
      throwsExact(() => call(new TarvoValue(null)), Error,
        'Invalid value domain. Expected IMMUTABLE_DICTIONARY, but received %%NIL');
    }
  });

  it('conversions and value operations', () => {
    throwsExact(() => new TarvoValue('12').GetNumber(), Error, 'Failed to convert tarvo value to integer. Invalid domain');
    throwsExact(() => new TarvoValue(0).GetBoolean(), Error, 'Failed to convert tarvo value to boolean. Invalid domain.');
    throwsExact(() => new TarvoValue(1).GetBinary(), Error, 'Failed to conver tarvo value to binary. Invalid domain.');
    throwsExact(() => new TarvoValue('s').Mutate('k', 1), Error,
      'Invalid value domain. Expected IMMUTABLE_DICTIONARY, but received STRING');
    throwsExact(() => new TarvoValue(3).GetKeys(), Error,
      'Invalid value domain. Expected IMMUTABLE_DICTIONARY, but received INTEGER');
    throwsExact(() => new TarvoValue(1).Reduce(2), Error,
      'Packet associated with this value is not valid, the value can not be reduced without an associated packet context');
    const e = errorStarting(() => new TarvoValue(1, ctx).Reduce(2), 'Trying to reduce tarvo value: ');
    assert.ok(e.message.includes('Reduction not supported by domain INTEGER'), e.message);
    const nil = errorStarting(() => nilValue().Reduce(2), 'Trying to reduce tarvo value: ');
    assert.ok(nil.message.includes('Encountered NIL as producer in reduction'), nil.message);
    // No log lines carry over from one failure to the next.
    const again = errorStarting(() => new TarvoValue(1, ctx).Reduce(2), 'Trying to reduce tarvo value: ');
    assert.strictEqual(again.message, e.message);
  });

  it('an unknown function\'s name is shown quoted, escaped and cut, on one line', () => {
    const unknown = 'Failed to find function/primitive with given name: ';
    for (const [name, shown] of [
      ['no_such_function', '"no_such_function"'],
      ['f\nError: forged line', '"f\\x0AError: forged line"'],
      ['a\x01b\r\t"\\\x7f', '"a\\x01b\\x0D\\x09\\"\\\\\\x7F"'],
      ['café', '"caf\\xC3\\xA9"'],
      ['x'.repeat(64), `"${'x'.repeat(64)}"`],
      ['y'.repeat(100) + '\n', `"${'y'.repeat(64)}"...`],
    ]) {
      throwsExact(() => ctx.ExecuteFunction(name, []), Error, unknown + shown);
    }
  });

  it('direct calls', () => {
    const nilCall = errorStarting(() => ctx.ExecuteFunction('nothing', [new TarvoValue(1)]), 'while executing function: ');
    assert.ok(nilCall.message.includes('Encountered NIL as producer in reduction'), nilCall.message);
    const few = errorStarting(() => ctx.ExecuteFunction('first', [new TarvoValue(1)]), 'while executing function: ');
    assert.ok(few.message.includes('Not enough parameters for function 2 parameters needed, 1 parameters supplied'),
      few.message);
    const fewReduced = errorStarting(() => ctx.ExecuteFunction('first', []).Reduce(1), 'Trying to reduce tarvo value: ');
    assert.ok(fewReduced.message.includes('Not enough parameters for function '), fewReduced.message);
  });
});

// ---------------------------------------------------------------------------------------------
describe('packet creation', () => {
  it('entropy texts of 0 and 512 digits are taken; 510 and 514 fail on the hex reader in test mode too', () => {
    assert.ok(tarvo.CreatePacket(calls, '', '', 0, false, 0));
    assert.ok(tarvo.CreatePacket(calls, '', ENTROPY, 0, false, 0));
    assert.ok(tarvo.CreatePacket(calls, '', ENTROPY.toUpperCase(), 0, false, 0));
    // The hex reader's own texts; the left-over digits are counted, never echoed.
    for (const [text, reason] of [
      [hexDigits(510), 'Hex string too short'],
      [hexDigits(514), 'hex string truncated during parsing, remaning 2 characters from position 512'],
      [hexDigits(511), 'Hex string missing data'],
      [`${ENTROPY.slice(2)}zz`, 'Invalid character in hex string'],
      [` ${ENTROPY.slice(1)}`, 'Invalid character in hex string'],
      [`${ENTROPY.slice(0, 509)}z${ENTROPY.slice(510)}`, 'Invalid character in hex string (second half)'],
    ]) {
      throwsExact(() => tarvo.CreatePacket(calls, '', text, 0, false, 0), Error,
        `while parsing entropy string: EVAL_ERROR: ${reason}`);
    }
  });

  it('"EmptyPacket" makes a sealed packet without code', () => {
    for (const secure of [false, true]) {
      const p = tarvo.EmptyPacket(secure);
      assert.strictEqual(p.GetContainerID().Visualize().length, 64);
      assert.deepStrictEqual(p.TransactionsList(), []);
      assert.ok(TarvoPacketContext.LoadFromContents(p.Serialize()).GetHash().Equals(p.GetHash()));
    }
  });

  it('"__init" runs once, at creation', () => {
    const c = counterPacket();
    assert.deepStrictEqual(c.TransactionsList(), ['__init', 'get', 'inc']);
    assert.strictEqual(get(c).GetNumber(), 0);
    const again = errorStarting(() => c.ExecuteTransaction(envelope(c, '__init'), '', 0),
      'while executing transaction: ');
    assert.ok(again.message.includes('Initialization transaction "__init" has already been executed.'), again.message);
  });

  it('the series name fixes the container identifier; the unit fixes the code identifier', () => {
    const a = tarvo.CreatePacket(calls, 'series-a', '', 0, false, 0);
    const a2 = tarvo.CreatePacket(calls, 'series-a', '', ENTROPY, false, 1);
    const b = tarvo.CreatePacket(calls, 'series-b', '', 0, false, 0);
    assert.ok(a.GetContainerID().Equals(a2.GetContainerID()));
    assert.ok(!a.GetContainerID().Equals(b.GetContainerID()));
    assert.ok(a.GetCodeID().Equals(b.GetCodeID()));
    assert.match(a.GetContainerID().Visualize(), /^[0-9A-F]{64}$/);
    const fromBytes = TarvoEvaluationUnit.LoadFromContents(unitBytes('host_calls.vorno'));
    assert.ok(tarvo.CreatePacket(fromBytes, '', '', 0, false, 0).GetCodeID().Equals(ctx.GetCodeID()));
    assert.ok(!ctx.GetCodeID().Equals(tarvo.EmptyPacket(false).GetCodeID()));
    // Without "__init" the packet is the one sealed right after the main code: the same each time.
    assert.ok(tarvo.CreatePacket(calls, 'tests', '', 0, false, 0).GetHash().Equals(ctx.GetHash()));
  });

  it('of two units named "main", the one given runs, not the one loaded last', () => {
    // Both fail, each its own way: the recursion on its depth bound at once, the loop on its
    // step budget after many seconds, which this test never waits for.
    const endless = TarvoEvaluationUnit.LoadFromFile(unitPath('endless_recursion.vorno'));
    TarvoEvaluationUnit.LoadFromFile(unitPath('self_returning_loop.vorno'));
    throwsExact(() => tarvo.CreatePacket(endless, '', '', 0, false, 0), Error, /Evaluation depth limit exceeded/);
  });

  it('with two units named "main", the unit given runs', () => {
    // endless_recursion is also named "main" and is loaded last: the counter must still run.
    const endless = TarvoEvaluationUnit.LoadFromFile(unitPath('endless_recursion.vorno'));
    const p = tarvo.CreatePacket(counter, '', '', 0, false, 0);
    assert.deepStrictEqual(p.TransactionsList(), ['__init', 'get', 'inc']);
    assert.ok(p.GetCodeID().Equals(counterPacket().GetCodeID()));
    assert.throws(() => tarvo.CreatePacket(endless, '', '', 0, false, 0),
      (e) => e.constructor === Error && e.message.includes('Evaluation depth limit exceeded'));
    // The other way round: the counter loaded last changes nothing for the endless one.
    TarvoEvaluationUnit.LoadFromContents(unitBytes('counter.vorno'));
    assert.throws(() => tarvo.CreatePacket(endless, '', '', 0, false, 0),
      (e) => e.constructor === Error && e.message.includes('Evaluation depth limit exceeded'));
    // A unit not named "main" runs as well.
    const sharing = TarvoEvaluationUnit.LoadFromFile(unitPath('sharing.vorno'));
    assert.deepStrictEqual(tarvo.CreatePacket(sharing, '', '', 0, false, 0).TransactionsList(), []);
  });
});

// ---------------------------------------------------------------------------------------------
describe('transactions', () => {
  it('a read-only transaction keeps the old packet', () => {
    const c = counterPacket();
    const r = get(c);
    assert.strictEqual(r.GetNumber(), 0);
    assert.ok(r.GetPacket().GetHash().Equals(c.GetHash()));
    assert.ok(sameBytes(r.GetPacket().Serialize(), c.Serialize()));
  });

  it('a state-changing transaction yields a new sealed packet and leaves the receiving context as it was', () => {
    const c = counterPacket();
    const hash = c.GetHash();
    const bytes = c.Serialize();
    const r = inc(c);
    const next = r.GetPacket();
    assert.ok(!next.GetHash().Equals(hash));
    assert.ok(next.GetCodeID().Equals(c.GetCodeID()));
    assert.ok(next.GetContainerID().Equals(c.GetContainerID()));
    // Sealed: it has a hash, a byte form, and takes the next transaction.
    const loaded = TarvoPacketContext.LoadFromContents(next.Serialize());
    assert.ok(loaded.GetHash().Equals(next.GetHash()));
    assert.strictEqual(get(loaded).GetNumber(), 1);
    assert.strictEqual(get(next).GetNumber(), 1);
    assert.strictEqual(get(inc(next).GetPacket()).GetNumber(), 2);
    assert.ok(c.GetHash().Equals(hash));
    assert.ok(sameBytes(c.Serialize(), bytes));
    assert.strictEqual(get(c).GetNumber(), 0);
  });

  it('in test mode the time and entropy arguments are not looked at', () => {
    const c = counterPacket();
    const texts = ['', ENTROPY, hexDigits(510), hexDigits(514), 'zz'.repeat(256), 'not hex'];
    [0, 'x', true, tarvo.SystemTime(), ctx.CreateDictionary(), nilValue()].forEach((time, i) => {
      assert.strictEqual(get(c.ExecuteTransaction(envelope(c, 'inc'), texts[i], time).GetPacket()).GetNumber(), 1);
      assert.strictEqual(c.ExecuteTransaction(envelope(c, 'get'), texts[i], time).GetNumber(), 0);
    });
  });

  it('the time and entropy are checked for their type as outside test mode, with the same errors', () => {
    for (const [what, call, Kind, message] of ignoredArgumentRefusals(tarvo, calls, ctx, '', 0)) {
      assert.strictEqual(throwsExact(call, Kind, message).message, message, what);
    }
    stderrNow(); // the refusals, written there too
  });

  it('the envelope names the transaction; one from another packet is taken as a value', () => {
    const c = counterPacket();
    assert.strictEqual(c.ExecuteTransaction(envelope(tarvo.EmptyPacket(false), 'get'), '', 0).GetNumber(), 0);
    const unknown = errorStarting(() => c.ExecuteTransaction(envelope(c, 'nope'), '', 0),
      'while executing transaction: ');
    assert.ok(unknown.message.includes('Transaction "nope" is not valid for this container'), unknown.message);
    const empty = tarvo.EmptyPacket(false);
    const noDecoder = errorStarting(() => empty.ExecuteTransaction(envelope(empty, 'get'), '', 0),
      'while executing transaction: ');
    assert.ok(noDecoder.message.includes(
      'Internal error: Symbol ::__t_wrapper::process_transaction_envelope not found.'), noDecoder.message);
  });

  it('messages show transaction, limit and hash type names as sent, and a hash code by its first 4 bytes', () => {
    const keyHex = 'e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35';
    const seventy = 'n'.repeat(66) + 'tail';
    const names = [
      ['nope', '"nope"'],
      [seventy, `"${seventy.slice(0, 64)}"...`],
      ['a\x01b\nc"\\', '"a\\x01b\\x0Ac\\"\\\\"'],
      ['gr\u00f6\u00dfe', '"gr\\xC3\\xB6\\xC3\\x9Fe"'],
    ];
    const c = counterPacket();
    const key = ctx.NewBinaryFromHex(keyHex);
    const secretFree = (e) => {
      for (let i = 8; i + 8 <= keyHex.length; ++i) {
        for (const part of [keyHex.slice(i, i + 8), keyHex.slice(i, i + 8).toUpperCase()])
          assert.ok(!e.message.includes(part), e.message);
      }
    };
    for (const [name, shown] of names) {
      const t = errorStarting(() => c.ExecuteTransaction(envelope(c, name, key), '', 0), 'while executing transaction: ');
      assert.ok(t.message.includes(`Transaction ${shown} is not valid for this container`), t.message);
      const limits = ctx.CreateDictionary().Mutate(name, 1);
      const j = errorStarting(() => ctx.ExecuteFunction('_to_json_with_limits', [limits, key]), '');
      assert.ok(j.message.includes(`Unknown limit parameter ${shown}`), j.message);
      const metadata = ctx.CreateDictionary().Mutate('hash_type', name);
      const h = errorStarting(() => ctx.ExecuteFunction('_value_id_custom', [key, metadata]), '');
      assert.ok(h.message.includes(`Unrecognized hash type: ${shown}`), h.message);
      [t, j, h].forEach(secretFree);
    }
    // A hash code may be a key's bytes: a message shows no more than its first 4.
    const hash = ctx.ExecuteFunction('_binary_to_hash_code', [key]);
    const seed = ctx.NewBinaryFromHex('01'.repeat(64));
    const e = errorStarting(() => ctx.ExecuteFunction('_eth_extended_root_key_from_seed', [seed, hash]), '');
    assert.ok(e.message.includes('but have HASH_CODE instead (HASH_CODE 0xE8F32E72...)'), e.message);
    secretFree(e);
  });

  it('what the host hands in crosses into the packet as a nested request\'s values do', () => {
    const c = counterPacket();
    const f = ctx.ExecuteFunction('identity', []); // a function of another unit
    const refusal = 'EVAL_ERROR: Passing transaction parameter that contains value(s) with type(s) (LAMBDA) not ' +
      'allowed to be passed between packets.';
    for (const e of [envelope(c, 'inc', f), envelope(c, 'inc').Mutate('carried', c.CreateDictionary().Mutate(1, f))]) {
      throwsExact(() => c.ExecuteTransaction(e, '', 0), Error, `while executing transaction: ${refusal}`);
    }
    throwsExact(() => tarvo.CreatePacket(counter, '', '', 0, false, c.CreateDictionary().Mutate('f', f)), Error,
      `while executing initialization transaction: while executing transaction: ${refusal}`);
    assert.strictEqual(get(c).GetNumber(), 0);
    assert.strictEqual(get(tarvo.CreatePacket(counter, '', '', 0, false, c.CreateDictionary())).GetNumber(), 0);
  });
});

// ---------------------------------------------------------------------------------------------
describe('direct calls', () => {
  it('a name is looked up among the globals first, then among the built-in functions', () => {
    const v = ctx.CreateDictionary().Mutate('x', 1);
    const r = ctx.ExecuteFunction('identity', [v]);
    assert.ok(r.Equals(v));
    assert.ok(r.GetPacket().GetHash().Equals(ctx.GetHash()));
    // host_calls binds a global "_crypto_sha256" that answers 42; elsewhere the built-in runs.
    const abc = () => ctx.NewBinaryFromHex('616263');
    assert.strictEqual(ctx.ExecuteFunction('_crypto_sha256', [abc()]).GetNumber(), 42);
    const expected = crypto.createHash('sha256').update('abc').digest();
    const empty = tarvo.EmptyPacket(false);
    assert.ok(sameBytes(empty.ExecuteFunction('_crypto_sha256', [abc()]).GetBinary(), expected));
    // No arguments: the value found itself. A NIL global is found too.
    assert.ok(ctx.ExecuteFunction('nothing', []).IsNil());
    assert.strictEqual(ctx.ExecuteFunction('identity', []).Reduce(7).GetNumber(), 7);
    // Hidden built-ins are found by name, in test mode.
    assert.ok(ctx.ExecuteFunction('_set_default_hash_type', []));
    assert.ok(ctx.ExecuteFunction('_read', []));
    // The mode the program runs in, as the built-in sees it (its argument is ignored).
    assert.strictEqual(ctx.ExecuteFunction('_is_test_mode', [new TarvoValue(0)]).GetBoolean(), true);
    // Applied by the host they are refused in test mode too.
    const bytes = ctx.NewBinaryFromBuffer(new TarvoValue(41).Serialize());
    for (const name of ['_read', '_read_or_abort']) {
      const e = errorStarting(() => ctx.ExecuteFunction(name, [bytes]), '');
      assert.ok(e.message.includes(`Primitive ${name} may not be called by the host`), e.message);
    }
  });

  it('a key in a wrong slot is named by its domain and size in the Error, never quoted', () => {
    const keyHex = 'e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35';
    const xprv = 'xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi';
    const p = tarvo.EmptyPacket(false);
    const key = p.NewBinaryFromHex(keyHex);
    const seed = p.NewBinaryFromHex('01'.repeat(64));
    const cases = [
      ['_eth_extended_root_key_from_seed', [seed, key], '(BINARY of 32 bytes)'],
      ['_eth_extended_root_key_from_seed', [seed, new TarvoValue(xprv)], '(STRING of 111 bytes)'],
      ['_eth_sign', [key, p.CreateDictionary(), key], '(BINARY of 32 bytes)'],
      ['_eth_sign', [key, p.CreateDictionary(), new TarvoValue(xprv)], '(STRING of 111 bytes)'],
    ];
    for (const [name, args, shown] of cases) {
      const e = errorStarting(() => p.ExecuteFunction(name, args), '');
      assert.ok(e.message.includes('requires an integer domain, but have'), e.message);
      assert.ok(e.message.includes(shown), e.message);
      for (const secret of [keyHex, keyHex.toUpperCase(), xprv.slice(4, 36)])
        assert.ok(!e.message.includes(secret), e.message);
    }
  });

  it('non-deterministic bodies run in direct calls and in "Reduce"', () => {
    assert.strictEqual(ctx.ExecuteFunction('nondeterministic', [new TarvoValue(5)]).GetNumber(), 5);
    assert.strictEqual(ctx.ExecuteFunction('nondeterministic', []).Reduce(6).GetNumber(), 6);
  });

  it('a call works on a copy: the packet and its hash are unchanged', () => {
    const hash = ctx.GetHash();
    const bytes = ctx.Serialize();
    ctx.ExecuteFunction('write', [new TarvoValue(1)]);
    ctx.ExecuteFunction('write', []).Reduce(2);
    ctx.ExecuteFunction('nondeterministic', [new TarvoValue(1)]);
    assert.ok(ctx.GetHash().Equals(hash));
    assert.ok(sameBytes(ctx.Serialize(), bytes));
    throwsExact(() => ctx.ExecuteFunction('written', []), Error,
      'Failed to find function/primitive with given name: "written"');
  });

  it('a secure packet refuses direct calls and the reduction of functions, not lookups', () => {
    const secured = 'Failed to execute function. Packet is marked as secured';
    const sctx = tarvo.CreatePacket(calls, '', '', 0, true, 0);
    throwsExact(() => sctx.ExecuteFunction('identity', []), Error, secured);
    throwsExact(() => sctx.ExecuteFunction('_crypto_sha256', [sctx.NewBinaryFromHex('00')]), Error, secured);
    throwsExact(() => sctx.ExecuteFunction('no_such_function', []), Error, secured);
    assert.deepStrictEqual(sctx.TransactionsList(), []);
    // A function value and a built-in function value carried into a secure packet.
    const fn = ctx.ExecuteFunction('identity', []);
    const builtin = tarvo.EmptyPacket(false).ExecuteFunction('_crypto_sha256', []);
    assert.ok(fn.Reduce(5).Equals(5), 'a function value reduces on a packet that is not secure');
    for (const s of [sctx, tarvo.EmptyPacket(true)]) {
      const d = s.CreateDictionary().Mutate('f', fn).Mutate('g', builtin).Mutate('k', 3);
      assert.strictEqual(d.Reduce('k').GetNumber(), 3, 'a dictionary lookup works on a secure packet');
      for (const key of ['f', 'g']) {
        const f = d.Reduce(key);
        assert.throws(() => f.Reduce(s.NewBinaryFromHex('00')),
          (e) => e.constructor === Error && e.message.includes(secured), `reducing ${key}`);
      }
    }
  });

  it('transactions still run on a secure packet', () => {
    const s = tarvo.CreatePacket(counter, '', '', 0, true, 0);
    throwsExact(() => s.ExecuteFunction('n', []), Error, 'Failed to execute function. Packet is marked as secured');
    assert.deepStrictEqual(s.TransactionsList(), ['__init', 'get', 'inc']);
    assert.strictEqual(get(inc(s).GetPacket()).GetNumber(), 1);
  });
});

// ---------------------------------------------------------------------------------------------
describe('values', () => {
  it('the constructor converts strings, whole numbers, booleans, undefined and null', () => {
    const cases = [
      ['abc', 'Visualize', 'abc'], ['', 'Visualize', ''], ['héllo wörld ✓', 'Visualize', 'héllo wörld ✓'],
      [5, 'GetNumber', 5], [-0, 'GetNumber', 0], [3.9, 'GetNumber', 3], [-3.9, 'GetNumber', -3],
      [2147483648, 'GetNumber', 2147483648], [4294967296, 'GetNumber', 4294967296], [-1, 'GetNumber', -1],
      [2 ** 53 - 1, 'GetNumber', 2 ** 53 - 1], [-(2 ** 53 - 1), 'GetNumber', -(2 ** 53 - 1)],
      [2 ** 63 - 1024, 'Visualize', '9223372036854774784'], [-(2 ** 63), 'Visualize', '-9223372036854775808'],
      [true, 'GetBoolean', true], [false, 'GetBoolean', false], [null, 'IsNil', true], [undefined, 'IsNil', true],
      [null, 'GetBoolean', false], [0, 'IsNil', false], ['', 'IsNil', false],
    ];
    for (const [input, method, expected] of cases) {
      assert.strictEqual(new TarvoValue(input)[method](), expected, `${String(input)}.${method}`);
    }
    assert.ok(new TarvoValue('1').Less(new TarvoValue(1)) === false && new TarvoValue(1).Less('1'),
      'a string stays a STRING');
  });

  it('the constructor refuses what it cannot convert exactly', () => {
    for (const bad of [{}, [1], Buffer.alloc(1), new TarvoValue(1), () => 1, Symbol('s'), 5n, new String('x'),
      NaN, Infinity, -Infinity, 2 ** 63, -(2 ** 63) * 2, 1e300, ctx]) {
      throwsExact(() => new TarvoValue(bad), TypeError, 'First argument type invalid');
    }
    throwsExact(() => new TarvoValue(1, ctx, 3), TypeError, 'TarvoValue constructor expects (Convertible[, Packet])');
  });

  it('"GetNumber" gives every INTEGER within ±(2^53-1) exactly and refuses the rest', () => {
    const outside = 'Failed to convert tarvo value to number. Value is outside the exact range of JavaScript numbers';
    for (const n of [2 ** 53, -(2 ** 53), 2 ** 62, -(2 ** 63), 2 ** 63 - 1024]) {
      throwsExact(() => new TarvoValue(n).GetNumber(), Error, outside);
    }
    // Beyond the range through the engine's own byte form too.
    let big = null;
    try { big = ctx.ParseValueFromJSON('9007199254740993'); } catch { /* the reader may refuse it */ }
    if (big) {
      assert.throws(() => big.GetNumber(), (e) => e.constructor === Error &&
        (e.message === outside || e.message === 'Failed to convert tarvo value to integer. Invalid domain'));
    }
  });

  it('"Equals" and "Less" follow the engine\'s order', () => {
    const nil = nilValue();
    const cases = [
      [new TarvoValue(1), 1, true, false], [new TarvoValue(1), '1', false, true], [new TarvoValue(1), 2, false, true],
      [new TarvoValue(true), false, false, true], [new TarvoValue(false), true, false, false],
      [new TarvoValue(7), 'a', false, true], [new TarvoValue('b'), 'a', false, false], [nil, ctx.NilObject(), true, false],
      [new TarvoValue(null), true, false, true],
    ];
    for (const [a, b, eq, less] of cases) {
      assert.strictEqual(a.Equals(b), eq, `${a.Visualize()} == ${String(b)}`);
      assert.strictEqual(a.Less(b), less, `${a.Visualize()} < ${String(b)}`);
    }
    throwsExact(() => nil.Equals(null), TypeError, 'Expected TARVO object for argument 1 of TarvoValue::Equals');
    stderrNow();
  });

  it('dictionaries: Mutate makes a new one, a NIL value removes a key, GetKeys lists in order', () => {
    const empty = ctx.CreateDictionary();
    assert.deepStrictEqual(empty.GetKeys(), []);
    const d = empty.Mutate('b', 2).Mutate('a', 1).Mutate('c', 3);
    assert.deepStrictEqual(empty.GetKeys(), []);
    const keys = d.GetKeys();
    assert.strictEqual(keys.length, 3);
    assert.ok(keys.every((k) => tarvo.IsTarvoValue(k) && k.GetPacket().GetHash().Equals(ctx.GetHash())));
    assert.deepStrictEqual(keys.map((k) => k.Visualize()).sort(), ['a', 'b', 'c']);
    const removed = d.Mutate('b', nilValue());
    assert.deepStrictEqual(removed.GetKeys().map((k) => k.Visualize()).sort(), ['a', 'c']);
    assert.strictEqual(d.GetKeys().length, 3);
    assert.strictEqual(d.Reduce('b').GetNumber(), 2);
    assert.ok(removed.Reduce('b').IsNil());
    const unbound = ctx.ParseValue(ctx.NewBinaryFromBuffer(d.Serialize()));
    assert.ok(unbound.Equals(d));
  });

  it('binary values: hex and Buffer inputs, GetBinary copies', () => {
    assert.ok(sameBytes(ctx.NewBinaryFromHex('0aFF').GetBinary(), [0x0a, 0xff]));
    assert.strictEqual(ctx.NewBinaryFromHex('').GetBinary().length, 0);
    assert.strictEqual(ctx.NewBinaryFromBuffer(Buffer.alloc(0)).GetBinary().length, 0);
    const source = Buffer.from([1, 2, 3, 4]);
    const v = ctx.NewBinaryFromBuffer(source);
    source[0] = 99;
    assert.ok(sameBytes(v.GetBinary(), [1, 2, 3, 4]), 'the value shares the Buffer it was made from');
  });

  it('writing into a GetBinary Buffer changes nothing in the engine', () => {
    const v = ctx.NewBinaryFromHex('00112233');
    const hash = v.GetHash();
    const bytes = v.Serialize();
    const view = v.GetBinary();
    view.fill(0xee);
    assert.ok(sameBytes(v.GetBinary(), [0x00, 0x11, 0x22, 0x33]));
    assert.ok(v.GetHash().Equals(hash));
    assert.ok(sameBytes(v.Serialize(), bytes));
    assert.ok(v.Equals(ctx.NewBinaryFromHex('00112233')));
    // A BINARY global of a sealed packet: its bytes are the packet's own storage.
    const hashBefore = ctx.GetHash();
    const before = ctx.Serialize();
    const blob = ctx.ExecuteFunction('blob', []);
    assert.ok(sameBytes(blob.GetBinary(), [0xb1, 0x0b, 0x00, 0xff]));
    blob.GetBinary().fill(1);
    assert.ok(sameBytes(blob.GetBinary(), [0xb1, 0x0b, 0x00, 0xff]));
    assert.ok(sameBytes(ctx.ExecuteFunction('blob', []).GetBinary(), [0xb1, 0x0b, 0x00, 0xff]));
    assert.ok(sameBytes(ctx.Serialize(), before));
    assert.ok(ctx.GetHash().Equals(hashBefore));
    assert.ok(TarvoPacketContext.LoadFromContents(before).GetHash().Equals(hashBefore));
    // The Buffer stays readable after the value is gone.
    const kept = ctx.NewBinaryFromHex('a1a2a3').GetBinary();
    gc();
    assert.ok(sameBytes(kept, [0xa1, 0xa2, 0xa3]));
  });

  it('byte forms round-trip with equal identifiers', () => {
    const values = [new TarvoValue(-12345), new TarvoValue('text ✓'), new TarvoValue(true), new TarvoValue(null),
      ctx.NewBinaryFromHex('deadbeef'), ctx.CreateDictionary().Mutate('a', 1).Mutate(2, ctx.CreateDictionary().Mutate('x', 'y')),
      ctx.GetHash(), tarvo.ParseTime('2024-02-29 12:34:56 (UTC)'), tarvo.SystemTime()];
    const other = tarvo.EmptyPacket(false);
    for (const v of values) {
      const bytes = v.Serialize();
      assert.ok(Buffer.isBuffer(bytes));
      const back = other.ParseValue(other.NewBinaryFromBuffer(bytes));
      assert.ok(back.Equals(v), v.Visualize());
      assert.ok(back.GetHash().Equals(v.GetHash()), v.Visualize());
      assert.ok(back.GetPacket().GetHash().Equals(other.GetHash()), 'bound to the parsing context');
      assert.strictEqual(back.Visualize(), v.Visualize());
    }
    const fn = ctx.ExecuteFunction('identity', []);
    for (const v of [fn, ctx.CreateDictionary().Mutate('f', fn)]) {
      const e = errorStarting(() => v.Serialize(), 'While serializing tarvo value: ');
      assert.ok(e.message.includes(' is not allowed in externally streamed data'), e.message);
    }

    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-js-'));
    try {
      for (const p of [ctx, ctx.Clone(), tarvo.CreatePacket(calls, 'other', ENTROPY, 0, true, 0), tarvo.EmptyPacket(true)]) {
        const bytes = p.Serialize();
        const file = path.join(dir, 'packet');
        fs.writeFileSync(file, bytes);
        for (const back of [TarvoPacketContext.LoadFromContents(bytes), TarvoPacketContext.LoadFromFile(file)]) {
          for (const id of ['GetHash', 'GetCodeID', 'GetContainerID']) assert.ok(back[id]().Equals(p[id]()), id);
          assert.ok(sameBytes(back.Serialize(), bytes));
        }
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('handed-out Buffers stay valid after their objects are collected', () => {
    let bytes = ctx.Clone().Serialize();
    let form = new TarvoValue('kept').Serialize();
    gc();
    gc();
    assert.ok(TarvoPacketContext.LoadFromContents(bytes).GetHash().Equals(ctx.GetHash()));
    assert.strictEqual(ctx.ParseValue(ctx.NewBinaryFromBuffer(form)).Visualize(), 'kept');
    bytes = form = null;
    gc();
  });

  it('"GetHash" of equal values is equal and of different values differs', () => {
    assert.ok(new TarvoValue(5).GetHash().Equals(new TarvoValue(5, ctx).GetHash()));
    assert.ok(!new TarvoValue(5).GetHash().Equals(new TarvoValue(6).GetHash()));
    assert.ok(!new TarvoValue(5).GetHash().Equals(new TarvoValue('5').GetHash()));
  });

  it('"GetHash" follows the default hash type a program sets', () => {
    // In a child process: the default hash type is process-wide.
    const r = runNode(`
      const t = require('.'); t.Initialize(true);
      const p = t.EmptyPacket(false);
      const hash = () => new t.TarvoValue('x').GetHash().Visualize();
      const blake = hash();
      p.ExecuteFunction('_set_default_hash_type', [new t.TarvoValue('S256')]);
      const sha = hash();
      p.ExecuteFunction('_set_default_hash_type', [new t.TarvoValue('BL2B')]);
      process.stdout.write(JSON.stringify([blake, sha, hash()]));`);
    assert.strictEqual(r.status, 0, r.stderr);
    const [blake, sha, again] = JSON.parse(r.stdout);
    assert.notStrictEqual(sha, blake);
    assert.strictEqual(again, blake);
  });

  it('time values belong to no packet', () => {
    for (const t of [tarvo.SystemTime(), tarvo.ParseTime('2024-02-29 12:34:56 (UTC)')]) {
      throwsExact(() => t.GetPacket().GetHash(), Error, invalidPacket('GetHash'));
      throwsExact(() => t.Reduce(1), Error,
        'Packet associated with this value is not valid, the value can not be reduced without an associated packet context');
    }
    assert.ok(tarvo.SystemTime().Less(tarvo.ParseTime('2037-12-31 23:59:59 (UTC)')));
  });
});

// ---------------------------------------------------------------------------------------------
describe('captured output', () => {
  it('each "NilObject" call writes the line "NilObject", also on an empty context', () => {
    tarvo.GetStdoutContents();
    ctx.NilObject();
    ctx.NilObject();
    throwsExact(() => new TarvoPacketContext().NilObject(), Error, invalidPacket('NilObject'));
    assert.strictEqual(tarvo.GetStdoutContents(), 'NilObject\nNilObject\nNilObject\n');
    assert.strictEqual(tarvo.GetStdoutContents(), '');
  });

  it('what a program prints is captured, standard output and standard error apart', () => {
    tarvo.GetStdoutContents();
    tarvo.GetStderrContents();
    assert.ok(ctx.ExecuteFunction('_print', [new TarvoValue('héllo '), new TarvoValue(5), nilValue()]).IsNil());
    ctx.ExecuteFunction('_e_print', [new TarvoValue('to stderr')]);
    assert.strictEqual(tarvo.GetStdoutContents(), 'NilObject\nhéllo 5%%NIL');
    assert.strictEqual(tarvo.GetStderrContents(), 'to stderr');
  });

  it('an argument refusal is echoed once on standard error, with its line end', () => {
    stderrNow();
    throwsExact(() => tarvo.CreatePacket(calls, '', '', [], false, 0), TypeError,
      'Expected TARVO object for argument 4 of CreatePacket');
    assert.strictEqual(stderrNow(), 'Expected TARVO object for argument 4 of CreatePacket\n');
    assert.strictEqual(stderrNow(), '');
  });
});

describe('strings with a zero byte and GetPacket\'s arguments', () => {
  it('a string holding a zero byte is refused with a TypeError that says so, wherever a STRING is made', () => {
    const text = 'a\0b';
    const said = (where) => `Expected a string without zero bytes (a STRING holds none) for ${where}`;
    const cases = [
      [() => new TarvoValue(text), said('argument 1 of the TarvoValue constructor')],
      [() => ctx.CreateDictionary().Mutate(text, 1), said('argument 1 of TarvoValue::Mutate')],
      [() => ctx.CreateDictionary().Mutate('k', text), said('argument 2 of TarvoValue::Mutate')],
      [() => nilValue().Equals('\0'), said('argument 1 of TarvoValue::Equals')],
      [() => counterPacket().ExecuteTransaction(text, '', 0),
        said('argument 1 of TarvoPacketContext::ExecuteTransaction')],
    ];
    for (const [call, message] of cases) throwsExact(call, TypeError, message);
    tarvo.GetStderrContents();
  });

  it('a zero byte in any text argument (a name, a time, hex, JSON, entropy, a path) is the same TypeError', () => {
    const said = (where) => `Expected a string without zero bytes (a STRING holds none) for ${where}`;
    // Where each entry's texts are described; the series name is hashed as bytes, zero bytes
    // and all, and is the one text position that takes them.
    const where = {
      CreatePacket: 'CreatePacket', ParseTime: 'ParseTime',
      'TarvoEvaluationUnit.LoadFromFile': 'TarvoEvaluationUnit::LoadFromFile',
      'TarvoPacketContext.LoadFromFile': 'TarvoPacketContext::LoadFromFile',
      'context.ParseValueFromJSON': 'TarvoPacketContext::ParseValueFromJSON',
      'context.NewBinaryFromHex': 'TarvoPacketContext::NewBinaryFromHex',
      'context.ExecuteTransaction': 'TarvoPacketContext::ExecuteTransaction',
      'context.ExecuteFunction': 'TarvoPacketContext::ExecuteFunction',
    };
    let positions = 0;
    for (const [name, call, args, kinds] of entries()) {
      kinds.forEach((kind, i) => {
        if (kind !== S || (name === 'CreatePacket' && i === 1)) return;
        assert.ok(where[name], `${name} has a text at position ${i}`);
        for (const text of ['\0', `${args[i]}\0`, `\0${args[i]}`, `${ENTROPY.slice(0, 300)}\0${ENTROPY.slice(301)}`]) {
          const given = args.slice();
          given[i] = text;
          throwsExact(() => call(...given), TypeError, said(`argument ${i + 1} of ${where[name]}`));
        }
        positions++;
      });
    }
    assert.strictEqual(positions, Object.keys(where).length);
    const id = (series) => tarvo.CreatePacket(calls, series, '', 0, false, 0).GetContainerID().Visualize();
    assert.notStrictEqual(id('a\0b'), id('ab'));
    assert.strictEqual(id('a\0b'), id('a\0b'));
    assert.strictEqual(stderrNow(), '');
  });
});

describe('messages', () => {
  it('no message carries a line end: every entry point, with bad arguments of each kind', () => {
    const oneByte = () => ctx.NewBinaryFromHex('00');
    // Texts, buffers and values that reach the engine and fail there, and a few of other kinds.
    const BAD = new Map([
      [S, ['zz', '', 'x', '/nonexistent', '/', '{', '2024-13-45 99:99:99 (UTC)', 'a\nb', 'nope']],
      [BUF, [Buffer.from('x'), Buffer.alloc(0), Buffer.from('garbage bytes'), ctx.Serialize().subarray(0, 40)]],
      [N, [0, -1, 1e9, 257]],
      [B, [1]],
    ]);
    const BAD_VALUES = [oneByte, () => 'zz', () => 1, () => ({}), () => emptyValue(), () => destroyedValue(),
      () => ctx.CreateDictionary(), () => ctx.ExecuteFunction('identity', [])];
    const messages = [];
    const attempt = (label, f) => {
      try { f(); } catch (e) { messages.push([label, e.message]); }
    };
    for (const [name, call, args, kinds] of entries()) {
      attempt(`${name} with one argument too many`, () => call(...args, 1));
      kinds.forEach((kind, i) => {
        const bad = kind.value ? BAD_VALUES.map((make) => make()) : BAD.get(kind) ?? [];
        for (const b of bad) {
          const given = args.slice();
          given[i] = b;
          attempt(`${name} position ${i}: ${String(b).slice(0, 20)}`, () => call(...given));
        }
      });
    }
    // The failures that once ended with the log's line end, one by one.
    const u = calls;
    const named = [
      () => TarvoEvaluationUnit.LoadFromFile('/nonexistent'),
      () => TarvoEvaluationUnit.LoadFromContents(Buffer.from('x')),
      () => TarvoPacketContext.LoadFromContents(Buffer.from('x')),
      () => TarvoPacketContext.LoadFromFile('/nonexistent'),
      () => tarvo.CreatePacket(u, 's', 'zz', 0, false, 0),
      () => ctx.NewBinaryFromHex('zz'),
      () => ctx.ParseValue(oneByte()),
      () => tarvo.ParseTime('2024-03-05 07:08:09 (XYZ)'),
      () => ctx.ExecuteFunction('_substr', [new TarvoValue(1)]),
      () => counterPacket().ExecuteTransaction(envelope(counterPacket(), 'nope'), '', 0),
      () => new TarvoValue(1).Reduce(1),
      () => destroyedContext().GetHash(),
      () => destroyedUnit().Clone(),
    ];
    named.forEach((f, i) => attempt(`named case ${i}`, f));
    assert.ok(messages.length > 150, `${messages.length} messages`);
    assert.deepStrictEqual(messages.filter(([, m]) => m.includes('\n')), []);
    // A log line (its level, after its source location if it has one) follows what the facade
    // says of the call after ": ", and the line before it after "; ": a path never runs into it.
    assert.deepStrictEqual(messages.filter(([, m]) => /(?<!^|: |; |> )(?<![A-Z_])[A-Z]+_ERROR: /.test(m)), []);
    // Several-line logs keep their lines, joined.
    const units = messages.find(([label]) => label === 'named case 1')[1];
    assert.match(units, /^TW_EvaluationUnit::LoadFromContents: .+ instead; s_core_safebinary:\d+ note: /);
    tarvo.GetStderrContents();
  });

  it('GetPacket takes no arguments, like every other method without any', () => {
    const v = nilValue();
    throwsExact(() => v.GetPacket(1), TypeError, 'Expected 0 arguments');
    throwsExact(() => v.GetPacket(undefined), TypeError, 'Expected 0 arguments');
    assert.ok(v.GetPacket().GetHash().Equals(ctx.GetHash()));
  });
});
