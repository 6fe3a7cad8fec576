'use strict';
// The counter program's read-only "get" from JavaScript against the same request through the
// C++ facade (build/bench_host_transaction), in alternating rounds; prints each side's
// median time per transaction and their ratio (goal: JavaScript within 1.2x).
//   node bench/host_transaction.js [rounds]
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const ROOT = path.join(__dirname, '..');
const tarvo = require(ROOT);
const ROUNDS = Number(process.argv[2] || 9);
const BATCH = 20000;
const native = path.join(ROOT, 'build', 'bench_host_transaction');

tarvo.Initialize(true);
const unit = tarvo.TarvoEvaluationUnit.LoadFromFile(path.join(ROOT, 'test', 'fixtures', 'units', 'counter.vorno'));
const ctx = tarvo.CreatePacket(unit, 'bench', '', 0, false, 0);
const get = ctx.CreateDictionary().Mutate('name', 'get');

function jsRound() {
  const start = process.hrtime.bigint();
  for (let i = 0; i < BATCH; i++) ctx.ExecuteTransaction(get, '', 0);
  return Number(process.hrtime.bigint() - start) / BATCH;
}

function nativeRound() {
  const r = spawnSync(native, ['--benchmark_filter=BM_FacadeGet$', '--benchmark_format=json',
    '--benchmark_min_time=0.3'], { cwd: ROOT, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${native} failed: ${r.stderr}`);
  const run = JSON.parse(r.stdout).benchmarks[0];
  if (run.error_occurred) throw new Error(`${native}: ${run.error_message}`);
  const scale = { ns: 1, us: 1e3, ms: 1e6 }[run.time_unit];
  return run.real_time * scale;
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];
jsRound(); // warm-up: compilation and the first allocations
const js = [];
const cpp = [];
for (let i = 0; i < ROUNDS; i++) {
  js.push(jsRound());
  cpp.push(nativeRound());
}
const [j, c] = [median(js), median(cpp)];
console.log(`transaction "get": JavaScript ${j.toFixed(0)} ns, C++ facade ${c.toFixed(0)} ns, ratio ${(j / c).toFixed(3)} ` +
  `(medians of ${ROUNDS} alternating rounds)`);
