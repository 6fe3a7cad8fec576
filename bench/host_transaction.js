'use strict';
// Trivial requests from JavaScript against the same requests through the C++ facade
// (build/bench_host_transaction), in alternating rounds; prints each side's median CPU time
// per request and their ratio (goal: JavaScript within 1.15x). The requests: the counter
// program's read-only transaction "get" and state-changing "inc" (where the build runs
// transactions), a direct call of the identity function of host_calls.vorno, and a value
// made and read.
//   node bench/host_transaction.js [rounds]
// Both sides run pinned to one core (TARVO_BENCH_CPU, else the last one; the script starts
// itself again under taskset, and the native side inherits the pinning), and each counts
// its process's CPU time: JavaScript's includes the collector's threads and the finalisers
// the event loop runs, which are part of what a request from JavaScript costs.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

if (!process.env.TARVO_BENCH_PINNED) {
  const cpu = process.env.TARVO_BENCH_CPU ?? String(os.cpus().length - 1);
  const r = spawnSync('taskset', ['-c', cpu, process.execPath, ...process.execArgv, __filename,
    ...process.argv.slice(2)], { stdio: 'inherit', env: { ...process.env, TARVO_BENCH_PINNED: cpu } });
  if (r.error) {
    console.log(`not pinned (taskset: ${r.error.code}): figures are of whatever cores the scheduler gave`);
  } else {
    process.exit(r.status ?? 1);
  }
}

const ROOT = path.join(__dirname, '..');
const tarvo = require(ROOT);
const ROUNDS = Number(process.argv[2] || 9);
const BATCH = 20000;
const native = path.join(ROOT, 'build', 'bench_host_transaction');
const units = path.join(ROOT, 'test', 'fixtures', 'units');

tarvo.Initialize(true);
const load = (name) => tarvo.TarvoEvaluationUnit.LoadFromFile(path.join(units, name));

const cpuNanos = () => {
  const u = process.cpuUsage();
  return (u.user + u.system) * 1000;
};

// Yields to the event loop every thousand requests, as a serving host does: Node runs the
// finalisers of collected wrappers there, and without it they pile up.
async function jsRound(request) {
  const start = cpuNanos();
  for (let i = 1; i <= BATCH; i++) {
    request();
    if (i % 1000 === 0) await new Promise(setImmediate);
  }
  return (cpuNanos() - start) / BATCH;
}

// The results go to a file: the native side's standard output also carries what the
// programs print (the counter's "inc" prints its count), which JavaScript captures instead.
const RESULTS = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-bench-')), 'round.json');
process.on('exit', () => fs.rmSync(path.dirname(RESULTS), { recursive: true, force: true }));

function nativeRound(benchmark) {
  const r = spawnSync(native, [`--benchmark_filter=${benchmark}$`, `--benchmark_out=${RESULTS}`,
    '--benchmark_out_format=json', '--benchmark_min_time=0.3'], { cwd: ROOT, encoding: 'utf8', stdio: 'pipe' });
  if (r.status !== 0) throw new Error(`${native} failed: ${r.stderr}`);
  const run = JSON.parse(fs.readFileSync(RESULTS, 'utf8')).benchmarks[0];
  if (run.error_occurred) throw new Error(`${native}: ${run.error_message}`);
  return run.cpu_time * { ns: 1, us: 1e3, ms: 1e6 }[run.time_unit];
}

const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];

async function compare(label, request, benchmark) {
  await jsRound(request); // warm-up: compilation and the first allocations
  const js = [];
  const cpp = [];
  for (let i = 0; i < ROUNDS; i++) {
    js.push(await jsRound(request));
    cpp.push(nativeRound(benchmark));
  }
  const [j, c] = [median(js), median(cpp)];
  console.log(`${label}: JavaScript ${j.toFixed(0)} ns, C++ facade ${c.toFixed(0)} ns, ratio ${(j / c).toFixed(3)} ` +
    `(CPU time, medians of ${ROUNDS} alternating rounds${process.env.TARVO_BENCH_PINNED ?
      `, both on core ${process.env.TARVO_BENCH_PINNED}` : ''})`);
}

async function main() {
  let counter = null;
  try {
    counter = tarvo.CreatePacket(load('counter.vorno'), 'bench', '', 0, false, 0);
  } catch (error) {
    console.log(`transaction "get": skipped, ${error.message.split('\n')[0]}`);
  }
  if (counter) {
    const get = counter.CreateDictionary().Mutate('name', 'get');
    await compare('transaction "get"', () => counter.ExecuteTransaction(get, '', 0), 'BM_FacadeGet');
    const inc = counter.CreateDictionary().Mutate('name', 'inc');
    await compare('transaction "inc"', () => counter.ExecuteTransaction(inc, '', 0), 'BM_FacadeInc');
  }
  const calls = tarvo.CreatePacket(load('host_calls.vorno'), 'bench', '', 0, false, 0);
  const seven = [new tarvo.TarvoValue(7, calls)];
  await compare('direct call "identity"', () => calls.ExecuteFunction('identity', seven), 'BM_FacadeCall');
  await compare('a value made and read', () => new tarvo.TarvoValue(7).GetNumber(), 'BM_FacadeValue');
}

main();
