'use strict';
// Loads the native engine built by scripts/run.sh (build/tarvo_js.node).
const fs = require('node:fs');
const path = require('node:path');

const addon = path.join(__dirname, 'build', 'tarvo_js.node');
if (!fs.existsSync(addon)) {
  const error = new Error(
    'the tarvo add-on is not built yet (build/tarvo_js.node); build it with: bash scripts/run.sh build');
  error.code = 'TARVO_NOT_BUILT';
  throw error;
}
module.exports = require(addon);
