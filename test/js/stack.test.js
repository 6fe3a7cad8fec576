'use strict';
// A thread with less stack left than the engine's bounds need is refused with one error
// naming the need and what is left, at "Initialize" and at every entry after it; never a
// signal. The need is the engine's own figure, read from its refusal: the next whole MiB
// above it ("ulimit -s") is enough for Node.js's main thread, and JavaScript recursion that
// leaves less than the need below it turns the endless recursion's depth error into the
// refusal.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ROOT, unitPath } = require('./support/tarvo');

const ADDON = path.join(ROOT, 'build', 'tarvo_js.node');
const REFUSAL = /^Error: The engine needs at least (\d+) KiB of thread stack; this thread has (\d+) KiB left$/;
const DEPTH_ERROR = /^Error: .*Evaluation depth limit exceeded/s;

// Loads the add-on itself (the facade refuses workers), tries Initialize, then the endless
// recursion entered under JavaScript recursion at each fraction of the deepest that
// JavaScript reaches; reports the outcomes as one JSON object.
const script = (fractions) => `
  const report = (what, f) => {
    try { f(); return [what, 'ok']; } catch (e) { return [what, e.constructor.name + ': ' + e.message]; }
  };
  const dive = (n, f) => (n === 0 ? f() : dive(n - 1, f) + 0);
  let deepest = 1;
  for (let step = 1 << 20; step >= 1; step >>= 1) {
    try { dive(deepest + step, () => 0); deepest += step; } catch (e) { if (!(e instanceof RangeError)) throw e; }
  }
  const tarvo = require(${JSON.stringify(ADDON)});
  const lines = [report('Initialize', () => tarvo.Initialize(true))];
  let unit;
  lines.push(report('LoadFromFile', () => {
    unit = tarvo.TarvoEvaluationUnit.LoadFromFile(${JSON.stringify(unitPath('endless_recursion.vorno'))});
  }));
  for (const fraction of ${JSON.stringify(fractions)}) {
    let created;
    const dived = report('', () => dive(Math.floor(deepest * fraction), () => {
      created = report('', () => tarvo.CreatePacket(unit, '', '', 0, false, 0));
    }));
    lines.push(['CreatePacket at ' + fraction, dived[1] === 'ok' ? created[1] : dived[1]]);
  }
  process.stdout.write(JSON.stringify(Object.fromEntries(lines)));
`;

// Runs the script on a main thread of kib KiB of stack, with V8's own limit at v8Kib when given.
function underUlimit(kib, fractions, v8Kib) {
  const flags = v8Kib ? `--stack-size=${v8Kib}` : '';
  const command = `ulimit -s ${kib} && exec "$0" ${flags} -e "$1"`;
  const r = spawnSync('bash', ['-c', command, process.execPath, script(fractions)], {
    cwd: ROOT, encoding: 'utf8', timeout: 120000,
  });
  assert.strictEqual(r.signal, null, `killed by ${r.signal}: ${r.stderr}`);
  assert.strictEqual(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

// The refusal's figures: [needed, left] in KiB.
function refusal(outcome) {
  const m = REFUSAL.exec(outcome);
  assert.ok(m, `not the stack refusal: ${outcome}`);
  return [Number(m[1]), Number(m[2])];
}

let needed;
test('the main thread under "ulimit -s 1024": Initialize and every entry refuse, naming the need', () => {
  const o = underUlimit(1024, [0]);
  const [need, left] = refusal(o.Initialize);
  assert.ok(left < 1024, o.Initialize);
  assert.ok(need > 1024, o.Initialize);
  for (const what of ['LoadFromFile', 'CreatePacket at 0']) assert.deepStrictEqual(refusal(o[what])[0], need, what);
  needed = need;
});

const enough = () => Math.ceil((needed + 1) / 1024) * 1024;

test('the next whole MiB above the need: the endless recursion ends on its depth bound', () => {
  const o = underUlimit(enough(), [0]);
  assert.strictEqual(o.Initialize, 'ok');
  assert.strictEqual(o.LoadFromFile, 'ok');
  assert.match(o['CreatePacket at 0'], DEPTH_ERROR);
});

// V8 may take all but half the need: deep in JavaScript the engine's entry finds too little
// left and refuses; at the top it runs to the depth bound.
test('entered from deep JavaScript recursion: the refusal, never a signal', () => {
  const kib = enough();
  const o = underUlimit(kib, [0, 0.5, 0.9, 0.99], kib - (needed >> 1));
  assert.strictEqual(o.Initialize, 'ok');
  assert.match(o['CreatePacket at 0'], DEPTH_ERROR);
  const [need, left] = refusal(o['CreatePacket at 0.9']);
  assert.strictEqual(need, needed);
  assert.ok(left < needed);
  for (const at of ['0.5', '0.99']) {
    const outcome = o[`CreatePacket at ${at}`];
    if (!DEPTH_ERROR.test(outcome) && !/RangeError/.test(outcome)) refusal(outcome);
  }
});

// Whatever its stack, a worker is refused when it loads the add-on itself: the engine runs on
// the main thread only.
function inWorker(stackSizeMb) {
  const body = `
    let text;
    try { require(${JSON.stringify(ADDON)}); text = 'loaded'; } catch (e) { text = e.code + ': ' + e.message; }
    require('node:worker_threads').parentPort.postMessage(text);`;
  const script = `
    const { Worker } = require('node:worker_threads');
    const w = new Worker(${JSON.stringify(body)}, { eval: true, resourceLimits: { stackSizeMb: ${stackSizeMb} } });
    w.on('message', (m) => process.stdout.write(m + '\\n'));
    w.on('exit', (code) => { process.exitCode = code; });
  `;
  const r = spawnSync(process.execPath, ['-e', script], { cwd: ROOT, encoding: 'utf8', timeout: 60000 });
  assert.strictEqual(r.signal, null, `killed by ${r.signal}: ${r.stderr}`);
  assert.strictEqual(r.status, 0, r.stderr);
  return r.stdout.trim();
}

for (const stackSizeMb of [1, 4]) {
  test(`a worker of stackSizeMb ${stackSizeMb} loading the add-on directly is refused at load`, () => {
    assert.strictEqual(inWorker(stackSizeMb),
      'TARVO_MAIN_THREAD_ONLY: the tarvo add-on runs on the main thread only, not in a worker thread');
  });
}
