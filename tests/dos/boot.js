// SPDX-License-Identifier: MIT
// node boot.js MODULES IN OUT AUTOEXEC SECONDS LOG [KEYS]
// Boots DOSBox-X (the WebAssembly build of the npm package `emulators`,
// installed under the folder MODULES) headless, with every file of the folder
// IN in its working directory, and runs the file AUTOEXEC as its autoexec.
// When the console shows the autoexec's last line, "DOS-TESTS-DONE", every
// file of the working directory is copied to the folder OUT and the status is
// 0. An emulator that dies gives status 2, one that does not get there
// within SECONDS status 1, and neither copies anything back, so that a retry
// starts from the same files; on a timeout OUT.TXT alone is copied, to the
// file OUT.partial, to show how far the boot got. The console's lines and the
// emulator's messages go to the file LOG. LPT1 writes each byte, unbuffered,
// to the file OUT.TXT of the working directory.
// KEYS is a JSON file: a list of {"wait": REGEX, "keys": [...]}, each list
// of keys typed, one key a press and a release, once a console line matches
// its REGEX. A key is a key code of the emulator (GLFW's: 65 is A, 257
// Enter), or a string "^A" for A with Ctrl held.
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, inDir, outDir, autoexecFile, seconds, consoleLog, keysFile] =
    process.argv.slice(2);
const steps = keysFile ? JSON.parse(fs.readFileSync(keysFile, 'utf8')) : [];
require(path.join(modules, 'emulators'));
const emulators = global.emulators;
emulators.pathPrefix = path.join(modules, 'emulators', 'dist') + '/';

const conf = `[sdl]
autolock=false
[dosbox]
memsize=16
[cpu]
core=normal
cycles=max
[mixer]
nosound=true
[parallel]
parallel1=file file:OUT.TXT
[autoexec]
${fs.readFileSync(autoexecFile, 'latin1')}`;
const init = [conf];
for (const name of fs.readdirSync(inDir)) {
  init.push({
    path: name,
    contents: new Uint8Array(fs.readFileSync(path.join(inDir, name)))
  });
}
fs.writeFileSync(consoleLog, '');

function fail(why, status = 1) {
  fs.appendFileSync(consoleLog, `[boot] ${why}\n`);
  process.stderr.write(`boot: ${why}\n`);
  process.exit(status);
}
// The emulator's faults surface as exceptions of its callbacks.
process.on(
    'uncaughtException',
    (e) => fail(`the emulator died: ${e && e.stack || e}`, 2));
process.on(
    'unhandledRejection',
    (e) => fail(`the emulator died: ${e && e.stack || e}`, 2));
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
let ci = null;
setTimeout(async () => {
  // What the cases wrote so far, if the emulator still answers.
  if (ci) {
    const partial = ci.fsReadFile('OUT.TXT').then(
        (bytes) => fs.writeFileSync(`${outDir}.partial`, bytes), () => {});
    await Promise.race([partial, sleep(5000)]);
  }
  fail(`no end of the autoexec within ${seconds} s`);
}, Number(seconds) * 1000);

// Presses and releases |key|, with Ctrl held for "^X".
async function type(key) {
  const code = typeof key === 'string' ? key.charCodeAt(1) : key;
  const ctrl = typeof key === 'string';
  if (ctrl) {
    ci.sendKeyEvent(341, true);
    await sleep(40);
  }
  ci.sendKeyEvent(code, true);
  await sleep(40);
  ci.sendKeyEvent(code, false);
  await sleep(40);
  if (ctrl) {
    ci.sendKeyEvent(341, false);
    await sleep(40);
  }
}

(async () => {
  ci = await emulators.dosboxXNode(init);
  let done = false;
  const copyBack = async () => {
    const walk = (node, dir) => node.nodes ?
        node.nodes.flatMap((c) => walk(c, path.posix.join(dir, c.name))) :
        [dir];
    fs.mkdirSync(outDir, {recursive: true});
    for (const file of walk(await ci.fsTree(), '')) {
      const name = file.replace(/^\/+/, '');
      if (name.startsWith('.jsdos'))
        continue;
      const to = path.join(outDir, name);
      fs.mkdirSync(path.dirname(to), {recursive: true});
      fs.writeFileSync(to, await ci.fsReadFile(name));
    }
    process.exit(0);
  };
  ci.events().onStdout((line) => {
    fs.appendFileSync(consoleLog, line + '\n');
    if (steps.length > 0 && new RegExp(steps[0].wait).test(line)) {
      const keys = steps.shift().keys;
      (async () => {
        for (const key of keys) {
          await type(key);
        }
      })();
    }
    if (!done && /^DOS-TESTS-DONE\s*$/.test(line)) {
      done = true;
      copyBack().catch(
          (e) => fail(`copying the files back failed: ${e && e.stack || e}`));
    }
  });
  ci.events().onMessage(
      (type, ...args) =>
          fs.appendFileSync(consoleLog, `[${type}] ${args.join(' ')}\n`));
})().catch((e) => fail(`the emulator did not start: ${e && e.stack || e}`));
