#!/usr/bin/env node
// Uses the page of hueloom-rank --serve in headless Chromium as a person
// would, and reports what happened, as one JSON object on standard output:
//
//   node check_serve_page.js [--screenshot OUT.png] [--axe AXE.JS] URL
//
// URL is the address the server printed (with its token). The steps, each
// waited for by what the page shows, never by a time:
//   loaded     the first results
//   typed      the first colour's field set to "red": the results change
//   misspelt   "blu" typed: its error shows beside the field, no search
//   dragged    the first share slider dragged by the mouse: the results
//              change while it moves
//   liked      "Like this" on the first result: an image query, in the
//              address, whose first result is that image
//   back, forward   the browser's history: the queries come back
//   keyboard   Tab through the page: what takes the focus, and whether
//              each shows it; Enter on a "Like this"
//   why        "Why?" on each result shown: its file and the panel's
//              "Left out: ..." line (null when it has none)
//   phone, zoomed   no sideways scrolling at 390 px, nor at 200% zoom
//   axe        the axe-core engine's violations (with --axe)
//   csp        an inline script put into the page does not run
// plus "console", "exceptions", "violations" (Content-Security-Policy)
// and "requests" (every URL asked for). Exit status: 0 when the page was
// used and reported, 77 when no Chromium is found, 1 on any other failure.
'use strict';

const fs = require('fs');
const { findChromium, launchBrowser } = require('../../browser/devtools.js');

// A backstop for a browser that never answers, not a measure.
const kTimeoutMs = Number(process.env.HUELOOM_PAGE_TIMEOUT_MS || 300000);

function fail(message, status = 1) {
  process.stderr.write(`check_serve_page: ${message}\n`);
  process.exit(status);
}

function parseArgs(argv) {
  const options = {};
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) fail(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--screenshot') options.screenshot = value();
    else if (a === '--axe') options.axe = value();
    else if (a.startsWith('--')) fail(`unknown option ${a}`);
    else if (options.url === undefined) options.url = a;
    else fail(`unexpected argument ${a}`);
  }
  if (options.url === undefined) fail('no address given');
  return options;
}

const kProbe = `
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations.push(e.violatedDirective + ' ' + e.blockedURI);
  });
`;

// In the page: waits until test() (an expression) is true, re-checking on
// every change of the document and every animation frame.
const waitFor = (test) => `new Promise((resolve) => {
  const check = () => { try { return ${test}; } catch (e) { return false; } };
  if (check()) return resolve(true);
  const observer = new MutationObserver(() => { if (check()) { observer.disconnect(); resolve(true); } });
  observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  const frame = () => { if (check()) { observer.disconnect(); resolve(true); } else requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
})`;

