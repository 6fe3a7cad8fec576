'use strict';
// 100,000 transactions whose results are never destroyed: collected wrappers release their
// values and packets, so the resident size stays bounded. The loop yields to the event loop
// every thousand transactions, as a host serving requests does: Node runs the finalisers of
// collected wrappers from there.
const test = require('node:test');
const assert = require('node:assert');
const { load, unitPath, envelope, gc } = require('./support/tarvo');

const tarvo = load();
tarvo.Initialize(true);

const TRANSACTIONS = 100000;
const WARM_UP = 10000;
// Far below what one leaked packet per transaction would take (a packet and its handles are
// several hundred bytes at the least), far above what the allocator's own slack moves.
const BOUND_MB = 48;

test(`${TRANSACTIONS} transactions without "Destroy" keep the resident size bounded`, { timeout: 300000 }, async (t) => {
  const unit = tarvo.TarvoEvaluationUnit.LoadFromFile(unitPath('counter.vorno'));
  let ctx = tarvo.CreatePacket(unit, 'memory', '', 0, false, 0);
  const inc = envelope(ctx, 'inc');
  const get = envelope(ctx, 'get');
  let rss = 0;
  const started = Date.now();
  for (let i = 1; i <= TRANSACTIONS; i++) {
    // A chain of new packets, each kept only by the next result, and a read-only call on each.
    const r = ctx.ExecuteTransaction(inc, '', 0);
    ctx = r.GetPacket();
    if (i % 100 === 0) assert.strictEqual(ctx.ExecuteTransaction(get, '', 0).GetNumber(), i);
    if (i % 1000 === 0) await new Promise(setImmediate);
    if (i === WARM_UP) {
      gc();
      await new Promise(setImmediate);
      rss = process.memoryUsage().rss;
    }
  }
  gc();
  await new Promise(setImmediate);
  const grown = (process.memoryUsage().rss - rss) / 2 ** 20;
  t.diagnostic(`${TRANSACTIONS} transactions in ${Date.now() - started} ms; resident size grew ` +
    `${grown.toFixed(1)} MB after the first ${WARM_UP}`);
  assert.ok(grown < BOUND_MB, `resident size grew ${grown.toFixed(1)} MB over ${TRANSACTIONS - WARM_UP} transactions`);
});
