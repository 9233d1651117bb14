// The checks of an SDK script: each prints "ok <name>" or "FAILED <name>: <why>", and
// the script exits 1 when any failed.
'use strict';

let failed = 0;

async function check(name, run) {
  try {
    await run();
    console.log(`ok ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`FAILED ${name}: ${error && error.stack ? error.stack : error}`);
  }
}

function exitStatus() {
  return failed === 0 ? 0 : 1;
}

module.exports = { check, exitStatus };
