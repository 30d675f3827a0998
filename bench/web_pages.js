// The web console's pages without a browser, for bench/web_bench.sh (node
// --experimental-websocket): `pages URL N SECONDS` keeps N pages reading for SECONDS and
// prints the messages they took; `keys URL NODE PORT COUNT` takes node NODE's keyboard, starts
// a chat (Alt-C) and times COUNT keys from the page to the first byte the telnet caller on
// PORT gets (a raw connection that joins the call as its caller), printing the median and
// p99 in ms.
'use strict';
const net = require('net');
const [mode, url, a, b, c] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function open(pageUrl) {
  // The token's URL gives the cookie, as a browser would get it.
  const res = await fetch(pageUrl, { redirect: 'manual' });
  const cookie = (res.headers.get('set-cookie') || '').split(';')[0];
  const host = new URL(pageUrl).host;
  const ws = new WebSocket('ws://' + host + '/ws', { headers: { Cookie: cookie, Origin: 'http://' + host } });
  await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = reject; });
  return ws;
}

async function pages(n, seconds) {
  let taken = 0;
  const all = [];
  for (let i = 0; i < n; ++i) {
    const ws = await open(url);
    ws.onmessage = () => { ++taken; };
    all.push(ws);
  }
  await sleep(seconds * 1000);
  for (const ws of all) ws.close();
  console.log('messages ' + taken);
}

async function keys(node, port, count) {
  // The caller first: a door waiting for one knows its node only once it has one.
  const caller = net.connect(port, '127.0.0.1');
  let got = null;
  caller.on('data', () => { if (got) { const g = got; got = null; g(); } });
  const ws = await open(url);
  const doors = new Map();
  ws.onmessage = (m) => { const d = JSON.parse(m.data); if (d.t === 'door') doors.set(d.node, d); };
  while (!doors.has(node)) await sleep(20);
  const id = doors.get(node).id;
  ws.send('take ' + id);
  while (doors.get(node).keyboard !== 'you') await sleep(20);
  await sleep(500);
  ws.send('keys ' + id + ' ' + Buffer.from('\x1bc').toString('base64'));  // Alt-C: chat
  await sleep(1000);
  const times = [];
  for (let i = 0; i < count; ++i) {
    const answered = new Promise((r) => { got = r; });
    const t0 = process.hrtime.bigint();
    ws.send('keys ' + id + ' ' + Buffer.from('x').toString('base64'));
    await Promise.race([answered, sleep(2000)]);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    await sleep(20);
  }
  times.sort((x, y) => x - y);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(2);
  console.log('median ' + at(0.5) + ' p99 ' + at(0.99));
  ws.send('keys ' + id + ' ' + Buffer.from('\x1b').toString('base64'));
  caller.destroy();
  ws.close();
}

(mode === 'pages' ? pages(Number(a), Number(b)) : keys(Number(a), Number(b), Number(c)))
  .then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
