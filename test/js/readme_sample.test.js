'use strict';
// The README's JavaScript sample, saved in the repository as written and run: the package
// requires itself by name, and finds its fixture from its own folder, so the sample runs from
// a file anywhere inside the repository, whatever the working directory.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ROOT } = require('./support/tarvo');

for (const folder of ['.', 'examples', path.join('test', 'js')]) {
  test(`the README's sample runs as written from a file in ${folder === '.' ? 'the top folder' : `${folder}/`}`, () => {
    const readme = fs.readFileSync(path.join(ROOT, 'README.md'), 'utf8');
    const samples = [...readme.matchAll(/```js\n([\s\S]*?)```/g)].map((m) => m[1]);
    assert.strictEqual(samples.length, 1, 'one JavaScript sample');
    const file = path.join(ROOT, folder, `readme_sample.${process.pid}.js`);
    fs.writeFileSync(file, samples[0]);
    try {
      const r = spawnSync(process.execPath, [file], { cwd: os.tmpdir(), encoding: 'utf8', timeout: 60000 });
      assert.strictEqual(r.status, 0, r.stderr);
      const lines = r.stdout.trim().split('\n');
      assert.match(lines[0], /^packet [0-9A-F]{64}: transactions __init, get, inc$/);
      assert.match(lines[1], /^"inc" returned 1; "get" reads 1 now, 0 on the old packet$/);
      assert.match(lines.at(-1), /^byte form: \d+ bytes, reloaded with the same hash /);
    } finally {
      fs.rmSync(file, { force: true });
    }
  });
}
