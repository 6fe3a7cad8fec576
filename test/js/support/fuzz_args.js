'use strict';
// Seeded fuzzer of the module's argument handling: every function, method and constructor
// called with values of every kind (odd numbers, Buffers, sparse arrays, throwing getters,
// proxies, objects of every class full, empty and destroyed, and the wrong `this`). Each
// call must return or throw an Error or TypeError whose message is one line and never the
// engine's refusal of a zero byte (the module refuses those itself); anything else exits with
// status 1, and a crash ends the process, which the caller sees.
//
//   node test/js/support/fuzz_args.js [--seed n] [--seconds s] [--calls n] [--mode test|nontest] [--trace]
//
// --trace writes each call to standard error before making it, to find the one that crashed.
const path = require('node:path');
const fs = require('node:fs');

const opts = { seed: Date.now() % 2 ** 31, seconds: 10, calls: Infinity, mode: 'test', trace: false };
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  if (a === '--trace') opts.trace = true;
  else if (a.startsWith('--')) opts[a.slice(2)] = a === '--mode' ? process.argv[++i] : Number(process.argv[++i]);
}
console.log(`fuzz_args seed ${opts.seed} mode ${opts.mode}`);

const ROOT = path.join(__dirname, '..', '..', '..');
const tarvo = require(ROOT);
const { TarvoEvaluationUnit, TarvoPacketContext, TarvoValue } = tarvo;
tarvo.Initialize(opts.mode === 'test');

// mulberry32: small, seeded, good enough to choose among cases.
let state = opts.seed >>> 0;
function rand() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(rand() * list.length)];
const chance = (p) => rand() < p;

// ---- the pool of arguments ---------------------------------------------------------------
const ENTROPY = 'a5'.repeat(256);
const units = path.join(ROOT, 'test', 'fixtures', 'units');
const counter = TarvoEvaluationUnit.LoadFromFile(path.join(units, 'counter.vorno'));
const calls = TarvoEvaluationUnit.LoadFromFile(path.join(units, 'host_calls.vorno'));
const sharing = TarvoEvaluationUnit.LoadFromContents(fs.readFileSync(path.join(units, 'sharing.vorno')));
const time = tarvo.ParseTime('2026-12-16 12:00:00 (UTC)');
const ctx = tarvo.CreatePacket(calls, 'fuzz', ENTROPY, time, false, 0);
const secure = tarvo.CreatePacket(calls, 'fuzz', ENTROPY, time, true, 0);
const empty = tarvo.EmptyPacket(false);
// Never handed to the module as an argument or receiver, so never destroyed by a call: the
// pool's fresh objects come from it.
const base = tarvo.CreatePacket(calls, 'fuzz', ENTROPY, time, false, 0);
const dict = ctx.CreateDictionary().Mutate('name', 'get').Mutate('k', 1);
const fn = ctx.ExecuteFunction('identity', []);
// The counter's packet where this build runs transactions, so that they are fuzzed too.
let counting = empty;
try { counting = tarvo.CreatePacket(counter, 'fuzz', ENTROPY, time, false, 0); } catch { /* not in this build */ }
const destroyed = (o) => { o.Destroy(); return o; };
// A copy of a pool object, or the object itself once a fuzzed call has destroyed it.
const copy = (o) => {
  try {
    return o.Clone();
  } catch (e) {
    if (e.code !== 'TARVO_DESTROYED') throw e;
    return o;
  }
};

const throwingGetter = () => {
  const o = {};
  Object.defineProperty(o, 'length', { get() { throw new Error('fuzz getter'); } });
  Object.defineProperty(o, 0, { get() { throw new Error('fuzz getter'); } });
  return o;
};
const throwingArray = () => {
  const a = [new TarvoValue(1)];
  Object.defineProperty(a, 1, { get() { throw new Error('fuzz getter'); }, enumerable: true });
  return a;
};
const hostileProxy = (target) => new Proxy(target, {
  get() { throw new Error('fuzz proxy'); }, has() { throw new Error('fuzz proxy'); },
  getPrototypeOf() { throw new Error('fuzz proxy'); }, ownKeys() { throw new Error('fuzz proxy'); },
  getOwnPropertyDescriptor() { throw new Error('fuzz proxy'); },
});
const sparse = () => { const a = []; a[3] = new TarvoValue(1); a.length = 7; return a; };
const huge = () => { const a = []; a.length = 2 ** 32 - 1; return a; };

