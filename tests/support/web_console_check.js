// The browser's half of tests/e2e/web_console_test.sh: node --experimental-websocket
// web_console_check.js CHROMIUM URL WORK SHOT. Prints "ok ..." or "FAIL ..." per check.
// WORK/screenN.txt holds door N's screen as an attached console shows it; WORK/lineN.log is
// its caller's log; WORK/go.byeN, written here, lets caller N hang up.
'use strict';
const fs = require('fs');
const { Browser } = require('./cdp.js');

const [chromium, url, work, shot] = process.argv.slice(2);
let failed = 0;
const check = (ok, what) => { console.log((ok ? '  ok ' : 'FAIL: ') + what); if (!ok) failed++; };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function waitFile(file, text, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (fs.existsSync(file) && fs.readFileSync(file, 'utf8').includes(text)) return true;
    await sleep(50);
  }
  return false;
}

async function main() {
  const browser = await Browser.launch(chromium, work);
  try {
    const p1 = await browser.newPage(url);
    const three = await p1.until('zc.doors.size === 3 && [...zc.doors.values()].every(d => d.cells)', 15000);
    check(three, 'the page shows the three doors');
    const ids = await p1.eval('JSON.stringify([...zc.doors.values()].map(d => [d.id, d.node]))');
    const byNode = new Map(JSON.parse(ids).map(([id, node]) => [node, id]));
    // Every door's cells are its local screen, row by row.
    for (const [node, id] of byNode) {
      const want = fs.readFileSync(work + '/screen' + node + '.txt', 'utf8').split('\n')
        .slice(0, 25).map((l) => l.replace(/\s+$/, ''));
      let rows = [];
      const same = await (async () => {
        for (let t = 0; t < 40; ++t) {
          rows = JSON.parse(await p1.eval('JSON.stringify([...Array(25).keys()].map(r => zc.rowText(' + id + ', r + 1)))'));
          if (rows.every((r, i) => r === want[i])) return true;
          await sleep(100);
        }
        return false;
      })();
      const diff = rows.findIndex((r, i) => r !== want[i]);
      check(same, 'node ' + node + ': the page\'s 25 rows are the door\'s screen' +
        (same ? '' : ' (row ' + (diff + 1) + ': "' + rows[diff] + '" vs "' + want[diff] + '")'));
    }
    const labels = await p1.eval('[...document.querySelectorAll("figcaption")].map(f => f.textContent).join(" | ")');
    check(/Node 1 - Caller One - at the menu - 60 minutes left - /.test(labels) &&
      /Node 3 - Caller Three - at the menu - 60 minutes left - /.test(labels),
      'the labels are text in the page, with the activity and the minutes left: ' + labels);
    await p1.screenshot(shot);
    check(fs.statSync(shot).size > 1000, 'a screenshot of the grid: ' + shot);

    // Node 1 full size, the keyboard taken: F2 and Shift-Up act.
    const one = byNode.get(1);
    await p1.eval('openFull(' + one + ')');
    await p1.eval('document.getElementById("take").click()');
    check(await p1.until('zc.doors.get(' + one + ').keyboard === "you"'), 'the page took node 1\'s keyboard');
    await p1.eval('document.getElementById("fullcanvas").focus()');
    await p1.key('F2', { vk: 113 });
    check(await p1.until('zc.rowText(' + one + ', 1).includes(" LvL [")'), 'F2 from the page changes the status bar');
    await p1.key('ArrowUp', { modifiers: 8, vk: 38 });
    check(await p1.until('zc.rowText(' + one + ', 2).includes(" Min [ 61]")'), 'Shift-Up from the page gives a minute');
    const caption = (id) => 'document.querySelector(\'figure[data-id="' + id + '"] figcaption\').textContent';
    const labelHas = (id, text) => caption(id) + '.includes(' + JSON.stringify(text) + ')';
    check(await p1.until(labelHas(one, '- at the menu - 61 minutes left -')),
      'and the label\'s minutes follow: ' + await p1.eval(caption(one)));

    // A second page watches: it sees the screen, its keys go nowhere.
    const p2 = await browser.newPage(url);
    const seen = await p2.until('zc.doors.size === 3 && zc.rowText(' + one + ', 2).includes(" Min [ 61]")');
    check(seen, 'a second page shows the same screen' + (seen ? '' : ': ' +
      await p2.eval('document.getElementById("status").textContent + " " + zc.doors.size + " " + (zc.doors.get(' + one + ') ? zc.rowText(' + one + ', 2) : "-")')));
    check(await p2.until('zc.doors.get(' + one + ').keyboard === "other"'), 'and says another console has the keyboard');
    await p2.eval('openFull(' + one + ')');
    await p2.eval('document.getElementById("fullcanvas").focus()');
    await p2.key('ArrowUp', { modifiers: 8, vk: 38 });
    await p1.key('ArrowDown', { modifiers: 8, vk: 40 });
    check(await p1.until('zc.rowText(' + one + ', 2).includes(" Min [ 60]")'),
      'only the holder\'s Shift-Down acted, the watcher\'s Shift-Up did not');
    await p1.key('ArrowUp', { modifiers: 8, vk: 38 });
    check(await p1.until('zc.rowText(' + one + ', 2).includes(" Min [ 61]")'), 'and the minute is back');

    // Chat from the page reaches the caller.
    await p1.key('c', { modifiers: 1, code: 'KeyC', vk: 67 });
    check(await p1.until(labelHas(one, '- in chat -')), 'Alt-C from the page: the label says chat');
    // The door reads one key at a time and drops type-ahead after each, as a PC door does:
    // each key goes once the door has echoed the one before (its cursor moved).
    const cursorAt = 'zc.doors.get(' + one + ').cx + "," + zc.doors.get(' + one + ').cy';
    for (const ch of 'hi from web') {
      const before = await p1.eval(cursorAt);
      await p1.type(ch);
      await p1.until(cursorAt + ' !== ' + JSON.stringify(before));
    }
    check(await waitFile(work + '/line1.log', 'chatted', 10000), 'chat typed on the page reached the caller');
    await p1.key('Escape', { vk: 27 });
    // A slot picked from the page, and back to the menu.
    check(await p1.until(labelHas(one, '- at the menu -')), 'the chat ended: the label says the menu');
    await p1.type('2');
    check(await p1.until(labelHas(one, '- viewing slot 2 - 61 minutes left -')),
      'a slot picked from the page: the label says which: ' + await p1.eval(caption(one)));
    await p1.type(' ');
    check(await p1.until(labelHas(one, '- at the menu -')), 'any key: the menu again');
    await p1.eval('document.getElementById("release").click()');
    check(await p1.until('zc.doors.get(' + one + ').keyboard === "none"'), 'the keyboard released');

    // The sysop's shell from the page: drawn from the server's terminal emulator.
    const two = byNode.get(2);
    await p1.eval('openFull(' + two + ')');
    await p1.eval('document.getElementById("take").click()');
    check(await p1.until('zc.doors.get(' + two + ').keyboard === "you"'), 'the page took node 2\'s keyboard');
    await p1.eval('document.getElementById("fullcanvas").focus()');
    await p1.key('j', { modifiers: 1, code: 'KeyJ', vk: 74 });
    const anyRow = (id, text) => '[...Array(25).keys()].some(r => zc.rowText(' + id + ', r + 1).includes(' + JSON.stringify(text) + '))';
    check(await p1.until(anyRow(two, 'Type "EXIT" to return'), 15000) &&
      await p1.until('zc.doors.get(' + two + ').activity === "in the sysop\'s shell"'),
      'Alt-J from the page: the shell shows on the page, its label says so');
    await p1.type('echo web-$((6*7))\r');
    check(await p1.until(anyRow(two, 'web-42'), 10000), 'the shell runs what the page types');
    await p1.type('exit\r');
    check(await p1.until(anyRow(two, '[1] [Art with every high byte') + ' && zc.doors.get(' + two + ').activity === "at the menu"', 15000),
      'exit brings the door\'s screen back');
    await p1.eval('document.getElementById("release").click()');

    // A door that ends goes grey, then leaves.
    const three3 = byNode.get(3);
    fs.writeFileSync(work + '/go.bye3', '');
    check(await p2.until('zc.doors.get(' + three3 + ').ended && document.querySelector(\'figure[data-id="' + three3 + '"]\').classList.contains("ended")', 15000),
      'node 3 ended: its screen is grey');
    const ended = await p2.eval('document.querySelector(\'figure[data-id="' + three3 + '"] figcaption\').textContent');
    check(/ended with exit code 0/.test(ended), 'and its label has its exit code: ' + ended);
    check(await p2.until('!zc.doors.has(' + three3 + ')', 20000), 'and then it leaves the page');
  } finally {
    await browser.close();
  }
  console.log(failed ? 'browser checks: ' + failed + ' failed' : 'browser checks: all passed');
  process.exit(failed ? 1 : 0);
}
main().catch((e) => { console.log('FAIL: ' + e.stack); process.exit(1); });
