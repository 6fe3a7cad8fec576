'use strict';
// Loops that never yield to the event loop, where Node runs no finaliser: "Destroy" must free
// everything at once, and collected instances must give their engine memory back all the same.
const test = require('node:test');
const assert = require('node:assert');
const { load, unitPath, envelope, gc } = require('./support/tarvo');

const tarvo = load();
tarvo.Initialize(true);

const TRANSACTIONS = 100000;
const WARM_UP = 10000;

// Runs step(i) TRANSACTIONS times without yielding; the resident size's growth in MB after
// the warm-up, both ends after a collection.
function growth(t, step) {
  let rss = 0;
  const started = Date.now();
  for (let i = 1; i <= TRANSACTIONS; i++) {
    step(i);
    if (i % 1000 === 0) tarvo.GetStdoutContents();
    if (i === WARM_UP) {
      gc();
      rss = process.memoryUsage().rss;
    }
  }
  gc();
  const grown = (process.memoryUsage().rss - rss) / 2 ** 20;
  t.diagnostic(`${TRANSACTIONS} steps without yielding in ${Date.now() - started} ms; resident size grew ` +
    `${grown.toFixed(1)} MB after the first ${WARM_UP}`);
  return grown;
}

function counter() {
  const unit = tarvo.TarvoEvaluationUnit.LoadFromFile(unitPath('counter.vorno'));
  const ctx = tarvo.CreatePacket(unit, 'memory', '', 0, false, 0);
  return { ctx, inc: envelope(ctx, 'inc'), get: envelope(ctx, 'get') };
}

test(`${TRANSACTIONS} transactions with "Destroy" in a loop that never yields keep the resident size flat`,
  { timeout: 300000 }, (t) => {
    let { ctx, inc, get } = counter();
    const grown = growth(t, (i) => {
      const result = ctx.ExecuteTransaction(inc, '', 0);
      const next = result.GetPacket();
      result.Destroy();
      ctx.Destroy();
      ctx = next;
      if (i % 100 === 0) {
        const n = ctx.ExecuteTransaction(get, '', 0);
        assert.strictEqual(n.GetNumber(), i);
        n.Destroy();
      }
    });
    // Each transaction leaves two instances: 16 MB is 80 bytes per instance, where a native
    // object left for a finaliser takes several hundred and a packet a few thousand.
    assert.ok(grown < 16, `resident size grew ${grown.toFixed(1)} MB`);
  });

test(`${TRANSACTIONS} transactions without "Destroy" in a loop that never yields stay within a bound`,
  { timeout: 300000 }, (t) => {
    let { ctx, inc } = counter();
    const grown = growth(t, () => {
      ctx = ctx.ExecuteTransaction(inc, '', 0).GetPacket();
    });
    // What waits for the event loop is the small native object of each collected instance
    // (about 0.3 KB, two per transaction); the packets (about 2 KB each) are released as
    // collection finds their instances gone. Holding them would take over 170 MB here.
    assert.ok(grown < 96, `resident size grew ${grown.toFixed(1)} MB`);
  });

test(`${TRANSACTIONS} byte forms in a loop that never yields are not kept until it yields`,
  { timeout: 300000 }, (t) => {
    const { ctx, inc } = counter();
    const value = ctx.CreateDictionary().Mutate('k', ctx.NewBinaryFromHex('ab'.repeat(512)));
    const grown = growth(t, (i) => {
      assert.strictEqual(ctx.Serialize().length > 2000, true);
      if (i % 2 === 0) value.Serialize();
      if (i % 10 === 0) inc.Serialize();
    });
    // Kept until the event loop ran their finalisers, the byte forms would take over 250 MB.
    assert.ok(grown < 48, `resident size grew ${grown.toFixed(1)} MB`);
  });
