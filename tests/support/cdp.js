// A small driver for headless Chromium through the DevTools protocol, for the end-to-end
// tests of the web console (node --experimental-websocket). Chromium is started with a fresh
// profile and the flags that keep it from reaching out; pages are driven by evaluating
// script in them and by real key events.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

class Browser {
  // A fresh profile below `folder` (the test's scratch folder, removed with it).
  static async launch(binary, folder = os.tmpdir()) {
    const profile = fs.mkdtempSync(path.join(folder, 'chromium-'));
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--user-data-dir=' + profile, '--remote-debugging-port=0', 'about:blank'];
    if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
    // A process group of its own, so that its helpers end with it.
    const proc = spawn(binary, args, { stdio: ['ignore', 'ignore', 'pipe'], detached: true });
    const url = await new Promise((resolve, reject) => {
      let err = '';
      const timer = setTimeout(() => reject(new Error('chromium did not start: ' + err)), 30000);
      proc.stderr.on('data', (d) => {
        err += d;
        const m = /DevTools listening on (ws:\/\/\S+)/.exec(err);
        if (m) { clearTimeout(timer); resolve(m[1]); }
      });
      proc.on('exit', (code) => reject(new Error('chromium exited with ' + code + ': ' + err)));
    });
    const b = new Browser(proc, profile);
    await b.connect(url);
    return b;
  }
  constructor(proc, profile) {
    this.proc = proc; this.profile = profile; this.id = 0; this.waiting = new Map();
  }
  connect(url) {
    this.ws = new WebSocket(url);
    this.ws.onmessage = (m) => {
      const msg = JSON.parse(m.data);
      const w = this.waiting.get(msg.id);
      if (!w) return;
      this.waiting.delete(msg.id);
      if (msg.error) w.reject(new Error(JSON.stringify(msg.error))); else w.resolve(msg.result);
    };
    return new Promise((resolve, reject) => { this.ws.onopen = resolve; this.ws.onerror = reject; });
  }
  send(method, params = {}, sessionId) {
    const id = ++this.id;
    this.ws.send(JSON.stringify({ id, method, params, sessionId }));
    return new Promise((resolve, reject) => this.waiting.set(id, { resolve, reject }));
  }
  async newPage(url) {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    const page = new Page(this, sessionId);
    await this.send('Page.enable', {}, sessionId);
    await this.send('Emulation.setDeviceMetricsOverride',
      { width: 1400, height: 1000, deviceScaleFactor: 1, mobile: false }, sessionId);
    await this.send('Page.navigate', { url }, sessionId);
    await page.until('document.readyState === "complete" && location.pathname === "/"', 20000);
    return page;
  }
  async close() {
    if (this.proc.exitCode === null) {
      const gone = new Promise((resolve) => this.proc.on('exit', resolve));
      process.kill(-this.proc.pid, 'SIGKILL');
      await gone;
    }
    try {
      fs.rmSync(this.profile, { recursive: true, force: true, maxRetries: 10 });
    } catch (e) { /* a helper still finishing: the scratch folder goes with the test */ }
  }
}

class Page {
  constructor(browser, sessionId) { this.b = browser; this.s = sessionId; }
  async eval(expression) {
    const r = await this.b.send('Runtime.evaluate',
      { expression, awaitPromise: true, returnByValue: true }, this.s);
    if (r.exceptionDetails) throw new Error(expression + ': ' + r.exceptionDetails.text);
    return r.result.value;
  }
  // Waits until the expression is true in the page; false at the time limit.
  async until(expression, ms = 10000) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      try { if (await this.eval(expression)) return true; } catch (e) { /* not yet */ }
      await new Promise((r) => setTimeout(r, 50));
    }
    return false;
  }
  // A key with modifiers (Alt 1, Ctrl 2, Shift 8) as the keyboard sends it.
  async key(key, { modifiers = 0, code, vk, text } = {}) {
    const base = { key, code: code || key, modifiers, windowsVirtualKeyCode: vk || 0 };
    await this.b.send('Input.dispatchKeyEvent',
      Object.assign({ type: text ? 'keyDown' : 'rawKeyDown' }, base, text ? { text } : {}), this.s);
    await this.b.send('Input.dispatchKeyEvent', Object.assign({ type: 'keyUp' }, base), this.s);
  }
  async type(text) {
    for (const ch of text) {
      if (ch === '\r') await this.key('Enter', { vk: 13, text: '\r' });
      else await this.key(ch, { text: ch, vk: ch.toUpperCase().charCodeAt(0) });
    }
  }
  async screenshot(file) {
    const { data } = await this.b.send('Page.captureScreenshot', { format: 'png' }, this.s);
    fs.writeFileSync(file, Buffer.from(data, 'base64'));
  }
}

module.exports = { Browser };
