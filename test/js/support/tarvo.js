'use strict';
// Shared by the JavaScript tests: the module, the fixture units, exact-error assertions and
// the few values every file builds.
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const ROOT = path.join(__dirname, '..', '..', '..');
const UNITS = path.join(ROOT, 'test', 'fixtures', 'units');

function load() {
  return require(ROOT);
}

const unitPath = (name) => path.join(UNITS, name);
const unitBytes = (name) => fs.readFileSync(unitPath(name));

// 512 hexadecimal digits: the only entropy text length a packet takes.
const ENTROPY = '5a'.repeat(256);
const hexDigits = (n) => 'c3'.repeat(n >> 1) + (n & 1 ? 'c' : '');

// The error is of exactly this class (TypeError is an Error too, so instanceof says too little)
// and carries exactly this message, or one that starts with it when message ends in '…'.
function throwsExact(fn, Kind, message) {
  let thrown = false;
  try {
    fn();
  } catch (e) {
    thrown = true;
    assert.ok(e instanceof Error, `threw a non-Error: ${String(e)}`);
    assert.strictEqual(e.constructor, Kind, `${e.constructor.name} "${e.message}", expected ${Kind.name}`);
    if (message instanceof RegExp) assert.match(e.message, message);
    else if (message.endsWith('…')) assert.ok(e.message.startsWith(message.slice(0, -1)), `message: ${e.message}`);
    else assert.strictEqual(e.message, message);
    return e;
  }
  assert.ok(thrown, `did not throw; expected ${Kind.name} "${message}"`);
}
const errorStarting = (fn, prefix) => throwsExact(fn, Error, prefix + '…');

// Envelope the counter program's decoder passes on unchanged: {"name": name, "targ": targ}.
function envelope(ctx, name, targ) {
  let d = ctx.CreateDictionary().Mutate('name', name);
  if (targ !== undefined) d = d.Mutate('targ', targ);
  return d;
}

// The type refusals of the arguments test mode ignores (the entropy text and the time), the
// same in both modes: [description, call, error class, message]. packet runs host_calls.vorno
// (identity gives a function value); entropy and time are valid for the mode.
function ignoredArgumentRefusals(tarvo, unit, packet, entropy, time) {
  const fn = packet.ExecuteFunction('identity', []);
  const request = packet.CreateDictionary().Mutate('name', 'get');
  const run = (e, t) => () => packet.ExecuteTransaction(request, e, t);
  const create = (e, t) => () => tarvo.CreatePacket(unit, 'refusals', e, t, false, 0);
  const timeRefused = 'Expected a time value for argument 3 of TarvoPacketContext::ExecuteTransaction';
  const notValue = 'Expected TARVO object for argument 3 of TarvoPacketContext::ExecuteTransaction';
  return [
    ['a function value as the time', run(entropy, fn), TypeError, timeRefused],
    ['a JavaScript function as the time', run(entropy, () => time), TypeError, notValue],
    ['an object as the time', run(entropy, {}), TypeError, notValue],
    ['null as the time', run(entropy, null), TypeError, notValue],
    ['a number as the entropy', run(5, time), TypeError, 'Expected String value at position 2'],
    ['a function as the entropy', run(() => entropy, time), TypeError, 'Expected String value at position 2'],
    ['a function value as the new packet\'s time', create(entropy, fn), TypeError,
      'Expected a time value for argument 4 of CreatePacket'],
    ['null as the new packet\'s entropy', create(null, time), TypeError, 'Expected String value at position 3'],
  ];
}

// Arguments of the wrong type that reach past the plain type checks, TypeErrors in both modes
// alike: [description, call, message]. packet runs host_calls.vorno.
function wrongTypeRefusals(tarvo, unit, packet) {
  const { TarvoValue, TarvoPacketContext } = tarvo;
  const call = (list) => () => packet.ExecuteFunction('identity', list);
  const notList = 'An array was expected';
  const badList = 'Invalid argument. Expected list of TarvoValues';
  const throwing = [new TarvoValue(1)];
  Object.defineProperty(throwing, 1, { get() { throw new Error('getter'); }, enumerable: true });
  const constructorRefused = 'TarvoValue constructor expects (Convertible[, Packet])';
  return [
    ...[5, 'abc', null, undefined, {}, { length: 1, 0: new TarvoValue(1) }, new TarvoValue(1), Buffer.alloc(1),
      new Proxy([], {})].map((list) => [`${String(list?.constructor?.name ?? list)} as the argument list`, call(list),
      notList]),
    // eslint-disable-next-line no-sparse-arrays
    ...[[5], [null], [undefined], ['x'], [{}], [, new TarvoValue(1)], throwing, [packet], [unit],
      [new TarvoValue(1), new TarvoPacketContext()]].map((list, i) => [`argument list ${i}`, call(list), badList]),
    ...[42, 'x', true, {}, new TarvoValue(1), unit].map((second) => [`${String(second?.constructor?.name ?? second)}` +
      ' as the packet of a new value', () => new TarvoValue('x', second), constructorRefused]),
  ];
}

const sameBytes = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0;

// Runs a script in a fresh node process: a crash there is a result, not the end of this file.
function runNode(script, { args = [], timeout = 60000, env = {} } = {}) {
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', script, '--', ...args], {
    cwd: ROOT,
    encoding: 'utf8',
    timeout,
    env: { ...process.env, ...env },
    maxBuffer: 64 << 20,
  });
  return { status: r.status, signal: r.signal, stdout: r.stdout, stderr: r.stderr, error: r.error };
}

// The garbage collector, without a command-line flag.
function gc() {
  if (!global.gc) {
    require('node:v8').setFlagsFromString('--expose-gc');
    global.gc = require('node:vm').runInNewContext('gc');
  }
  global.gc();
}

module.exports = {
  ROOT, UNITS, load, unitPath, unitBytes, ENTROPY, hexDigits, throwsExact,
  errorStarting, envelope, sameBytes, runNode, gc, ignoredArgumentRefusals, wrongTypeRefusals,
};