const pool = [
  () => undefined, () => null, () => true, () => false, () => 0, () => -0, () => 1, () => -1, () => 3.9, () => -3.9,
  () => NaN, () => Infinity, () => -Infinity, () => 2 ** 31, () => 2 ** 32 + 5, () => 2 ** 53, () => 2 ** 63,
  () => -(2 ** 63), () => 2 ** 64, () => 1e308, () => Number.MIN_VALUE, () => 256, () => 257,
  () => '', () => 'abc', () => 'get', () => 'inc', () => '__init', () => 'n', () => '_crypto_sha256', () => '_read',
  () => 'identity', () => 'first', () => 'nondeterministic', () => 'write', () => 'nothing', () => 'blob',
  () => ENTROPY, () => ENTROPY.slice(2), () => `${ENTROPY}00`, () => '0aFF', () => 'zz', () => '{"a":[1,2]}', () => '{',
  () => '[[[[[[[[[[[[[[[[[[[[', () => 'x'.repeat(1 << 16), () => '\u0000a\u0000', () => '\ud800', () => 'é✓',
  () => '2026-12-16 12:00:00 (UTC)', () => '/nonexistent/file', () => path.join(units, 'counter.vorno'), () => '.',
  () => Symbol('s'), () => 10n, () => 2n ** 70n, () => ({}), () => [], () => [1, 2], () => sparse(), () => huge(),
  () => [new TarvoValue(1), new TarvoValue('x')], () => [ctx, counter], () => throwingGetter(), () => throwingArray(),
  () => hostileProxy({}), () => hostileProxy([]), () => Buffer.alloc(0), () => Buffer.from(ENTROPY, 'hex'),
  () => Buffer.from('garbage'), () => new Uint8Array(4), () => new ArrayBuffer(8), () => new DataView(new ArrayBuffer(2)),
  () => base.Serialize(), () => base.CreateDictionary().Serialize(), () => fs.readFileSync(path.join(units, 'counter.vorno')),
  () => new String('x'), () => new Number(1), () => new Boolean(true), () => new Date(0), () => /re/, () => () => 1,
  () => Object.create(TarvoValue.prototype), () => Object.create(TarvoPacketContext.prototype),
  () => Object.create(null), () => Object.freeze({ a: 1 }),
  () => ctx, () => secure, () => empty, () => counting, () => base.Clone(), () => new TarvoPacketContext(),
  () => destroyed(base.Clone()),
  () => counter, () => calls, () => sharing, () => new TarvoEvaluationUnit(), () => destroyed(copy(counter)),
  () => dict, () => fn, () => time, () => new TarvoValue(5), () => new TarvoValue('s', base), () => base.NilObject(),
  () => base.NewBinaryFromHex('00ff'), () => base.GetHash(), () => new TarvoValue(), () => destroyed(new TarvoValue(1)),
  () => base.NewBinaryFromBuffer(base.CreateDictionary().Mutate('k', 1).Serialize()),
  () => base.NewBinaryFromBuffer(base.Serialize()),
];
// Arguments of the kind a position takes, so that calls get past the checks and reach the
// engine: strings, numbers, booleans, Buffers, values, units, arrays of values.
const strings = pool.slice(pool.indexOf(pool.find((f) => f() === '')), pool.findIndex((f) => typeof f() === 'symbol'));
const of = {
  S: () => pick(strings)(),
  N: () => pick([0, 1, 3.9, -1, 255, 256, 257, 2 ** 32 + 5, NaN, 2 ** 53, -0]),
  B: () => chance(0.5),
  F: () => pick([Buffer.alloc(0), base.Serialize(), Buffer.from('garbage'), base.CreateDictionary().Serialize(),
    fs.readFileSync(path.join(units, pick(['counter.vorno', 'host_calls.vorno', 'sharing.vorno'])))]),
  V: () => pick([dict, fn, time, new TarvoValue(7), 'k', 3, true, base.NilObject(), base.NewBinaryFromBuffer(base.Serialize()),
    base.NewBinaryFromBuffer(base.CreateDictionary().Mutate('name', 'get').Serialize()), base.CreateDictionary(),
    new TarvoValue(), destroyed(new TarvoValue(2))]),
  U: () => pick([counter, calls, sharing, new TarvoEvaluationUnit(), destroyed(copy(calls))]),
  A: () => pick([[], [new TarvoValue(1)], [dict, new TarvoValue('x')], sparse(), throwingArray(), [new TarvoValue()]]),
};
const signatures = {
  EmptyPacket: 'B', CreatePacket: 'USSVBV', ParseTime: 'S', GetRandomBytes: 'N',
  'TarvoEvaluationUnit.LoadFromFile': 'S', 'TarvoEvaluationUnit.LoadFromContents': 'F',
  'TarvoPacketContext.LoadFromFile': 'S', 'TarvoPacketContext.LoadFromContents': 'F',
  ParseValue: 'V', ParseValueFromJSON: 'S', NewBinaryFromHex: 'S', NewBinaryFromBuffer: 'F', ExecuteTransaction: 'VSV',
  ExecuteFunction: 'SA', Reduce: 'V', Mutate: 'VV', Equals: 'V', Less: 'V', 'new TarvoValue': 'VC',
};
of.C = () => pick([ctx, base.Clone(), new TarvoPacketContext(), 5, dict]);
const results = []; // objects the module handed out, reused as arguments
function arg() {
  if (results.length && chance(0.25)) return pick(results);
  return pick(pool)();
}

