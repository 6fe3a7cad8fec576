'use strict';
const tarvo = require('..');
console.log(`tarvo_js.node loaded; exports: [${Object.keys(tarvo).join(', ')}]`);
