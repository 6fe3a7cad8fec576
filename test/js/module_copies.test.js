'use strict';
// The add-on loaded twice in one process: the same copy again after its cache entry went,
// and a second copy of the file (the package at two paths, or two versions of it).
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { ROOT, runNode } = require('./support/tarvo');

const ADDON = path.join(ROOT, 'build', 'tarvo_js.node');

test('the same copy required again after its cache entry went works, with the first load\'s objects', () => {
  const r = runNode(`
    const assert = require('node:assert');
    const first = require('.');
    first.Initialize(true);
    const ctx = first.EmptyPacket(false);
    const v = new first.TarvoValue('kept', ctx);
    for (const key of Object.keys(require.cache)) delete require.cache[key];
    const again = require('.');
    assert.notStrictEqual(again, first);
    assert.strictEqual(again.Initialize(true), false); // the engine is the same
    assert.ok(again.IsTarvoValue(v));
    const d = again.EmptyPacket(false).CreateDictionary().Mutate('k', v);
    assert.strictEqual(d.Reduce('k').Visualize(), v.Visualize());
    assert.ok(first.IsTarvoValue(d));
    console.log('ok');
  `);
  assert.strictEqual(r.status, 0, r.stderr);
  assert.strictEqual(r.stdout.trim(), 'ok');
});