const kResults = `[...document.querySelectorAll('#results li.result')].map((li) => Number(li.dataset.id))`;

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const chromium = findChromium();
  if (!chromium) fail('chromium not found (set HUELOOM_CHROMIUM or put chromium on PATH)', 77);
  const { browser, cdp, exited, log, cleanUp } = launchBrowser(chromium);
  browser.on('error', (e) => fail(`cannot start ${chromium}: ${e.message}`));
  const report = { console: [], exceptions: [], requests: [] };
  const timer = setTimeout(() => {
    cleanUp();
    fail(`no answer within ${kTimeoutMs / 1000} s; so far: ${JSON.stringify(report).slice(0, 3000)}\nthe browser said:\n${log()}`);
  }, kTimeoutMs);
  try {
    const { targetId } = await cdp.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await cdp.send('Target.attachToTarget', { targetId, flatten: true });
    const send = (method, params) => cdp.send(method, params, sessionId);
    const evaluate = async (expression) => {
      const r = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
      if (r.exceptionDetails) throw new Error(`${expression.slice(0, 80)}: ${JSON.stringify(r.exceptionDetails)}`);
      return r.result.value;
    };
    cdp.on('Runtime.consoleAPICalled', (p) => report.console.push({
      level: p.type, text: p.args.map((a) => a.value ?? a.description ?? '').join(' ') }));
    cdp.on('Log.entryAdded', (p) => report.console.push({ level: p.entry.level, text: p.entry.text,
                                                          source: p.entry.source, url: p.entry.url }));
    cdp.on('Runtime.exceptionThrown', (p) => report.exceptions.push(
      p.exceptionDetails.exception ? p.exceptionDetails.exception.description : p.exceptionDetails.text));
    cdp.on('Network.requestWillBeSent', (p) => report.requests.push(p.request.url));
    await send('Page.enable');
    await send('Runtime.enable');
    await send('Log.enable');
    await send('Network.enable');
    await send('Page.addScriptToEvaluateOnNewDocument', { source: kProbe });
    await send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 900, deviceScaleFactor: 1, mobile: false });
    const navigation = await send('Page.navigate', { url: options.url });
    if (navigation.errorText) throw new Error(`cannot load the page: ${navigation.errorText}`);

    // Thumbnails load lazily: those in the window are the ones to wait for.
    await evaluate(waitFor(`document.querySelectorAll('#results li.result img').length > 0 && [...document.images].filter((i) => i.getBoundingClientRect().top < innerHeight).every((i) => i.complete)`));
    report.loaded = { address: await evaluate('location.pathname + location.search'),
                      results: await evaluate(kResults), chips: await evaluate(`document.querySelectorAll('#chips .chip').length`),
                      thumbnails: await evaluate(`[...document.querySelectorAll('#results img')].filter((i) => i.naturalWidth > 0).length`) };
    if (options.screenshot) {
      const shot = await send('Page.captureScreenshot', { format: 'png' });
      fs.writeFileSync(options.screenshot, Buffer.from(shot.data, 'base64'));
    }

    const before = JSON.stringify(report.loaded.results);
    await evaluate(`(() => { const t = document.querySelector('#chips .text'); t.value = 'red';
                     t.dispatchEvent(new Event('change')); })()`);
    await evaluate(waitFor(`location.search.includes('ff0000') && '?' + document.querySelector('#results').dataset.query === location.search && JSON.stringify(${kResults}) !== ${JSON.stringify(before)}`));
    report.typed = { address: await evaluate('decodeURIComponent(location.search)'), results: await evaluate(kResults),
                     name: await evaluate(`document.querySelector('#chips .name').textContent`) };

    await evaluate(`(() => { const t = document.querySelectorAll('#chips .text')[1]; t.value = 'blu';
                     t.dispatchEvent(new Event('change')); })()`);
    await evaluate(waitFor(`document.querySelectorAll('#chips .error')[1].textContent.length > 0`));
    report.misspelt = { error: await evaluate(`document.querySelectorAll('#chips .error')[1].textContent`),
                        invalid: await evaluate(`document.querySelectorAll('#chips .text')[1].getAttribute('aria-invalid')`),
                        address: await evaluate('decodeURIComponent(location.search)') };

    // A drag by the mouse across the first slider, the results asked for
    // while it moves.
    const box = await evaluate(`(() => { const r = document.querySelector('#chips .share').getBoundingClientRect();
                                 return { x: r.x, y: r.y + r.height / 2, w: r.width }; })()`);
    const seen = new Set([JSON.stringify(await evaluate(kResults))]);
    const percentBefore = await evaluate(`document.querySelector('#chips .percent').textContent`);
    await send('Input.dispatchMouseEvent', { type: 'mousePressed', x: box.x + 2, y: box.y, button: 'left', clickCount: 1 });
    for (let step = 1; step <= 8; ++step) {
      await send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: box.x + 2 + (box.w - 4) * step / 8, y: box.y, button: 'left', buttons: 1 });
      const shown = await evaluate(`document.querySelector('#chips .percent').textContent`);
      await evaluate(waitFor(`document.querySelector('#chips .percent').textContent === ${JSON.stringify(shown)}`));
      seen.add(JSON.stringify(await evaluate(kResults)));
    }
    await send('Input.dispatchMouseEvent', { type: 'mouseReleased', x: box.x + box.w - 2, y: box.y, button: 'left', clickCount: 1 });
    const afterDrag = await evaluate(`document.querySelector('#chips .percent').textContent`);
    await evaluate(waitFor(`location.search.includes('ff0000%3A' + ${JSON.stringify(afterDrag)}.replace('%', ''))`));
    report.dragged = { before: percentBefore, after: afterDrag, distinctResults: seen.size };

    const liked = await evaluate(`Number(document.querySelector('#results li.result').dataset.id)`);
    const typedAddress = await evaluate('location.pathname + location.search');
    await evaluate(`document.querySelector('#results li.result .like').click()`);
    await evaluate(waitFor(`location.search === '?image=${liked}' && document.querySelector('#results').dataset.query === 'image=${liked}' && !document.querySelector('#image-query').hidden`));
    report.liked = { id: liked, address: await evaluate('location.search'),
                     first: await evaluate(`document.querySelector('#results li.result .distance').textContent`) };

    await evaluate('history.back()');
    await evaluate(waitFor(`location.pathname + location.search === ${JSON.stringify(typedAddress)} && document.querySelectorAll('#chips .chip').length === 2 && document.querySelector('#image-query').hidden && '?' + document.querySelector('#results').dataset.query === location.search`));
    report.back = { address: await evaluate('decodeURIComponent(location.search)'), chips: await evaluate(`[...document.querySelectorAll('#chips .picker')].map((p) => p.value)`) };
    await evaluate('history.forward()');
    await evaluate(waitFor(`location.search === '?image=${liked}' && document.querySelector('#results').dataset.query === 'image=${liked}'`));
    report.forward = { address: await evaluate('location.search') };
    await evaluate('history.back()');
    await evaluate(waitFor(`location.pathname + location.search === ${JSON.stringify(typedAddress)} && document.querySelectorAll('#chips .chip').length === 2 && document.querySelector('#image-query').hidden && '?' + document.querySelector('#results').dataset.query === location.search`));

    // The keyboard: Tab from the top, noting what takes the focus and
    // whether its focus shows.
    await evaluate(`document.activeElement.blur(); window.scrollTo(0, 0)`);
    const focused = [];
    for (let i = 0; i < 40; ++i) {
      await send('Input.dispatchKeyEvent', { type: 'keyDown', key: 'Tab', code: 'Tab', windowsVirtualKeyCode: 9 });
      await send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Tab', code: 'Tab', windowsVirtualKeyCode: 9 });
      focused.push(await evaluate(`(() => { const e = document.activeElement; const s = getComputedStyle(e);
        return { what: e.id || e.className || e.tagName, label: e.getAttribute('aria-label') || e.textContent.trim().slice(0, 40),
                 shows: (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== 'none' }; })()`));
    }
    report.keyboard = { focused };
    const likeButton = await evaluate(`(() => { const b = document.querySelectorAll('#results li.result .like')[1]; b.focus(); return Number(b.closest('li').dataset.id); })()`);
    await send('Input.dispatchKeyEvent', { type: 'keyDown', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, text: '\r' });
    await send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13 });
    await evaluate(waitFor(`location.search === '?image=${likeButton}'`));
    report.keyboard.enter = { id: likeButton, address: await evaluate('location.search') };
    await evaluate('history.back()');
    await evaluate(waitFor(`location.pathname + location.search === ${JSON.stringify(typedAddress)} && document.querySelectorAll('#chips .chip').length === 2 && document.querySelector('#image-query').hidden && '?' + document.querySelector('#results').dataset.query === location.search`));

    // The Why? panel of each result: its file and what it says was left
    // out of it (null: nothing said).
    report.why = [];
    const shown = await evaluate(`document.querySelectorAll('#results li.result').length`);
    for (let i = 0; i < shown; ++i) {
      await evaluate(`document.querySelectorAll('#results li.result .explain')[${i}].click()`);
      await evaluate(waitFor(`document.querySelector('#why').open`));
      report.why.push(await evaluate(`(() => { const left = document.querySelector('#why-body .left-out');
        return { file: document.querySelectorAll('#results li.result .file')[${i}].textContent,
                 leftOut: left ? left.textContent : null }; })()`));
      await evaluate(`document.querySelector('#why').close()`);
    }

    const overflow = `document.documentElement.scrollWidth - document.documentElement.clientWidth`;
    await send('Emulation.setDeviceMetricsOverride', { width: 390, height: 844, deviceScaleFactor: 2, mobile: true });
    await evaluate(waitFor(`document.documentElement.clientWidth <= 400`));
    report.phone = { overflow: await evaluate(overflow) };
    await send('Emulation.setDeviceMetricsOverride', { width: 640, height: 450, deviceScaleFactor: 2, mobile: false });
    await evaluate(waitFor(`document.documentElement.clientWidth <= 650 && document.documentElement.clientWidth > 400`));
    report.zoomed = { overflow: await evaluate(overflow) };
    await send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 900, deviceScaleFactor: 1, mobile: false });

    report.violations = await evaluate('window.__violations');
    if (options.axe) {
      await evaluate(fs.readFileSync(options.axe, 'utf8'));
      report.axe = await evaluate(`axe.run(document, { resultTypes: ['violations'] }).then((r) =>
        r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5) })))`);
    }
    report.consoleBeforeProbe = report.console.length;
    // Last, as it is meant to be refused: an inline script put in.
    await evaluate(`(() => { const s = document.createElement('script'); s.textContent = 'window.__inline = 1';
                     document.body.append(s); })()`);
    await evaluate(waitFor(`window.__violations.length > ${report.violations.length}`));
    report.csp = { ran: await evaluate('window.__inline === 1'),
                   violation: await evaluate('window.__violations[window.__violations.length - 1]') };
    await cdp.send('Browser.close').catch(() => {});
    await Promise.race([exited, new Promise((r) => setTimeout(r, 5000).unref())]);
  } catch (e) {
    clearTimeout(timer);
    cleanUp();
    fail(`${e.message}\nso far: ${JSON.stringify(report).slice(0, 3000)}\nthe browser said:\n${log()}`);
  }
  clearTimeout(timer);
  cleanUp();
  process.stdout.write(JSON.stringify(report, null, 1) + '\n');
}

main();
