'use strict';
// The module before and at "Initialize": its exports, the classes' members, the refusal of
// every entry before the environment exists, and "Initialize" itself. Runs in its own
// process, which ends in test mode.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { ROOT, load, unitPath, unitBytes, throwsExact } = require('./support/tarvo');

const tarvo = load();
const { TarvoEvaluationUnit, TarvoPacketContext, TarvoValue } = tarvo;

const FUNCTIONS = ['Initialize', 'EmptyPacket', 'CreatePacket', 'IsTarvoValue', 'IsTarvoPacketContext',
  'IsTarvoEvaluationUnit', 'SystemTime', 'ParseTime', 'GetRandomBytes', 'GetStderrContents', 'GetStdoutContents'];
const MEMBERS = {
  TarvoEvaluationUnit: { instance: ['Destroy', 'Clone'], statics: ['LoadFromFile', 'LoadFromContents'] },
  TarvoPacketContext: {
    instance: ['Destroy', 'ParseValue', 'ParseValueFromJSON', 'CreateDictionary', 'NewBinaryFromHex',
      'NewBinaryFromBuffer', 'ExecuteTransaction', 'ExecuteFunction', 'GetHash', 'GetContainerID', 'GetCodeID',
      'Serialize', 'Clone', 'TransactionsList', 'NilObject'],
    statics: ['LoadFromFile', 'LoadFromContents'],
  },
  TarvoValue: {
    instance: ['Destroy', 'Clone', 'Visualize', 'Serialize', 'GetHash', 'Reduce', 'Mutate', 'GetPacket', 'GetNumber',
      'GetBoolean', 'GetBinary', 'IsNil', 'Equals', 'Less', 'GetKeys'],
    statics: [],
  },
};

test('exports: the unit class, the eleven functions in table order, then the two other classes', () => {
  assert.deepStrictEqual(Object.keys(tarvo),
    ['TarvoEvaluationUnit', ...FUNCTIONS, 'TarvoPacketContext', 'TarvoValue']);
  for (const name of FUNCTIONS) {
    assert.strictEqual(typeof tarvo[name], 'function', name);
    assert.strictEqual(tarvo[name].name, '', `${name} has a name of its own`);
  }
});

test('each class has its methods in order, as non-writable, non-enumerable, non-configurable properties', () => {
  for (const [cls, { instance, statics }] of Object.entries(MEMBERS)) {
    const C = tarvo[cls];
    assert.strictEqual(C.name, cls);
    assert.deepStrictEqual(Object.getOwnPropertyNames(C.prototype).filter((n) => n !== 'constructor'), instance, cls);
    const own = ['length', 'name', 'prototype', 'arguments', 'caller'];
    assert.deepStrictEqual(Object.getOwnPropertyNames(C).filter((n) => !own.includes(n)), statics, `${cls} statics`);
    for (const m of instance) {
      const d = Object.getOwnPropertyDescriptor(C.prototype, m);
      assert.strictEqual(typeof d.value, 'function', `${cls}.${m}`);
      assert.deepStrictEqual([d.writable, d.enumerable, d.configurable], [false, false, false], `${cls}.${m}`);
    }
    for (const m of statics) assert.strictEqual(typeof C[m], 'function', `${cls}.${m}`);
  }
});

