'use strict';
// The build's hint for a missing node-addon-api, or one of another version than the pinned one,
// is "run scripts/run.sh deps": in a copy of the checkout's build files, with the package
// removed or changed, deps puts the pinned one back and the add-on's configure step takes it.
// Configure only: the engine is not built again.
const { test } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ROOT } = require('./support/tarvo');

// npm takes the package from its cache when it has it: the test needs no network then.
const run = (command, args, cwd) => spawnSync(command, args, { cwd, encoding: 'utf8', timeout: 300000,
  env: { ...process.env, npm_config_prefer_offline: 'true' } });
const said = (r) => `exit ${r.status}${r.signal ? ` by ${r.signal}` : ''}\n${r.stdout.slice(-2000)}\n${r.stderr.slice(-2000)}`;

// The sanitizer pass runs the tests from a tree without the build files.
const buildFiles = ['CMakeLists.txt', 'package.json', 'package-lock.json', 'cmake', 'scripts', 'src', 'examples'];
const skip = buildFiles.some((f) => !fs.existsSync(path.join(ROOT, f))) ||
  !fs.existsSync(path.join(ROOT, 'node_modules', 'node-addon-api')) ? 'no checkout with its build files here' : false;

test('"deps" reinstalls a removed node-addon-api, and the add-on configures again', { skip, timeout: 600000 }, (t) => {
  const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-deps-'));
  t.after(() => fs.rmSync(copy, { recursive: true, force: true }));
  for (const f of ['CMakeLists.txt', 'package.json', 'package-lock.json', 'cmake', 'scripts', 'node_modules']) {
    fs.cpSync(path.join(ROOT, f), path.join(copy, f), { recursive: true });
  }
  // Read only: the sources are shared, not copied.
  for (const f of ['src', 'examples']) fs.symlinkSync(path.join(ROOT, f), path.join(copy, f));
  const configure = () => run('cmake', ['-S', '.', '-B', 'build', '-G', 'Ninja', '-DTARVO_BUILD_TESTS=OFF',
    '-DTARVO_BUILD_BENCH=OFF'], copy);

  // Its headers there but not its manifest: the project's one line, nothing of CMake's before it.
  const manifest = path.join(copy, 'node_modules', 'node-addon-api', 'package.json');
  for (const damage of [() => fs.rmSync(manifest), () => fs.writeFileSync(manifest, '{"name": "node-addon-api"}')]) {
    damage();
    const cut = configure();
    assert.notStrictEqual(cut.status, 0, said(cut));
    assert.strictEqual(cut.stderr.match(/CMake Error/g).length, 1, said(cut));
    assert.match(cut.stderr,
      /^CMake Error at [^\n]* \(message\):\n {2}node-addon-api is missing: run scripts\/run\.sh deps \(npm ci\)\n/,
      said(cut));
  }

  fs.rmSync(path.join(copy, 'node_modules', 'node-addon-api'), { recursive: true });
  const refused = configure();
  assert.notStrictEqual(refused.status, 0, said(refused));
  assert.match(refused.stderr, /node-addon-api is missing: run scripts\/run\.sh deps \(npm ci\)/);

  const deps = run('bash', ['scripts/run.sh', 'deps'], copy);
  assert.strictEqual(deps.status, 0, said(deps));
  const pinned = JSON.parse(fs.readFileSync(path.join(copy, 'package-lock.json'), 'utf8'))
    .packages['node_modules/node-addon-api'].version;
  const installed = JSON.parse(fs.readFileSync(path.join(copy, 'node_modules', 'node-addon-api', 'package.json'),
    'utf8')).version;
  assert.strictEqual(installed, pinned);
  // Configured again in the same directory, as the hint's reader would.
  const configured = configure();
  assert.strictEqual(configured.status, 0, said(configured));

  // Another version than the pinned one is refused in one line, and the same hint repairs it.
  fs.writeFileSync(manifest, fs.readFileSync(manifest, 'utf8').replace(`"version": "${pinned}"`, '"version": "7.1.1"'));
  const other = configure();
  assert.notStrictEqual(other.status, 0, said(other));
  assert.match(other.stderr, new RegExp(`node-addon-api 7\\.1\\.1 is installed, package-lock\\.json pins ` +
    `${pinned.replace(/\./g, '\\.')}: run scripts/run\\.sh deps \\(npm ci\\)`));
  const repaired = run('bash', ['scripts/run.sh', 'deps'], copy);
  assert.strictEqual(repaired.status, 0, said(repaired));
  const again = configure();
  assert.strictEqual(again.status, 0, said(again));
});
