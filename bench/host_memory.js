'use strict';
// What telling V8 of the engine's memory costs a host, by the size of what a request works on:
//  - "inc" from JavaScript on the counter program's packet grown to 10 ... 100,000 globals,
//    as CPU time per request (goal: within 1.2x of its cost at 10 globals at every size);
//  - a dictionary of 2,000 entries all holding one 1 MiB text: building it, one Mutate on it,
//    and the full collections each set off (goal: a few at most);
//  - Clone of a text just under and just over 64 KiB.
//   node bench/host_memory.js [--against DIR] [rounds]
// DIR is another checkout with its add-on built (build/tarvo_js.node): each measurement then
// runs for both, alternating, in fresh processes, and the figures print side by side. The
// grown packets come from build/bench_facade_packet (built by scripts/run.sh bench).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

// Pinned to one core (TARVO_BENCH_CPU, else the last one), as bench/host_transaction.js is:
// the script starts itself again under taskset, and the measuring processes inherit it.
if (!process.env.TARVO_BENCH_PINNED) {
  const cpu = process.env.TARVO_BENCH_CPU ?? String(os.cpus().length - 1);
  const r = spawnSync('taskset', ['-c', cpu, process.execPath, __filename, ...process.argv.slice(2)],
    { stdio: 'inherit', env: { ...process.env, TARVO_BENCH_PINNED: cpu } });
  if (r.error) {
    console.log(`not pinned (taskset: ${r.error.code}): figures are of whatever cores the scheduler gave`);
  } else {
    process.exit(r.status ?? 1);
  }
}

const ROOT = path.join(__dirname, '..');
const args = process.argv.slice(2);
const againstAt = args.indexOf('--against');
const against = againstAt >= 0 ? path.resolve(args.splice(againstAt, 2)[1]) : null;
const ROUNDS = Number(args[0] || 5);
const SIZES = [10, 1000, 10000, 100000];

// One process's measurements of one add-on; prints them as JSON.
const CHILD = `
const [root, packets] = process.argv.slice(-2);
const tarvo = require(root);
const { PerformanceObserver, constants } = require('node:perf_hooks');
// Outside test mode, as the packets were made: each request takes entropy and a time.
tarvo.Initialize(false);
const entropy = 'a'.repeat(512);
const time = tarvo.SystemTime();
// The packets run the counter program, found by hash in the units loaded.
tarvo.TarvoEvaluationUnit.LoadFromFile(${JSON.stringify(path.join(ROOT, 'test', 'fixtures', 'units', 'counter.vorno'))});
let major = 0;
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) if (e.detail.kind === constants.NODE_PERFORMANCE_GC_MAJOR) ++major;
}).observe({ entryTypes: ['gc'] });
const cpu = () => { const u = process.cpuUsage(); return (u.user + u.system) / 1000; };  // ms
// Each part starts from a collected heap, so no part pays for what the one before left; the
// collections it sets off itself are counted once their entries have come in.
const wait = () => new Promise((resolve) => setTimeout(resolve, 20));
let gc0 = 0;
let t0 = 0;
const begin = async () => { global.gc(); await wait(); gc0 = major; t0 = cpu(); };
const end = async () => { const ms = cpu() - t0; await wait(); return { ms, fullGCs: major - gc0 }; };
(async () => {
  const out = { inc: {} };
  const counters = {};
  // Every size warmed up before any is measured: compilation and the first allocations.
  for (const n of ${JSON.stringify(SIZES)}) {
    const ctx = tarvo.TarvoPacketContext.LoadFromContents(require('fs').readFileSync(packets + '/counter_' + n + '.bin'));
    const inc = ctx.CreateDictionary().Mutate('name', 'inc');
    for (let i = 0; i < 200; i++) ctx.ExecuteTransaction(inc, entropy, time);
    tarvo.GetStdoutContents();
    counters[n] = { ctx, inc };
  }
  for (const n of ${JSON.stringify(SIZES)}) {
    const { ctx, inc } = counters[n];
    const count = n >= 100000 ? 1000 : 2000;
    await begin();
    for (let i = 1; i <= count; i++) {
      ctx.ExecuteTransaction(inc, entropy, time);
      if (i % 100 === 0) { tarvo.GetStdoutContents(); await new Promise(setImmediate); }
    }
    const { ms, fullGCs } = await end();
    out.inc[n] = { us: ms * 1000 / count, fullGCs };
  }
  const ctx = tarvo.EmptyPacket(false);
  const text = new tarvo.TarvoValue('t'.repeat(1 << 20), ctx);
  await begin();
  let d = ctx.CreateDictionary();
  for (let i = 0; i < 2000; i++) d = d.Mutate(i, text);
  out.build = await end();
  await begin();
  for (let i = 0; i < 200; i++) d.Mutate(i, i);
  out.mutate = await end();
  out.mutate.ms /= 200;
  out.clone = {};
  for (let i = 0; i < 20000; i++) text.Clone();
  for (const kib of [63, 65]) {
    const t = new tarvo.TarvoValue('c'.repeat(kib << 10), ctx);
    await begin();
    for (let i = 0; i < 100000; i++) t.Clone();
    const { ms, fullGCs } = await end();
    out.clone[kib] = { us: ms * 1000 / 100000, fullGCs };
  }
  console.log(JSON.stringify(out));
})();
`;

