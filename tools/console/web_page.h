// The web console's one page: plain HTML, CSS and JavaScript served from the binary. It
// shows every door as a live screen drawn from cells on a canvas with the bitmap font the
// server sends (/font: 256 glyphs of 8x16 in code page 437 order and the page's code
// points), labels in text beside each, and one door full size with its keyboard on a
// click. Keys go to the server as the bytes a terminal sends for them, which the server
// turns into keystrokes with the kit's own key decoder.
#pragma once
#include <string_view>

namespace console_tool {

inline constexpr std::string_view kWebPage = R"PAGE(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>ZEPHYR consoles</title>
<style>
body { background: #111; color: #ddd; font: 14px sans-serif; margin: 1em; }
#grid { display: flex; flex-wrap: wrap; gap: 1em; }
figure { margin: 0; cursor: pointer; background: #222; padding: 6px; border-radius: 4px; }
figure canvas { width: 320px; display: block; image-rendering: pixelated; }
figure.ended { opacity: 0.4; filter: grayscale(1); }
figcaption { margin-top: 4px; max-width: 320px; }
#full { display: none; position: fixed; inset: 0; background: #000d; padding: 1em; }
#full canvas { width: 960px; image-rendering: pixelated; outline: none; }
#full.open { display: block; }
#bar button { margin: 2px; }
.state { color: #8c8; }
</style></head><body>
<h1>ZEPHYR consoles</h1>
<p id="status">connecting...</p>
<div id="grid"></div>
<div id="full"><div id="bar">
<span id="fulllabel"></span>
<button id="take">Take the keyboard</button><button id="release">Release it</button>
<button id="close">Close</button><br>
<span id="keys"></span></div>
<canvas id="fullcanvas" tabindex="0" width="640" height="400"></canvas>
<p id="kbd"></p></div>
<script>
'use strict';
const PALETTE = ['#000000','#0000aa','#00aa00','#00aaaa','#aa0000','#aa00aa','#aa5500','#aaaaaa',
  '#555555','#5555ff','#55ff55','#55ffff','#ff5555','#ff55ff','#ffff55','#ffffff'];
const zc = { doors: new Map(), font: null, codes: null, full: null, socket: null };
window.zc = zc;
// The text of one row of a door's screen, as the door's cells show it.
zc.rowText = (id, row) => {
  const d = zc.doors.get(id);
  if (!d || !d.cells) return '';
  let s = '';
  for (let c = 0; c < 80; ++c) s += String.fromCodePoint(zc.codes[d.cells[((row - 1) * 80 + c) * 2]]);
  return s.replace(/\s+$/, '');
};
function drawDoor(d, canvas) {
  if (!d.cells) return;
  const ctx = canvas.getContext('2d');
  canvas.width = 640; canvas.height = d.rows * 16;
  const img = ctx.createImageData(640, d.rows * 16);
  const rgb = PALETTE.map(h => [1, 3, 5].map(i => parseInt(h.substr(i, 2), 16)));
  const blinkOff = (Date.now() >> 9) & 1;
  for (let r = 0; r < d.rows; ++r) for (let c = 0; c < 80; ++c) {
    const i = (r * 80 + c) * 2, ch = d.cells[i], at = d.cells[i + 1];
    const fg = rgb[at & 15], bg = rgb[(at >> 4) & 7];
    const hidden = (at & 0x80) && blinkOff;
    for (let y = 0; y < 16; ++y) {
      const bits = zc.font ? zc.font[ch * 16 + y] : 0;
      for (let x = 0; x < 8; ++x) {
        const on = !hidden && (bits & (0x80 >> x));
        const p = (((r * 16 + y) * 640) + c * 8 + x) * 4, col = on ? fg : bg;
        img.data[p] = col[0]; img.data[p + 1] = col[1]; img.data[p + 2] = col[2]; img.data[p + 3] = 255;
      }
    }
  }
  ctx.putImageData(img, 0, 0);
  if (!zc.font) {  // no bitmap font: the browser's own
    ctx.font = '16px monospace'; ctx.textBaseline = 'top';
    for (let r = 0; r < d.rows; ++r) for (let c = 0; c < 80; ++c) {
      const i = (r * 80 + c) * 2;
      ctx.fillStyle = PALETTE[d.cells[i + 1] & 15];
      ctx.fillText(String.fromCodePoint(zc.codes[d.cells[i]]), c * 8, r * 16);
    }
  }
  if (d.cx >= 1 && d.cy >= 1 && ((Date.now() >> 8) & 1)) {
    ctx.fillStyle = PALETTE[d.cells[((d.cy - 1) * 80 + d.cx - 1) * 2 + 1] & 15];
    ctx.fillRect((d.cx - 1) * 8, (d.cy - 1) * 16 + 14, 8, 2);
  }
}
function label(d) {
  const kb = d.keyboard === 'you' ? 'this page has the keyboard'
    : d.keyboard === 'other' ? 'another console has the keyboard' : 'nobody has the keyboard';
  const who = d.caller ? d.caller : (d.local ? 'local call' : 'caller unknown');
  const state = d.activity;
  const left = d.ended ? '' : d.minutes < 0 ? ' - no time limit'
    : ' - ' + d.minutes + (d.minutes === 1 ? ' minute left' : ' minutes left');
  return 'Node ' + (d.node >= 0 ? d.node : '?') + ' - ' + who + ' - ' + state + left + ' - ' + kb;
}
function render(d) {
  if (!d.fig) {
    d.fig = document.createElement('figure');
    d.fig.dataset.id = d.id;
    d.canvas = document.createElement('canvas');
    d.caption = document.createElement('figcaption');
    d.fig.append(d.canvas, d.caption);
    d.fig.onclick = () => openFull(d.id);
    document.getElementById('grid').append(d.fig);
  }
  d.fig.classList.toggle('ended', !!d.ended);
  d.caption.textContent = label(d);
  drawDoor(d, d.canvas);
  if (zc.full === d.id) {
    document.getElementById('fulllabel').textContent = label(d);
    document.getElementById('kbd').textContent = d.kbdWhy || '';
    drawDoor(d, document.getElementById('fullcanvas'));
  }
}
function openFull(id) {
  zc.full = id;
  document.getElementById('full').classList.add('open');
  document.getElementById('fullcanvas').focus();
  render(zc.doors.get(id));
}
const send = (text) => { if (zc.socket && zc.socket.readyState === 1) zc.socket.send(text); };
// A key as the bytes an xterm sends for it.
const SS3 = { F1: 'P', F2: 'Q', F3: 'R', F4: 'S' };
const TILDE = { F5: 15, F6: 17, F7: 18, F8: 19, F9: 20, F10: 21, F11: 23, F12: 24,
  Insert: 2, Delete: 3, PageUp: 5, PageDown: 6 };
const CSI = { ArrowUp: 'A', ArrowDown: 'B', ArrowRight: 'C', ArrowLeft: 'D', Home: 'H', End: 'F' };
function keyBytes(e) {
  const mod = 1 + (e.shiftKey ? 1 : 0) + (e.altKey ? 2 : 0) + (e.ctrlKey ? 4 : 0);
  if (e.key in SS3) return mod > 1 ? '\x1b[1;' + mod + SS3[e.key] : '\x1bO' + SS3[e.key];
  if (e.key in TILDE) return '\x1b[' + TILDE[e.key] + (mod > 1 ? ';' + mod : '') + '~';
  if (e.key in CSI) return mod > 1 ? '\x1b[1;' + mod + CSI[e.key] : '\x1b[' + CSI[e.key];
  const named = { Enter: '\r', Backspace: '\x7f', Tab: '\t', Escape: '\x1b' };
  if (e.key in named) return (e.altKey ? '\x1b' : '') + named[e.key];
  if (e.key.length !== 1) return '';
  let ch = e.key;
  if (e.ctrlKey && /^[a-z]$/i.test(ch)) ch = String.fromCharCode(ch.toUpperCase().charCodeAt(0) - 64);
  return (e.altKey ? '\x1b' : '') + ch;
}
zc.sendKeys = (id, bytes) => send('keys ' + id + ' ' + btoa(unescape(encodeURIComponent(bytes))));
document.getElementById('fullcanvas').addEventListener('keydown', (e) => {
  if (zc.full === null) return;
  const bytes = keyBytes(e);
  if (!bytes) return;
  e.preventDefault();
  zc.sendKeys(zc.full, bytes);
});
// Keys a browser keeps for itself, as buttons.
for (const [name, bytes] of [['F1', '\x1bOP'], ['F10', '\x1b[21~'], ['F11', '\x1b[23~'],
    ['Alt-C chat', '\x1bc'], ['Alt-J shell', '\x1bj'], ['Alt-D', '\x1bd'], ['Ctrl-W', '\x17'],
    ['Ctrl-T', '\x14'], ['Ctrl-N', '\x0e'], ['Esc', '\x1b']]) {
  const b = document.createElement('button');
  b.textContent = name;
  b.onclick = () => { zc.sendKeys(zc.full, bytes); document.getElementById('fullcanvas').focus(); };
  document.getElementById('keys').append(b);
}
document.getElementById('take').onclick = () => send('take ' + zc.full);
document.getElementById('release').onclick = () => send('release ' + zc.full);
document.getElementById('close').onclick = () => {
  zc.full = null; document.getElementById('full').classList.remove('open');
};
function unpack(b64) {
  const s = atob(b64), a = new Uint8Array(s.length);
  for (let i = 0; i < s.length; ++i) a[i] = s.charCodeAt(i);
  return a;
}
async function start() {
  const r = await fetch('/font');
  const f = await r.json();
  zc.codes = f.codes;
  zc.font = f.glyphs ? unpack(f.glyphs) : null;
  const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
  zc.socket = ws;
  ws.onopen = () => { document.getElementById('status').textContent = 'live'; };
  ws.onclose = () => { document.getElementById('status').textContent = 'the server has gone'; };
  ws.onmessage = (m) => {
    const msg = JSON.parse(m.data);
    if (msg.t === 'gone') {
      const d = zc.doors.get(msg.id);
      if (d) { if (d.fig) d.fig.remove(); zc.doors.delete(msg.id); }
      return;
    }
    let d = zc.doors.get(msg.id);
    if (!d) { d = { id: msg.id }; zc.doors.set(msg.id, d); }
    Object.assign(d, msg);
    if (msg.cells) d.cells = unpack(msg.cells);
    d.updates = (d.updates || 0) + 1;
    render(d);
  };
  setInterval(() => { for (const d of zc.doors.values()) drawDoor(d, d.canvas); }, 512);
}
start();
</script></body></html>
)PAGE";

}  // namespace console_tool
