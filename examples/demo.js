'use strict';
let tarvo;
try {
  tarvo = require('..');
} catch (error) {
  if (error.code !== 'TARVO_NOT_BUILT') throw error;
  console.error(error.message);
  process.exit(1);
}
console.log(`tarvo_js.node loaded; exports: [${Object.keys(tarvo).join(', ')}]`);
