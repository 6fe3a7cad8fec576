'use strict';
// 100,000 requests whose results are never destroyed: collected wrappers release their values
// and packets, and collected Buffers their bytes, so the resident size stays bounded. The
// loops yield to the event loop every thousand requests, as a host serving requests does:
// Node runs the finalisers of collected wrappers from there.
const test = require('node:test');
const assert = require('node:assert');
const { load, unitPath, envelope, gc } = require('./support/tarvo');

const tarvo = load();
tarvo.Initialize(true);

const REQUESTS = 100000;
const WARM_UP = 10000;
// Far below what one leaked packet or value per request would take (a packet and its handles
// are several hundred bytes at the least), far above what the allocator's own slack moves.
const BOUND_MB = 48;

async function measure(t, request) {
  let rss = 0;
  const started = Date.now();
  for (let i = 1; i <= REQUESTS; i++) {
    request(i);
    if (i % 1000 === 0) {
      tarvo.GetStdoutContents(); // what the program printed, read as a host would
      await new Promise(setImmediate);
    }
    if (i === WARM_UP) {
      gc();
      await new Promise(setImmediate);
      rss = process.memoryUsage().rss;
    }
  }
  gc();
  await new Promise(setImmediate);
  const grown = (process.memoryUsage().rss - rss) / 2 ** 20;
  t.diagnostic(`${REQUESTS} requests in ${Date.now() - started} ms; resident size grew ${grown.toFixed(1)} MB ` +
    `after the first ${WARM_UP}`);
  assert.ok(grown < BOUND_MB, `resident size grew ${grown.toFixed(1)} MB over ${REQUESTS - WARM_UP} requests`);
}

test(`${REQUESTS} transactions without "Destroy" keep the resident size bounded`,
  { timeout: 300000 }, async (t) => {
    const unit = tarvo.TarvoEvaluationUnit.LoadFromFile(unitPath('counter.vorno'));
    let ctx = tarvo.CreatePacket(unit, 'memory', '', 0, false, 0);
    const inc = envelope(ctx, 'inc');
    const get = envelope(ctx, 'get');
    await measure(t, (i) => {
      // A chain of new packets, each kept only by the next result, and a read-only call on each.
      ctx = ctx.ExecuteTransaction(inc, '', 0).GetPacket();
      if (i % 100 === 0) assert.strictEqual(ctx.ExecuteTransaction(get, '', 0).GetNumber(), i);
    });
  });

test(`${REQUESTS} direct calls, values and byte forms without "Destroy" keep the resident size bounded`,
  { timeout: 300000 }, async (t) => {
    const unit = tarvo.TarvoEvaluationUnit.LoadFromFile(unitPath('host_calls.vorno'));
    const ctx = tarvo.CreatePacket(unit, 'memory', '', 0, false, 0);
    await measure(t, (i) => {
      const v = ctx.CreateDictionary().Mutate('i', i).Mutate('b', ctx.NewBinaryFromHex('00ff'));
      const r = ctx.ExecuteFunction('identity', [v]);
      ctx.ParseValue(ctx.NewBinaryFromBuffer(r.Serialize())).GetKeys();
      if (i % 10 === 0) r.GetPacket().Clone().Serialize();
      ctx.ExecuteFunction('blob', []).GetBinary();
    });
  });