function measure(root, packets) {
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', CHILD, '--', root, packets],
    { encoding: 'utf8', maxBuffer: 16 << 20, stdio: ['ignore', 'pipe', 'pipe'] });
  if (r.status !== 0) throw new Error(`measuring ${root} failed: ${r.stderr}`);
  return JSON.parse(r.stdout.trim().split('\n').at(-1));
}

const packets = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvo-packets-'));
process.on('exit', () => fs.rmSync(packets, { recursive: true, force: true }));
const writer = spawnSync(path.join(ROOT, 'build', 'bench_facade_packet'), [],
  { cwd: ROOT, env: { ...process.env, TARVO_BENCH_WRITE_PACKETS: packets }, encoding: 'utf8' });
if (writer.status !== 0) throw new Error(`build/bench_facade_packet: ${writer.error ?? writer.stderr}`);

const sides = [['this', ROOT], ...(against ? [['against', against]] : [])];
const runs = Object.fromEntries(sides.map(([name]) => [name, []]));
for (let i = 0; i < ROUNDS; i++) for (const [name, root] of sides) runs[name].push(measure(root, packets));

const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];
const pick = (name, get) => median(runs[name].map(get));
const row = (label, get, unit, digits) => {
  const cells = sides.map(([name]) => `${pick(name, get).toFixed(digits)} ${unit}`.padStart(14));
  console.log(label.padEnd(44) + cells.join(''));
};
console.log(''.padEnd(44) + sides.map(([name, root]) => (name === 'this' ? 'this' : path.basename(root)).padStart(14)).join(''));
for (const n of SIZES) {
  row(`"inc", ${n} globals`, (r) => r.inc[n].us, 'us', 1);
  row(`  full collections`, (r) => r.inc[n].fullGCs, '', 0);
}
for (const [name] of sides) {
  const ratio = pick(name, (r) => r.inc[SIZES.at(-1)].us) / pick(name, (r) => r.inc[SIZES[0]].us);
  console.log(`"inc" at ${SIZES.at(-1)} globals over 10 globals (${name}): ${ratio.toFixed(2)}x (goal: 1.2x at most)`);
}
row('2,000 entries sharing a 1 MiB text: build', (r) => r.build.ms, 'ms', 1);
row('  full collections', (r) => r.build.fullGCs, '', 0);
row('one Mutate on it', (r) => r.mutate.ms, 'ms', 3);
row('  full collections in 200', (r) => r.mutate.fullGCs, '', 0);
for (const kib of [63, 65]) {
  row(`Clone of a ${kib} KiB text`, (r) => r.clone[kib].us, 'us', 2);
  row('  full collections in 100,000', (r) => r.clone[kib].fullGCs, '', 0);
}
console.log(`(CPU time, medians of ${ROUNDS} processes per side${against ? ', alternating' : ''}` +
  `${process.env.TARVO_BENCH_PINNED ? `, on core ${process.env.TARVO_BENCH_PINNED}` : ''})`);