test('index.d.ts declares every export and every member of its class, and nothing else', () => {
  const text = require('node:fs').readFileSync(path.join(ROOT, 'index.d.ts'), 'utf8');
  const functions = [...text.matchAll(/^export function (\w+)\(/gm)].map((m) => m[1]);
  assert.deepStrictEqual(functions, FUNCTIONS);
  const classes = [...text.matchAll(/^export class (\w+) \{([\s\S]*?)^\}/gm)];
  assert.deepStrictEqual(classes.map((m) => m[1]).sort(), Object.keys(MEMBERS).sort());
  for (const [, cls, body] of classes) {
    const declared = (isStatic) => [...body.matchAll(/^ {2}(static )?(\w+)\(/gm)]
      .filter((m) => Boolean(m[1]) === isStatic && m[2] !== 'constructor').map((m) => m[2]);
    assert.deepStrictEqual(declared(false), MEMBERS[cls].instance, cls);
    assert.deepStrictEqual(declared(true), MEMBERS[cls].statics, `${cls} statics`);
  }
});

test('the README shows the demonstration\'s code: its demo function, line for line', () => {
  const fs = require('node:fs');
  const readme = fs.readFileSync(path.join(ROOT, 'README.md'), 'utf8');
  const shown = readme.match(/^```js\n([\s\S]*?)^```$/m);
  assert.ok(shown, 'the README shows no JavaScript');
  const body = (text) => text.match(/^function demo\(\) \{\n[\s\S]*?^\}$/m)?.[0];
  const demo = fs.readFileSync(path.join(ROOT, 'examples', 'demo.js'), 'utf8');
  assert.ok(body(demo), 'examples/demo.js has no demo function');
  assert.strictEqual(body(shown[1]), body(demo));
});

test('the module reports Node-API version 8', { skip: !hasObjdump() && 'objdump is not installed' }, () => {
  // The version function is tiny: one constant load and a return.
  const so = path.join(ROOT, 'build', 'tarvo_js.node');
  const r = spawnSync('objdump', ['-d', '--disassemble=node_api_module_get_api_version_v1', so], { encoding: 'utf8' });
  assert.strictEqual(r.status, 0, r.stderr);
  const body = r.stdout.split('<node_api_module_get_api_version_v1>:')[1];
  assert.ok(body, 'the module does not define node_api_module_get_api_version_v1');
  // Matched on the bytes, not the decoded text: a sanitized build puts data ahead of the
  // code, which the disassembler may decode across the instruction.
  const bytes = body.split('\n').map((line) => line.split('\t')[1] ?? '').join(' ').replace(/\s+/g, ' ');
  assert.match(bytes, /\bb8 08 00 00 00\b/, 'no "mov $0x8,%eax" in the function');
});

function hasObjdump() {
  return spawnSync('objdump', ['--version']).status === 0;
}

const NOT_INITIALIZED = 'Tarvo environment not initialized';

test('before "Initialize" every entry but the exempt ones throws the Error "Tarvo environment not initialized"', () => {
  const unit = new TarvoEvaluationUnit();
  const ctx = new TarvoPacketContext();
  const calls = {
    EmptyPacket: () => tarvo.EmptyPacket(false),
    CreatePacket: () => tarvo.CreatePacket(unit, '', '', 0, false, 0),
    IsTarvoValue: () => tarvo.IsTarvoValue(ctx),
    IsTarvoPacketContext: () => tarvo.IsTarvoPacketContext(ctx),
    IsTarvoEvaluationUnit: () => tarvo.IsTarvoEvaluationUnit(unit),
    SystemTime: () => tarvo.SystemTime(),
    ParseTime: () => tarvo.ParseTime('2020-01-01T00:00:00Z'),
    GetRandomBytes: () => tarvo.GetRandomBytes(8),
    GetStderrContents: () => tarvo.GetStderrContents(),
    GetStdoutContents: () => tarvo.GetStdoutContents(),
    'unit.LoadFromFile': () => TarvoEvaluationUnit.LoadFromFile(unitPath('counter.vorno')),
    'unit.LoadFromContents': () => TarvoEvaluationUnit.LoadFromContents(unitBytes('counter.vorno')),
    'context.LoadFromFile': () => TarvoPacketContext.LoadFromFile('/nonexistent'),
    'context.LoadFromContents': () => TarvoPacketContext.LoadFromContents(Buffer.alloc(4)),
    'new TarvoValue()': () => new TarvoValue(),
    'new TarvoValue(1)': () => new TarvoValue(1),
  };
  for (const m of MEMBERS.TarvoEvaluationUnit.instance) calls[`unit.${m}`] = () => unit[m]();
  for (const m of MEMBERS.TarvoPacketContext.instance) calls[`context.${m}`] = () => ctx[m]();
  for (const [name, call] of Object.entries(calls)) {
    assert.throws(call, (e) => e.constructor === Error && e.message === NOT_INITIALIZED, name);
  }
  // Even a wrong count: the environment check comes first.
  throwsExact(() => tarvo.SystemTime(1, 2), Error, NOT_INITIALIZED);
  // Exempt: the two constructors, whatever they are given.
  assert.ok(new TarvoEvaluationUnit(1, 'x') instanceof TarvoEvaluationUnit);
  assert.ok(new TarvoPacketContext(null) instanceof TarvoPacketContext);
});

test('"Initialize" refuses a wrong argument and then still leaves the environment uncreated', () => {
  for (const bad of [1, 'true', new Boolean(true), null, undefined, {}]) {
    throwsExact(() => tarvo.Initialize(bad), TypeError, 'Expected Boolean value at position 1');
  }
  throwsExact(() => tarvo.Initialize(), TypeError, 'Expected 1 arguments');
  throwsExact(() => tarvo.Initialize(true, true), TypeError, 'Expected 1 arguments');
  throwsExact(() => tarvo.SystemTime(), Error, NOT_INITIALIZED);
});

test('"Initialize" creates the environment once: true, then false, and the first test mode stays', () => {
  assert.strictEqual(tarvo.Initialize(true), true);
  assert.strictEqual(tarvo.Initialize(false), false);
  assert.strictEqual(tarvo.Initialize(true), false);
  // Still test mode: a packet without entropy is made, which outside test mode is refused.
  const unit = TarvoEvaluationUnit.LoadFromFile(unitPath('host_calls.vorno'));
  const ctx = tarvo.CreatePacket(unit, '', '', 0, false, 0);
  assert.strictEqual(tarvo.IsTarvoPacketContext(ctx), true);
  // The environment exists now: the entries work.
  assert.strictEqual(typeof tarvo.GetStdoutContents(), 'string');
  assert.strictEqual(new TarvoValue(5).GetNumber(), 5);
});

test('the capture streams are emptied by reading them', () => {
  tarvo.GetStdoutContents();
  assert.strictEqual(tarvo.GetStdoutContents(), '');
  tarvo.GetStderrContents();
  assert.strictEqual(tarvo.GetStderrContents(), '');
});

test('the module refuses worker threads and a second Node-API environment with an Error', async () => {
  const { Worker } = require('node:worker_threads');
  const attempt = (code) => new Promise((resolve, reject) => {
    const w = new Worker(`const { parentPort } = require('node:worker_threads');
      try { ${code}; parentPort.postMessage('loaded'); }
      catch (e) { parentPort.postMessage({ kind: e.constructor.name, code: e.code, message: e.message }); }`,
    { eval: true });
    w.once('message', resolve);
    w.once('error', reject);
  });
  const viaIndex = await attempt(`require(${JSON.stringify(ROOT)})`);
  assert.deepStrictEqual([viaIndex.kind, viaIndex.code], ['Error', 'TARVO_MAIN_THREAD_ONLY']);
  const direct = await attempt(`require(${JSON.stringify(path.join(ROOT, 'build', 'tarvo_js.node'))})`);
  assert.strictEqual(direct.kind, 'Error', JSON.stringify(direct));
  // The main thread's module is untouched.
  assert.strictEqual(new TarvoValue(3).GetNumber(), 3);
});
