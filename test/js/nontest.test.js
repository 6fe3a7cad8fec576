'use strict';
// The module outside test mode: packets and transactions need real entropy and a time, and
// test-mode byte forms and test-only built-ins are refused.
const { describe, it, before } = require('node:test');
const assert = require('node:assert');
const { load, unitPath, ENTROPY, hexDigits, throwsExact, errorStarting, envelope,
  runNode, ignoredArgumentRefusals, wrongTypeRefusals } = require('./support/tarvo');

const tarvo = load();
const { TarvoEvaluationUnit, TarvoPacketContext, TarvoValue } = tarvo;
assert.strictEqual(tarvo.Initialize(false), true);

const TIME = () => tarvo.ParseTime('2026-12-16 12:00:00 (UTC)');
const INVALID_VALUE = 'Tarvo value is invalid, did you miss an earlier error?';
let calls; // globals, no transactions
let counter; // envelope decoder, "__init", "inc", read-only "get"
let ctx; // the counter's packet, made on first use
before(() => {
  calls = TarvoEvaluationUnit.LoadFromFile(unitPath('host_calls.vorno'));
  counter = TarvoEvaluationUnit.LoadFromFile(unitPath('counter.vorno'));
});
const counterPacket = () => (ctx ??= tarvo.CreatePacket(counter, 'nontest', ENTROPY, TIME(), false, 0));
const run = (c, name, entropy = ENTROPY, time = TIME()) => c.ExecuteTransaction(envelope(c, name), entropy, time);

describe('packet creation outside test mode', () => {
  it('takes 512 hexadecimal digits of entropy and nothing else', () => {
    const random = tarvo.GetRandomBytes(256).GetBinary().toString('hex');
    const p = tarvo.CreatePacket(calls, '', random, tarvo.SystemTime(), false, 0);
    assert.strictEqual(p.ExecuteFunction('identity', [new TarvoValue(3)]).GetNumber(), 3);
    // The same entropy gives the same packet: creation is deterministic.
    assert.ok(tarvo.CreatePacket(calls, '', ENTROPY, 0, false, 0).GetHash()
      .Equals(tarvo.CreatePacket(calls, '', ENTROPY.toUpperCase(), 1, false, 1).GetHash()));
    const none = errorStarting(() => tarvo.CreatePacket(calls, '', '', TIME(), false, 0), 'while creating new packet: ');
    assert.ok(none.message.includes('initEntropyBuffer in nontest mode, but no entropy supplied'), none.message);
    for (const [text, reason] of [
      [hexDigits(510), 'Hex string too short'],
      [hexDigits(514), 'hex string truncated during parsing, remaning 2 characters from position 512'],
      [hexDigits(2), 'Hex string too short'],
      ['zz'.repeat(256), 'Invalid character in hex string'],
    ]) {
      throwsExact(() => tarvo.CreatePacket(calls, '', text, TIME(), false, 0), Error,
        `while parsing entropy string: EVAL_ERROR: ${reason}`);
    }
  });

  it('runs "__init" with the time given, which must be a TIME value', () => {
    assert.strictEqual(run(counterPacket(), 'get').GetNumber(), 0);
    for (const time of [5, 'x', true, tarvo.EmptyPacket(false).CreateDictionary()]) {
      throwsExact(() => tarvo.CreatePacket(counter, '', ENTROPY, time, false, 0), Error,
        'while executing initialization transaction: Expected time stamp while executing transaction in non-test mode');
    }
    throwsExact(() => tarvo.CreatePacket(counter, '', ENTROPY, new TarvoValue(), false, 0), Error, INVALID_VALUE);
  });

  it('"EmptyPacket" needs no entropy', () => {
    for (const secure of [false, true]) {
      const p = tarvo.EmptyPacket(secure);
      assert.ok(TarvoPacketContext.LoadFromContents(p.Serialize()).GetHash().Equals(p.GetHash()));
    }
  });
});

describe('transaction requests outside test mode', () => {
  it('refuse, before running anything, missing or malformed entropy and a time that is not a TIME value', () => {
    // A packet without an envelope decoder: these refusals come before the code would run.
    const p = tarvo.CreatePacket(calls, '', ENTROPY, 0, false, 0);
    const hash = p.GetHash();
    throwsExact(() => run(p, 'inc', ''), Error, 'Obtained empty entropy while executing transaction in non-test mode.');
    for (const text of [hexDigits(510), hexDigits(514), `${ENTROPY.slice(2)}zz`]) {
      errorStarting(() => run(p, 'inc', text), 'while parsing entropy string: ');
    }
    for (const time of [0, '2026-12-16 12:00:00 (UTC)', false, p.CreateDictionary(), p.NilObject()]) {
      throwsExact(() => run(p, 'inc', ENTROPY, time), Error,
        'Expected time stamp while executing transaction in non-test mode');
    }
    throwsExact(() => run(p, 'inc', ENTROPY, new TarvoValue()), Error, INVALID_VALUE);
    // The type checks test mode makes too, with the same errors.
    for (const [what, call, Kind, message] of ignoredArgumentRefusals(tarvo, calls, p, ENTROPY, TIME())) {
      assert.strictEqual(throwsExact(call, Kind, message).message, message, what);
    }
    assert.ok(p.GetHash().Equals(hash));
  });
});