// ---- the targets -------------------------------------------------------------------------
const targets = [];
for (const [name, f] of Object.entries(tarvo)) {
  if (/^Tarvo/.test(name)) continue;
  if (name === 'Initialize') continue; // fixes the mode; called once above
  targets.push({ name, arity: f.length, call: (self, args) => f.apply(self, args), self: () => undefined });
}
const classes = { TarvoEvaluationUnit, TarvoPacketContext, TarvoValue };
const own = { TarvoEvaluationUnit: () => pick([counter, calls, copy(calls), new TarvoEvaluationUnit()]),
  TarvoPacketContext: () => pick([ctx, secure, empty, counting, new TarvoPacketContext(), base.Clone()]),
  TarvoValue: () => pick([dict, fn, time, new TarvoValue(1), new TarvoValue(), base.NilObject(), copy(dict)]) };
const arity = { CreatePacket: 6, ExecuteTransaction: 3, ExecuteFunction: 2, Mutate: 2, SystemTime: 0, GetStderrContents: 0,
  GetStdoutContents: 0, Destroy: 0, Clone: 0, Visualize: 0, Serialize: 0, GetHash: 0, GetPacket: 0, GetNumber: 0,
  GetBoolean: 0, GetBinary: 0, IsNil: 0, GetKeys: 0, CreateDictionary: 0, GetContainerID: 0, GetCodeID: 0,
  TransactionsList: 0, NilObject: 0 };
for (const [cls, C] of Object.entries(classes)) {
  for (const m of Object.getOwnPropertyNames(C.prototype)) {
    if (m === 'constructor') continue;
    targets.push({ name: `${cls}.${m}`, method: m, call: (self, args) => C.prototype[m].apply(self, args),
      self: () => (chance(0.85) ? own[cls]() : arg()) });
  }
  for (const m of Object.getOwnPropertyNames(C)) {
    if (typeof C[m] !== 'function') continue;
    targets.push({ name: `${cls}.${m}`, call: (self, args) => C[m].apply(self, args), self: () => C });
  }
  targets.push({ name: `new ${cls}`, call: (self, args) => Reflect.construct(C, args), self: () => undefined });
  // Made with another class's prototype, or called without new.
  targets.push({ name: `new ${cls} as another`, call: (self, args) => Reflect.construct(C, args, pick(Object.values(classes))),
    self: () => undefined });
  targets.push({ name: `${cls} without new`, call: (self, args) => C.apply(self, args), self: () => arg() });
}

function argCount(t) {
  const n = arity[t.method] ?? arity[t.name] ?? (t.name.startsWith('new ') ? 2 : 1);
  return chance(0.85) ? n : Math.floor(rand() * 8);
}

function describe(v) {
  try {
    if (typeof v === 'symbol' || typeof v === 'bigint') return `${typeof v} ${String(v)}`;
    if (typeof v === 'string') return JSON.stringify(v.length > 40 ? `${v.slice(0, 40)}…(${v.length})` : v);
    if (v && typeof v === 'object') return `${Object.getPrototypeOf(v)?.constructor?.name ?? 'null-proto'}`;
    return String(v);
  } catch { return 'proxy'; }
}

// ---- the loop ----------------------------------------------------------------------------
const end = Date.now() + opts.seconds * 1000;
let made = 0;
let failures = 0;
const outcomes = { returned: 0, Error: 0, TypeError: 0 };
while (made < opts.calls && Date.now() < end) {
  const t = pick(targets);
  const self = t.self();
  const n = argCount(t);
  const signature = signatures[t.method] ?? signatures[t.name] ?? '';
  const args = Array.from({ length: n }, (_, i) => (i < signature.length && chance(0.6) ? of[signature[i]]() : arg()));
  made++;
  if (opts.trace) fs.writeSync(2, `${made}: ${t.name} this=${describe(self)} (${args.map(describe).join(', ')})\n`);
  try {
    const r = t.call(self, args);
    outcomes.returned++;
    if (r && typeof r === 'object' && results.length < 200 && chance(0.3)) results.push(r);
    else if (r && typeof r === 'object' && chance(0.1)) results[Math.floor(rand() * results.length)] = r;
  } catch (e) {
    if (e?.constructor === Error || e?.constructor === TypeError) outcomes[e.constructor.name]++;
    const message = String(e?.message ?? '');
    if (!(e instanceof Error) || (e.constructor !== Error && e.constructor !== TypeError) ||
        message.includes('\n') || message.includes('String data invalid')) {
      failures++;
      console.log(`call ${made}: ${t.name} this=${describe(self)} (${args.map(describe).join(', ')}) threw ` +
        `${e?.constructor?.name}: ${JSON.stringify(String(e?.message ?? e))}`);
    }
  }
  if (chance(0.02) && results.length) {
    try { pick(results).Destroy(); } catch { /* not every result has one */ }
  }
  if (made % 256 === 0) {
    tarvo.GetStdoutContents();
    tarvo.GetStderrContents();
  }
}
console.log(`  ${outcomes.returned} returned, ${outcomes.Error} Errors, ${outcomes.TypeError} TypeErrors`);
console.log(`fuzz_args seed ${opts.seed}: ${made} calls, ${failures} wrong exceptions`);
process.exitCode = failures ? 1 : 0;
