// SPDX-License-Identifier: MIT
// node boot.js MODULES IN OUT AUTOEXEC SECONDS LOG
// Boots DOSBox-X (the WebAssembly build of the npm package `emulators`,
// installed under the folder MODULES) headless, with every file of the folder
// IN in its working directory, and runs the file AUTOEXEC as its autoexec.
// When the console shows the autoexec's last line, "DOS-TESTS-DONE", every
// file of the working directory is copied to the folder OUT and the status is
// 0; an emulator that dies, or that does not get there within SECONDS, gives
// status 1 and copies nothing, so that a retry starts from the same files.
// The console's lines and the emulator's messages go to the file LOG. LPT1
// writes each byte, unbuffered, to the file OUT.TXT of the working directory.
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, inDir, outDir, autoexecFile, seconds, consoleLog] =
    process.argv.slice(2);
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

function fail(why) {
  fs.appendFileSync(consoleLog, `[boot] ${why}\n`);
  process.stderr.write(`boot: ${why}\n`);
  process.exit(1);
}
// The emulator's faults surface as exceptions of its callbacks.
process.on(
    'uncaughtException',
    (e) => fail(`the emulator died: ${e && e.stack || e}`));
process.on(
    'unhandledRejection',
    (e) => fail(`the emulator died: ${e && e.stack || e}`));
setTimeout(
    () => fail(`no end of the autoexec within ${seconds} s`),
    Number(seconds) * 1000);

(async () => {
  const ci = await emulators.dosboxXNode(init);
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
