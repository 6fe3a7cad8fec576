'use strict';
// Loads the native engine built by scripts/run.sh (build/tarvo_js.node).
const path = require('node:path');

module.exports = require(path.join(__dirname, 'build', 'tarvo_js.node'));
