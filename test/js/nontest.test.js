'use strict';
// The module outside test mode: packets and transactions need real entropy and a time, and
// test-mode byte forms and test-only built-ins are refused.
const { describe, it, before } = require('node:test');
const assert = require('node:assert');
const { load, unitPath, ENTROPY, hexDigits, throwsExact, errorStarting, envelope, runNode } = require('./support/tarvo');

const tarvo = load();
const { TarvoEvaluationUnit, TarvoPacketContext, TarvoValue } = tarvo;
assert.strictEqual(tarvo.Initialize(false), true);

const TIME = () => tarvo.ParseTime('2026-12-16T12:00:00Z');
const INVALID_VALUE = 'Tarvo value is invalid, did you miss an earlier error?';
let counter;
let ctx;
before(() => {
  counter = TarvoEvaluationUnit.LoadFromFile(unitPath('counter.vorno'));
  ctx = tarvo.CreatePacket(counter, 'nontest', ENTROPY, TIME(), false, 0);
});
const run = (c, name, entropy = ENTROPY, time = TIME()) => c.ExecuteTransaction(envelope(c, name), entropy, time);

describe('packet creation outside test mode', () => {
  it('takes 512 hexadecimal digits of entropy and nothing else', () => {
    assert.strictEqual(run(ctx, 'get').GetNumber(), 0);
    const random = tarvo.GetRandomBytes(256).GetBinary().toString('hex');
    assert.ok(tarvo.CreatePacket(counter, '', random, tarvo.SystemTime(), false, 0));
    const none = errorStarting(() => tarvo.CreatePacket(counter, '', '', TIME(), false, 0), 'while creating new packet: ');
    assert.ok(none.message.includes('initEntropyBuffer in nontest mode, but no entropy supplied'), none.message);
    for (const text of [hexDigits(510), hexDigits(514), hexDigits(2), 'zz'.repeat(256)]) {
      errorStarting(() => tarvo.CreatePacket(counter, '', text, TIME(), false, 0), 'while parsing entropy string: ');
    }
  });

  it('runs "__init" with the time given, which must be a TIME value', () => {
    for (const time of [5, 'x', true, ctx.CreateDictionary()]) {
      throwsExact(() => tarvo.CreatePacket(counter, '', ENTROPY, time, false, 0), Error,
        'while executing initialization transaction: Expected time stamp while executing transaction in non-test mode');
    }
    for (const empty of [new TarvoValue(), (() => { const v = TIME(); v.Destroy(); return v; })()]) {
      throwsExact(() => tarvo.CreatePacket(counter, '', ENTROPY, empty, false, 0), Error, INVALID_VALUE);
    }
  });

  it('"EmptyPacket" needs no entropy', () => {
    for (const secure of [false, true]) {
      const p = tarvo.EmptyPacket(secure);
      assert.ok(TarvoPacketContext.LoadFromContents(p.Serialize()).GetHash().Equals(p.GetHash()));
    }
  });
});

describe('transactions outside test mode', () => {
  it('refuse missing or malformed entropy and a time that is not a TIME value', () => {
    throwsExact(() => run(ctx, 'inc', ''), Error, 'Obtained empty entropy while executing transaction in non-test mode.');
    for (const text of [hexDigits(510), hexDigits(514), `${ENTROPY.slice(2)}zz`]) {
      errorStarting(() => run(ctx, 'inc', text), 'while parsing entropy string: ');
    }
    for (const time of [0, '2026-12-16T12:00:00Z', false, ctx.CreateDictionary(), ctx.NilObject()]) {
      throwsExact(() => run(ctx, 'inc', ENTROPY, time), Error,
        'Expected time stamp while executing transaction in non-test mode');
    }
    throwsExact(() => run(ctx, 'inc', ENTROPY, new TarvoValue()), Error, INVALID_VALUE);
    // None of it touched the packet.
    assert.strictEqual(run(ctx, 'get').GetNumber(), 0);
  });

  it('are deterministic: the same packet, entropy and time give the same new packet', () => {
    const a = run(ctx, 'inc').GetPacket();
    const b = run(ctx, 'inc').GetPacket();
    assert.ok(a.GetHash().Equals(b.GetHash()));
    assert.strictEqual(run(a, 'get').GetNumber(), 1);
    const back = TarvoPacketContext.LoadFromContents(a.Serialize());
    assert.ok(back.GetHash().Equals(a.GetHash()));
    assert.strictEqual(run(run(back, 'inc', ENTROPY, tarvo.SystemTime()).GetPacket(), 'get').GetNumber(), 2);
  });

  it('the secure mark still refuses direct calls', () => {
    const s = tarvo.CreatePacket(counter, '', ENTROPY, TIME(), true, 0);
    throwsExact(() => s.ExecuteFunction('n', []), Error, 'Failed to execute function. Packet is marked as secured');
    assert.strictEqual(run(run(s, 'inc').GetPacket(), 'get').GetNumber(), 1);
  });
});

describe('test-mode things are refused', () => {
  it('a packet byte form written in test mode does not load', () => {
    const r = runNode(`
      const t = require('.'); t.Initialize(true);
      const unit = t.TarvoEvaluationUnit.LoadFromFile('test/fixtures/units/counter.vorno');
      process.stdout.write(t.CreatePacket(unit, '', '', 0, false, 0).Serialize().toString('hex'));`);
    assert.strictEqual(r.status, 0, r.stderr);
    const e = errorStarting(() => TarvoPacketContext.LoadFromContents(Buffer.from(r.stdout, 'hex')),
      'TW_PacketContext::LoadFromContents: ');
    assert.ok(e.message.includes(
      'Test mode mismatch, packet has test mode marked TEST but the wrapper is in the regime NONTEST'), e.message);
  });

  it('a test-only built-in function is not found by name', () => {
    assert.throws(() => ctx.ExecuteFunction('_set_default_hash_type', []), (e) => e.constructor === Error);
    assert.throws(() => ctx.ExecuteFunction('_set_default_hash_type', [ctx.NewBinaryFromHex('00')]),
      (e) => e.constructor === Error);
    // A dangerous one is found; it is not test-only.
    assert.ok(ctx.ExecuteFunction('_read', []));
  });
});