test('a second copy of the add-on in the process refuses to load with a clear error; the first goes on', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-copy-'));
  try {
    const copy = path.join(dir, 'tarvo_js.node');
    fs.copyFileSync(ADDON, copy);
    const r = runNode(`
      const assert = require('node:assert');
      const first = require('.');
      first.Initialize(true);
      const v = new first.TarvoValue(7);
      let refused = null;
      try { require(${JSON.stringify(copy)}); } catch (e) { refused = e; }
      assert.ok(refused, 'the second copy loaded');
      assert.strictEqual(refused.code, 'TARVO_ANOTHER_COPY');
      assert.match(refused.message, /^another copy of the tarvo add-on is loaded in this process already/);
      // Refused again, the same way, and the first copy is untouched.
      assert.throws(() => require(${JSON.stringify(copy)}), { code: 'TARVO_ANOTHER_COPY' });
      assert.strictEqual(v.GetNumber(), 7);
      assert.strictEqual(first.EmptyPacket(false).CreateDictionary().Mutate('k', v).Reduce('k').GetNumber(), 7);
      console.log('ok');
    `);
    assert.strictEqual(r.status, 0, `status ${r.status} signal ${r.signal}: ${r.stderr}`);
    assert.strictEqual(r.stdout.trim(), 'ok');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// What a program may do before it loads the module, none of which may keep the one copy from
// loading or let a second one in: the copy mark is a type tag on the global object, which
// JavaScript can neither see nor take off, and neither the environment nor the global
// object's properties have a say.
const BEFORE_LOADING = [
  ['the global object frozen', 'Object.freeze(globalThis);'],
  ['the global object sealed', 'Object.seal(globalThis);'],
  ['the global object made non-extensible', 'Object.preventExtensions(globalThis);'],
  ['the old mark\'s symbol set by the program', 'globalThis[Symbol.for("tarvo_js: the loaded copy")] = "1";'],
  ['the old mark\'s variable set, as a parent would pass it on', 'process.env.TARVO_JS_LOADED_COPY = "00:11";'],
  ['the environment object replaced', 'process.env = {};'],
  ['the environment object replaced and frozen', 'process.env = Object.freeze({});'],
];

// Runs a script per case, each from a file (node -e sets globals of its own after the script,
// which a frozen global object refuses) with a second copy of the add-on at the path given to
// scriptOf: [what, what the script printed, parsed].
function runWithCopy(cases, scriptOf) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-copy-'));
  try {
    const copy = path.join(dir, 'tarvo_js.node');
    fs.copyFileSync(ADDON, copy);
    return cases.map(([what, step]) => {
      const script = path.join(dir, 'script.js');
      fs.writeFileSync(script, scriptOf(step, JSON.stringify(copy)));
      const r = spawnSync(process.execPath, [script], { cwd: ROOT, encoding: 'utf8', timeout: 60000 });
      assert.strictEqual(r.status, 0, `${what}: ${r.stderr}`);
      return [what, JSON.parse(r.stdout)];
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('the one copy loads whatever the program did to the global object first; a second copy is still refused',
  () => {
    const said = runWithCopy(BEFORE_LOADING, (first, copy) => `'use strict';
      ${first}
      const tarvo = require(${JSON.stringify(ROOT)});
      tarvo.Initialize(true);
      const v = new tarvo.TarvoValue(7);
      let refused = null;
      try { require(${copy}); } catch (e) { refused = e.code; }
      for (const key of Object.keys(require.cache)) delete require.cache[key];
      const again = require(${JSON.stringify(ROOT)});
      console.log(JSON.stringify({ n: v.GetNumber(), refused, again: again.Initialize(true) }));`);
    for (const [what, out] of said) {
      assert.deepStrictEqual(out, { n: 7, refused: 'TARVO_ANOTHER_COPY', again: false }, what);
    }
  });

// What a program may do once the module is loaded, to take the mark off or to hide it from a
// second copy: none of it lets the second copy in, so no copy ever captures another's output.
const AFTER_LOADING = [
  ['the old mark\'s variable deleted', 'delete process.env.TARVO_JS_LOADED_COPY;'],
  ['the old mark\'s variable overwritten', 'process.env.TARVO_JS_LOADED_COPY = "overwritten";'],
  ['the environment emptied', 'for (const k of Object.keys(process.env)) delete process.env[k];'],
  ['the environment object replaced', 'process.env = {};'],
  ['every property of the global object that can go deleted',
    'for (const k of Reflect.ownKeys(globalThis)) try { delete globalThis[k]; } catch {}'],
  ['the global object frozen', 'Object.freeze(globalThis);'],
];

test('no program step after loading lets a second copy in; each copy keeps its own output', () => {
  const said = runWithCopy(AFTER_LOADING, (step, copy) => `'use strict';
    const tarvo = require(${JSON.stringify(ROOT)});
    const load = require;
    const print = console.log;
    tarvo.Initialize(true);
    const ctx = tarvo.EmptyPacket(false);
    ${step}
    let refused = null;
    let second = null;
    try { second = load(${copy}); } catch (e) { refused = e.code; }
    second?.Initialize(true);
    ctx.NilObject();
    print(JSON.stringify({ refused, out: tarvo.GetStdoutContents(), second: second?.GetStdoutContents() }));`);
  // The first copy's output, all of it its own: the second never ran to take any.
  for (const [what, out] of said) {
    assert.deepStrictEqual(out, { refused: 'TARVO_ANOTHER_COPY', out: 'NilObject\n' }, what);
  }
});

test('a child process, however started, loads its own one copy, and so does its child', () => {
  const r = runNode(`
    require('.').Initialize(true);
    const cp = require('node:child_process');
    const child = 'const t = require(".");t.Initialize(true);console.log(new t.TarvoValue(3).GetNumber())';
    const grandchild = 'require(".").Initialize(true);console.log(require("node:child_process").execFileSync(' +
      'process.execPath, ["-e", ' + JSON.stringify(child) + '], { encoding: "utf8" }).trim())';
    const fs = require('node:fs');
    const os = require('node:os');
    const path = require('node:path');
    const forked = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-fork-')), 'child.js');
    fs.writeFileSync(forked, 'process.chdir(' + JSON.stringify(process.cwd()) + ');' + child.replace('"."',
      JSON.stringify(process.cwd())));
    const said = [
      cp.execFileSync(process.execPath, ['-e', child], { encoding: 'utf8' }),
      cp.spawnSync(process.execPath, ['-e', child], { encoding: 'utf8' }).stdout,
      cp.execSync(JSON.stringify(process.execPath) + ' -e ' + JSON.stringify(child), { encoding: 'utf8' }),
      cp.execFileSync(process.execPath, ['-e', grandchild], { encoding: 'utf8' }),
    ].map((out) => out.trim());
    const f = cp.fork(forked, [], { stdio: ['ignore', 'pipe', 'inherit', 'ipc'] });
    let out = '';
    f.stdout.on('data', (d) => { out += d; });
    f.on('exit', (code) => {
      fs.rmSync(path.dirname(forked), { recursive: true, force: true });
      console.log(JSON.stringify([...said, out.trim(), code]));
    });
  `);
  assert.strictEqual(r.status, 0, r.stderr);
  assert.deepStrictEqual(JSON.parse(r.stdout), ['3', '3', '3', '3', '3', 0]);
});

// Workers sharing the process's environment change it while the main thread requires the
// module again and again: the module reads and writes no environment variable, so it never
// reads the environment while a worker moves it. Each run has its own process; the workers add
// new names and delete half of them, so the C library grows, and moves, the environment.
const RELOAD_UNDER_WORKERS = `
const { Worker, SHARE_ENV } = require('node:worker_threads');
const reloads = Number(process.argv.at(-1));
const body = \`
  const { parentPort, threadId } = require('node:worker_threads');
  let i = 0, stop = false;
  parentPort.on('message', () => { stop = true; });
  parentPort.postMessage('running');
  (function change() {
    for (let k = 0; k < 500; ++k, ++i) {
      process.env['TARVO_RELOAD_' + threadId + '_' + i] = 'x';
      if (i % 2) delete process.env['TARVO_RELOAD_' + threadId + '_' + (i - 1)];
    }
    if (stop) parentPort.close(); else setImmediate(change);
  })();\`;
const workers = Array.from({ length: 4 }, () => new Worker(body, { eval: true, env: SHARE_ENV }));
require('.').Initialize(true);
let running = 0, loads = 0;
const reload = () => {
  for (let k = 0; k < 10 && loads < reloads; ++k, ++loads) {
    for (const key of Object.keys(require.cache)) delete require.cache[key];
    if (require('.').Initialize(true) !== false) throw new Error('another engine');
  }
  if (loads < reloads) return setImmediate(reload);
  for (const w of workers) w.postMessage('stop');
  console.log(loads);
};
for (const w of workers) w.once('message', () => { if (++running === workers.length) reload(); });
`;

test('required again and again while workers sharing the environment change it, the module never crashes',
  { timeout: 600000 }, async () => {
    const RUNS = 4;
    const RELOADS = 800;
    const run = () => new Promise((resolve) => {
      const child = spawn(process.execPath, ['-e', RELOAD_UNDER_WORKERS, String(RELOADS)], { cwd: ROOT });
      let out = '';
      let err = '';
      child.stdout.on('data', (d) => { out += d; });
      child.stderr.on('data', (d) => { err += d; });
      child.on('exit', (code, signal) => resolve({ code, signal, out: out.trim(), err }));
    });
    // Two at a time: the workers keep every core they get busy.
    const results = [];
    for (let i = 0; i < RUNS; i += 2) results.push(...await Promise.all([run(), run()]));
    for (const r of results) assert.deepStrictEqual([r.code, r.signal, r.out], [0, null, String(RELOADS)], r.err);
  });

test('the add-on uses none of the C library\'s environment functions, which take no lock of Node\'s', (t) => {
  const r = spawnSync('nm', ['-D', '--undefined-only', ADDON], { encoding: 'utf8' });
  if (r.error) return t.skip(`nm: ${r.error.code}`);
  assert.strictEqual(r.status, 0, r.stderr);
  const used = r.stdout.split('\n').map((line) => line.trim().split(/\s+/).at(-1).split('@')[0]);
  assert.deepStrictEqual(used.filter((name) =>
    ['getenv', 'secure_getenv', 'setenv', 'unsetenv', 'putenv', 'clearenv', 'environ', '__environ'].includes(name)),
  []);
});

test('the add-on exports only the Node-API entry points, and no process-wide unique symbol', (t) => {
  const r = spawnSync('nm', ['-D', '--defined-only', ADDON], { encoding: 'utf8' });
  if (r.error) return t.skip(`nm: ${r.error.code}`);
  assert.strictEqual(r.status, 0, r.stderr);
  const symbols = r.stdout.trim().split('\n').map((line) => line.trim().split(/\s+/));
  assert.deepStrictEqual(symbols.filter(([, kind]) => kind === 'u'), []);
  assert.deepStrictEqual(symbols.map(([, , name]) => name).sort(),
    ['napi_register_module_v1', 'node_api_module_get_api_version_v1']);
});
