'use strict';
// The binding's own smoke check: an environment, a packet, a value round trip and a refusal.
const test = require('node:test');
const assert = require('node:assert');
const tarvo = require('../..');

test('a packet, a value byte form and a refused argument', () => {
  tarvo.Initialize(false);
  const packet = tarvo.EmptyPacket(false);
  const value = packet.ParseValue(packet.NewBinaryFromBuffer(new tarvo.TarvoValue(42).Serialize()));
  assert.strictEqual(value.GetNumber(), 42);
  assert.ok(tarvo.TarvoPacketContext.LoadFromContents(packet.Serialize()).GetHash().Equals(packet.GetHash()));
  assert.throws(() => value.Equals(packet), TypeError);
});