describe('transactions outside test mode', () => {
  before(() => counterPacket());
  it('are deterministic: the same packet, entropy and time give the same new packet', () => {
    const a = run(ctx, 'inc').GetPacket();
    const b = run(ctx, 'inc').GetPacket();
    assert.ok(a.GetHash().Equals(b.GetHash()));
    assert.strictEqual(run(a, 'get').GetNumber(), 1);
    const back = TarvoPacketContext.LoadFromContents(a.Serialize());
    assert.ok(back.GetHash().Equals(a.GetHash()));
    assert.strictEqual(run(run(back, 'inc', ENTROPY, tarvo.SystemTime()).GetPacket(), 'get').GetNumber(), 2);
  });

  it('a secure packet takes transactions', () => {
    const s = tarvo.CreatePacket(counter, '', ENTROPY, TIME(), true, 0);
    throwsExact(() => s.ExecuteFunction('n', []), Error, 'Failed to execute function. Packet is marked as secured');
    assert.strictEqual(run(run(s, 'inc').GetPacket(), 'get').GetNumber(), 1);
  });
});

describe('direct calls outside test mode', () => {
  it('run non-deterministic bodies and refuse a secure packet', () => {
    const p = tarvo.CreatePacket(calls, '', ENTROPY, 0, false, 0);
    assert.strictEqual(p.ExecuteFunction('nondeterministic', [new TarvoValue(4)]).GetNumber(), 4);
    assert.strictEqual(p.ExecuteFunction('nondeterministic', []).Reduce(5).GetNumber(), 5);
    assert.strictEqual(p.ExecuteFunction('_is_test_mode', [new TarvoValue('ignored')]).GetBoolean(), false);
    const s = tarvo.CreatePacket(calls, '', ENTROPY, 0, true, 0);
    throwsExact(() => s.ExecuteFunction('identity', []), Error, 'Failed to execute function. Packet is marked as secured');
  });
});

describe('arguments of the wrong type outside test mode', () => {
  it('are TypeErrors with the texts test mode gives', () => {
    const p = tarvo.CreatePacket(calls, '', ENTROPY, 0, false, 0);
    for (const [what, call, message] of wrongTypeRefusals(tarvo, calls, p)) {
      assert.strictEqual(throwsExact(call, TypeError, message).message, message, what);
    }
  });
});

describe('test-mode things are refused', () => {
  it('a packet byte form written in test mode does not load', () => {
    const r = runNode(`
      const t = require('.'); t.Initialize(true);
      const unit = t.TarvoEvaluationUnit.LoadFromFile('test/fixtures/units/host_calls.vorno');
      process.stdout.write(t.CreatePacket(unit, '', '', 0, false, 0).Serialize().toString('hex'));`);
    assert.strictEqual(r.status, 0, r.stderr);
    const e = errorStarting(() => TarvoPacketContext.LoadFromContents(Buffer.from(r.stdout, 'hex')),
      'TW_PacketContext::LoadFromContents: ');
    assert.ok(e.message.includes(
      'Test mode mismatch, packet has test mode marked TEST but the wrapper is in the regime NONTEST'), e.message);
  });

  it('a test-only built-in function found by name is refused when called', () => {
    const p = tarvo.EmptyPacket(false);
    const e = errorStarting(() => p.ExecuteFunction('_set_default_hash_type', [new TarvoValue('SHA256')]), '');
    assert.ok(e.message.includes('Primitive _set_default_hash_type is available in test mode only'), e.message);
  });

  it('the host calls no function only a grab reaches, by name or through "Reduce"', () => {
    const p = tarvo.CreatePacket(calls, '', ENTROPY, 0, false, 0);
    const forty = p.NewBinaryFromBuffer(new TarvoValue(41).Serialize());
    // A SAFEREF record the host's reader refuses: the integer's domain number (Id 4) changed.
    const saferef = p.NewBinaryFromBuffer(Buffer.from(
      new TarvoValue(5).Serialize().toString('hex').replace('068f0504', '068f050a'), 'hex'));
    errorStarting(() => p.ParseValue(saferef), 'while parsing tarvo structure: ');
    for (const name of ['_read', '_read_or_abort']) {
      const refusal = `Primitive ${name} may not be called by the host`;
      // Found by name (no argument: the value itself, nothing called), refused when applied.
      const found = p.ExecuteFunction(name, []);
      for (const bytes of [forty, saferef]) {
        for (const call of [() => p.ExecuteFunction(name, [bytes]), () => found.Reduce(bytes)]) {
          const e = errorStarting(call, '');
          assert.ok(e.message.includes(refusal), e.message);
        }
      }
    }
    // The host's way to read a value.
    assert.strictEqual(p.ParseValue(forty).GetNumber(), 41);
  });
});
