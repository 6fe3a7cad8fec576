'use strict';
const test = require('node:test');
const assert = require('node:assert');

test('the add-on loads as a Node-API module', () => {
  const tarvo = require('../..');
  assert.strictEqual(typeof tarvo, 'object');
});
