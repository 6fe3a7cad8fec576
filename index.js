'use strict';
// Loads the native engine built by scripts/run.sh (build/tarvo_js.node).
const fs = require('node:fs');
const path = require('node:path');
const { isMainThread } = require('node:worker_threads');

// The engine's state (error stack, allocators, registries) is process-wide and unlocked, and
// its limits are sized for the main thread's stack: it runs on the main thread only.
if (!isMainThread) {
  const error = new Error('the tarvo add-on runs on the main thread only, not in a worker thread');
  error.code = 'TARVO_MAIN_THREAD_ONLY';
  throw error;
}

const addon = path.join(__dirname, 'build', 'tarvo_js.node');
if (!fs.existsSync(addon)) {
  const error = new Error(
    'the tarvo add-on is not built yet (build/tarvo_js.node); build it with: bash scripts/run.sh build');
  error.code = 'TARVO_NOT_BUILT';
  throw error;
}
module.exports = require(addon);
