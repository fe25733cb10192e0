#!/usr/bin/env node
// A screenshot of the --serve page, for the documents:
//
//   node page_screenshot.js URL OUT.png [WIDTH] [HEIGHT]
//
// Opens URL (the address the server printed), waits until the results are
// shown and every thumbnail has decoded, and writes a PNG of the window
// (default 1280 x 1000). Exit status 77 when no Chromium is found.
'use strict';

const fs = require('fs');
const { findChromium, launchBrowser } = require('../../browser/devtools.js');

async function main() {
  const [url, out, width = '1280', height = '1000'] = process.argv.slice(2);
  if (!url || !out) {
    process.stderr.write('usage: page_screenshot.js URL OUT.png [WIDTH] [HEIGHT]\n');
    process.exit(2);
  }
  const chromium = findChromium();
  if (!chromium) process.exit(77);
  const { cdp, exited, log, cleanUp } = launchBrowser(chromium);
  let done = false;
  exited.then(() => {
    if (done) return;
    process.stderr.write(`page_screenshot: the browser ended; it said:\n${log()}\n`);
    process.exit(1);
  });
  try {
    const { targetId } = await cdp.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await cdp.send('Target.attachToTarget', { targetId, flatten: true });
    const send = (method, params) => cdp.send(method, params, sessionId);
    await send('Page.enable');
    await send('Emulation.setDeviceMetricsOverride',
               { width: Number(width), height: Number(height), deviceScaleFactor: 1, mobile: false });
    await send('Page.navigate', { url });
    const ready = `new Promise((resolve) => {
      // Thumbnails load lazily: those in the window are the ones shown.
      const shown = () => [...document.querySelectorAll('#results img')]
        .filter((i) => i.getBoundingClientRect().top < innerHeight);
      const done = () => shown().length > 0 && shown().every((i) => i.complete) &&
        document.querySelectorAll('#chips .name').length > 0 &&
        [...document.querySelectorAll('#chips .name')].every((n) => n.textContent);
      const frame = () => (done() ? resolve(true) : requestAnimationFrame(frame));
      frame();
    })`;
    const r = await send('Runtime.evaluate', { expression: ready, awaitPromise: true });
    if (r.exceptionDetails) throw new Error(JSON.stringify(r.exceptionDetails));
    const shot = await send('Page.captureScreenshot', { format: 'png' });
    fs.writeFileSync(out, Buffer.from(shot.data, 'base64'));
    done = true;
    await cdp.send('Browser.close').catch(() => {});
    await Promise.race([exited, new Promise((r) => setTimeout(r, 5000).unref())]);
  } finally {
    done = true;
    cleanUp();
  }
}

main().catch((e) => { process.stderr.write(`page_screenshot: ${e.message}\n`); process.exit(1); });
