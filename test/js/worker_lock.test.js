'use strict';
// The add-on itself refuses worker threads, loaded through index.js or not, and a worker's
// attempt leaves nothing behind: the main thread loads and runs the engine afterwards. Each
// case runs in a fresh process, so which environment loads the add-on first is the case's.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { ROOT, runNode } = require('./support/tarvo');

const ADDON = path.join(ROOT, 'build', 'tarvo_js.node');

// A worker that requires the add-on file directly, uses it if it loads, reports and exits;
// then the main thread loads the module and runs a transaction.
const script = (mainFirst) => `
  const { Worker } = require('node:worker_threads');
  const path = require('node:path');
  const addon = ${JSON.stringify(ADDON)};
  const useInMain = () => {
    const tarvo = require(${JSON.stringify(ROOT)});
    tarvo.Initialize(true);
    const unit = tarvo.TarvoEvaluationUnit.LoadFromFile(path.join(${JSON.stringify(ROOT)}, 'test/fixtures/units/counter.vorno'));
    const ctx = tarvo.CreatePacket(unit, '', '', 0, false, 0);
    const inc = ctx.CreateDictionary().Mutate('name', 'inc');
    return ctx.ExecuteTransaction(inc, '', 0).GetPacket().ExecuteTransaction(inc, '', 0).GetNumber();
  };
  const worker = () => new Promise((resolve, reject) => {
    const w = new Worker(\`
      const { parentPort } = require('node:worker_threads');
      try {
        const tarvo = require(\${JSON.stringify(addon)});
        tarvo.Initialize(true);
        parentPort.postMessage({ loaded: true, value: new tarvo.TarvoValue(7).GetNumber() });
      } catch (e) {
        parentPort.postMessage({ loaded: false, kind: e.constructor.name, code: e.code, message: e.message });
      }\`, { eval: true });
    let report;
    w.on('message', (m) => { report = m; });
    w.once('error', reject);
    w.once('exit', () => resolve(report));
  });
  (async () => {
    const before = ${mainFirst} ? useInMain() : null;
    const fromWorker = await worker();
    const after = useInMain();
    console.log(JSON.stringify({ before, fromWorker, after }));
  })().catch((e) => { console.log(JSON.stringify({ failed: e.message })); });
`;

const REFUSED = {
  loaded: false,
  kind: 'Error',
  code: 'TARVO_MAIN_THREAD_ONLY',
  message: 'the tarvo add-on runs on the main thread only, not in a worker thread',
};

for (const mainFirst of [false, true]) {
  test(`a worker that requires build/tarvo_js.node directly ${mainFirst ? 'after' : 'before'} the main thread ` +
    'is refused, and the main thread keeps the engine', () => {
    const r = runNode(script(mainFirst));
    assert.strictEqual(r.status, 0, r.stderr);
    const out = JSON.parse(r.stdout.trim().split('\n').pop());
    assert.deepStrictEqual(out.fromWorker, REFUSED);
    assert.strictEqual(out.after, 2, JSON.stringify(out));
    if (mainFirst) assert.strictEqual(out.before, 2);
  });
}

// Workers that load the add-on file in a loop (each load refused) are terminated while the
// main thread runs transactions: a refusal that meets a worker being torn down cannot be
// thrown, and is dropped. Each run is a process of its own; all must end normally.
const TERMINATED = `
  const { Worker } = require('node:worker_threads');
  const path = require('node:path');
  const tarvo = require('.');
  tarvo.Initialize(true);
  const unit = tarvo.TarvoEvaluationUnit.LoadFromFile('test/fixtures/units/counter.vorno');
  let ctx = tarvo.CreatePacket(unit, '', '', 0, false, 0);
  const inc = ctx.CreateDictionary().Mutate('name', 'inc');
  const started = Array.from({ length: 2 }, () => {
    const w = new Worker(\`
      require('node:worker_threads').parentPort.postMessage('loading');
      for (;;) {
        try { process.dlopen({ exports: {} }, \${JSON.stringify(ADDON)}); } catch (e) {
          if (e.code !== 'TARVO_MAIN_THREAD_ONLY') throw e;
        }
      }\`, { eval: true });
    return new Promise((resolve) => w.once('message', () => resolve(w)));
  });
  Promise.all(started).then((workers) => {
    let ticks = 0;
    const busy = () => {
      for (let i = 0; i < 50; i++) ctx = ctx.ExecuteTransaction(inc, '', 0).GetPacket();
      if (++ticks < 2) return setImmediate(busy);
      Promise.all(workers.map((w) => w.terminate())).then(() => {
        const get = ctx.CreateDictionary().Mutate('name', 'get');
        console.log(ctx.ExecuteTransaction(get, '', 0).GetNumber());
      });
    };
    busy();
  });
`;

test('workers terminated while they load the add-on in a loop end no process: 20 runs exit 0', async () => {
  const { execFile } = require('node:child_process');
  const script = `const ADDON = ${JSON.stringify(ADDON)};${TERMINATED}`;
  const run = () => new Promise((resolve) => {
    execFile(process.execPath, ['-e', script], { cwd: ROOT, timeout: 60000 }, (error, stdout, stderr) =>
      resolve({ status: error ? error.code ?? error.signal : 0, signal: error?.signal, stdout, stderr }));
  });
  const results = [];
  for (let round = 0; round < 5; round++) results.push(...await Promise.all(Array.from({ length: 4 }, run)));
  const failed = results.filter((r) => r.status !== 0 || r.stdout.trim() !== '100');
  assert.deepStrictEqual(failed.map((r) => `${r.signal ?? r.status}: ${r.stderr.slice(-300)}`), []);
});

// Node-API has no say in structured cloning: an object of the module posted to a worker, or
// cloned, arrives as an empty plain object, as the README says, and a byte form carries it.
test('an object of the module posted to a worker arrives as {}; its byte form carries it back', () => {
  const r = runNode(`
    const { Worker } = require('node:worker_threads');
    const tarvo = require('.');
    tarvo.Initialize(true);
    const ctx = tarvo.EmptyPacket(false);
    const value = ctx.CreateDictionary().Mutate('k', 7);
    const unit = tarvo.TarvoEvaluationUnit.LoadFromFile('test/fixtures/units/counter.vorno');
    const w = new Worker(\`
      const { parentPort } = require('node:worker_threads');
      parentPort.on('message', (m) => parentPort.postMessage(m.map((o) => [Object.getPrototypeOf(o) === Object.prototype,
        Object.getOwnPropertyNames(o).length, o instanceof Uint8Array ? Buffer.from(o) : null])));\`, { eval: true });
    w.on('message', (arrived) => {
      const [bytes] = arrived.pop().slice(2);
      const back = ctx.ParseValue(ctx.NewBinaryFromBuffer(bytes)).Reduce('k').GetNumber();
      const cloned = [value, ctx, unit].map((o) => JSON.stringify(structuredClone(o)));
      console.log(JSON.stringify({ arrived, back, cloned }));
      w.terminate();
    });
    w.postMessage([value, ctx, unit, value.Serialize()]);
  `);
  assert.strictEqual(r.status, 0, r.stderr);
  assert.deepStrictEqual(JSON.parse(r.stdout), {
    arrived: [[true, 0, null], [true, 0, null], [true, 0, null]], back: 7, cloned: ['{}', '{}', '{}'],
  });
});
