'use strict';
// A thread whose stack is smaller than the engine's bounds need is refused with one error
// naming the size, at "Initialize" and at every entry after it; never a signal. The
// endless recursion ends with that refusal on a 1 MiB stack and with the depth error on
// the default one.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ROOT, unitPath } = require('./support/tarvo');

const ADDON = path.join(ROOT, 'build', 'tarvo_js.node');
const REFUSAL = /^The engine needs a thread stack of at least 4 MiB; this thread has \d+ KiB$/;

// Loads the add-on itself (the facade refuses workers), tries Initialize, then the endless
// recursion; reports each outcome as text.
const SCRIPT = `
  const report = (what, f) => {
    try { f(); return what + ': ok'; } catch (e) { return what + ': ' + e.constructor.name + ': ' + e.message; }
  };
  const tarvo = require(${JSON.stringify(ADDON)});
  const lines = [report('Initialize', () => tarvo.Initialize(true))];
  lines.push(report('CreatePacket', () => {
    const unit = tarvo.TarvoEvaluationUnit.LoadFromFile(${JSON.stringify(unitPath('endless_recursion.vorno'))});
    tarvo.CreatePacket(unit, '', '', 0, false, 0);
  }));
`;

function outcomes(text) {
  return Object.fromEntries(text.trim().split('\n').map((l) => {
    const i = l.indexOf(': ');
    return [l.slice(0, i), l.slice(i + 2)];
  }));
}

function underUlimit(kib) {
  const script = SCRIPT + 'process.stdout.write(lines.join("\\n") + "\\n");';
  const r = spawnSync('bash', ['-c', `ulimit -s ${kib} && exec "$0" -e "$1"`, process.execPath, script], {
    cwd: ROOT, encoding: 'utf8', timeout: 60000,
  });
  assert.strictEqual(r.signal, null, `killed by ${r.signal}: ${r.stderr}`);
  assert.strictEqual(r.status, 0, r.stderr);
  return outcomes(r.stdout);
}

test('the main thread under "ulimit -s 1024": Initialize and every entry refuse, no signal', () => {
  const o = underUlimit(1024);
  for (const what of ['Initialize', 'CreatePacket']) {
    assert.match(o[what], /^Error: /, what);
    assert.match(o[what].slice(7), REFUSAL, what);
  }
});

test('the main thread with a stack of 8 MiB: the endless recursion ends on its depth bound', () => {
  const o = underUlimit(8192);
  assert.strictEqual(o.Initialize, 'ok');
  assert.match(o.CreatePacket, /^Error: .*Evaluation depth limit exceeded/s);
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
