'use strict';
// Runs the argument fuzzer for a fixed time in each test mode, in child processes: a crash or
// abort there, or an exception that is neither an Error nor a TypeError, fails.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ROOT } = require('./support/tarvo');

const FUZZER = path.join(__dirname, 'support', 'fuzz_args.js');
const SECONDS = Number(process.env.TARVO_FUZZ_SECONDS || 10);

for (const mode of ['test', 'nontest']) {
  test(`argument fuzzing in ${mode} mode`, { timeout: (SECONDS + 60) * 1000 }, (t) => {
    const seed = Number(process.env.TARVO_FUZZ_SEED || Math.floor(Math.random() * 2 ** 31));
    const r = spawnSync(process.execPath,
      [FUZZER, '--seed', String(seed), '--seconds', String(SECONDS), '--mode', mode],
      { cwd: ROOT, encoding: 'utf8', timeout: (SECONDS + 50) * 1000, maxBuffer: 64 << 20 });
    const repeat = `repeat with: node test/js/support/fuzz_args.js --seed ${seed} --mode ${mode} --trace`;
    const output = `${r.stdout.slice(-3000)}\n${r.stderr.slice(-3000)}`;
    assert.strictEqual(r.signal, null, `the fuzzer died by ${r.signal}; ${repeat}\n${output}`);
    assert.strictEqual(r.status, 0, `${repeat}\n${output}`);
    const summary = r.stdout.trim().split('\n').pop();
    t.diagnostic(summary);
    assert.match(summary, /: \d+ calls, 0 wrong exceptions$/);
  });
}
