// Headless Chromium driven over the DevTools protocol, for the tests of
// whatever a browser shows (the contact sheet, the served page): the
// browser is found, started with a fresh profile and no network of its
// own, and spoken to over --remote-debugging-pipe (file descriptors 3 and
// 4, JSON messages ended by a NUL byte), so nothing but Node itself and
// Debian's chromium is needed.
//
// Chromium is HUELOOM_CHROMIUM when set, else chromium (or
// chromium-browser) on PATH.
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

function findChromium() {
  const fromEnv = process.env.HUELOOM_CHROMIUM;
  if (fromEnv) return fs.existsSync(fromEnv) ? fromEnv : null;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch (e) { /* not here */ }
    }
  }
  return null;
}

// The DevTools protocol over the pipe: commands get ids, replies resolve
// them, events go to the listeners of their method.
class Connection {
  constructor(toBrowser, fromBrowser) {
    this.toBrowser = toBrowser;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Map();
    let buffer = Buffer.alloc(0);
    fromBrowser.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      let end;
      while ((end = buffer.indexOf(0)) >= 0) {
        const message = JSON.parse(buffer.subarray(0, end).toString('utf8'));
        buffer = buffer.subarray(end + 1);
        this.dispatch(message);
      }
    });
  }

  dispatch(message) {
    if (message.id !== undefined) {
      const waiter = this.pending.get(message.id);
      if (!waiter) return;
      this.pending.delete(message.id);
      if (message.error) waiter.reject(new Error(`${waiter.method}: ${message.error.message}`));
      else waiter.resolve(message.result);
      return;
    }
    for (const listener of this.listeners.get(message.method) || []) listener(message.params);
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, method });
      this.toBrowser.write(JSON.stringify(message) + '\0');
    });
  }

  on(method, listener) {
    if (!this.listeners.has(method)) this.listeners.set(method, []);
    this.listeners.get(method).push(listener);
  }
}

// Starts chromium (a path) headless with a fresh profile. Returns
// { cdp, exited, log(), cleanUp() }: the connection, a promise of the
// browser's end, the end of what it wrote on standard error, and what
// kills it and removes the profile.
function launchBrowser(chromium) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'hueloom-chromium-'));
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--no-default-browser-check',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--hide-scrollbars', '--mute-audio', `--user-data-dir=${profile}`,
                '--remote-debugging-pipe'];
  // The sandbox needs an unprivileged user; as root Chromium refuses to
  // start with it.
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  args.push('about:blank');
  const env = { ...process.env, HOME: profile, XDG_CONFIG_HOME: profile, XDG_CACHE_HOME: profile };
  const browser = spawn(chromium, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], env });
  let browserLog = '';
  browser.stderr.on('data', (d) => { browserLog = (browserLog + d).slice(-4000); });
  const exited = new Promise((resolve) => browser.on('exit', resolve));
  const cleanUp = () => {
    try { browser.kill('SIGKILL'); } catch (e) { /* gone */ }
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { browser, cdp: new Connection(browser.stdio[3], browser.stdio[4]), exited,
           log: () => browserLog, cleanUp };
}

module.exports = { findChromium, Connection, launchBrowser };
