'use strict';
// The add-on loaded twice in one process: the same copy again after its cache entry went,
// and a second copy of the file (the package at two paths, or two versions of it).
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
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
// loading or let a second one in: the copy mark is in the process's environment, not on the
// global object, and one inherited from another process names that process.
const BEFORE_LOADING = [
  ['the global object frozen', 'Object.freeze(globalThis);'],
  ['the global object sealed', 'Object.seal(globalThis);'],
  ['the global object made non-extensible', 'Object.preventExtensions(globalThis);'],
  ['the old mark\'s symbol set by the program', 'globalThis[Symbol.for("tarvo_js: the loaded copy")] = "1";'],
  ['a mark inherited from another process', 'process.env.TARVO_JS_LOADED_COPY = "00:11";'],
];

test('the one copy loads whatever the program did to the global object first; a second copy is still refused',
  () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-copy-'));
    try {
      const copy = path.join(dir, 'tarvo_js.node');
      fs.copyFileSync(ADDON, copy);
      for (const [what, first] of BEFORE_LOADING) {
        // Run from a file: node -e sets globals of its own after the script, which a frozen
        // global object refuses.
        const script = path.join(dir, 'script.js');
        fs.writeFileSync(script, `'use strict';
          ${first}
          const tarvo = require(${JSON.stringify(ROOT)});
          tarvo.Initialize(true);
          const v = new tarvo.TarvoValue(7);
          let refused = null;
          try { require(${JSON.stringify(copy)}); } catch (e) { refused = e.code; }
          for (const key of Object.keys(require.cache)) delete require.cache[key];
          const again = require(${JSON.stringify(ROOT)});
          console.log(JSON.stringify({ n: v.GetNumber(), refused, again: again.Initialize(true) }));`);
        const r = spawnSync(process.execPath, [script], { cwd: ROOT, encoding: 'utf8', timeout: 60000 });
        assert.strictEqual(r.status, 0, `${what}: ${r.stderr}`);
        assert.deepStrictEqual(JSON.parse(r.stdout), { n: 7, refused: 'TARVO_ANOTHER_COPY', again: false }, what);
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

test('a child process does not inherit the parent\'s copy: its own one copy loads', () => {
  const r = runNode(`
    require('.').Initialize(true);
    const { execFileSync } = require('node:child_process');
    const child = 'const t = require(".");t.Initialize(true);console.log(new t.TarvoValue(3).GetNumber())';
    console.log(process.env.TARVO_JS_LOADED_COPY !== undefined, execFileSync(process.execPath, ['-e', child],
      { encoding: 'utf8' }).trim());
  `);
  assert.strictEqual(r.status, 0, r.stderr);
  assert.strictEqual(r.stdout.trim(), 'true 3');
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
