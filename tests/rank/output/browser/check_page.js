#!/usr/bin/env node
// Opens a contact sheet in headless Chromium and reports what the browser
// saw, as one JSON object on standard output:
//
//   node check_page.js [--screenshot OUT.png] [--width PX] [--max-height PX]
//                      [--dark] [--violations N] PAGE.html
//
// The report: "console" (console and browser log entries), "exceptions",
// "dialogs", "violations" (Content-Security-Policy), "requests" (every URL
// the page asked for, the page itself included), "failed" (requests that
// failed) and "facts" (what the page shows, collected in the page after
// every image decoded). With --screenshot it also writes a PNG of the whole
// page (at most --max-height pixels tall). With --violations N the facts
// wait until N policy violations have been reported: the browser reports
// each as an event of its own, which may come after the page's load.
//
// The browser runs with the network emulated offline and a fresh profile
// (tests/browser/devtools.js starts it and speaks its protocol). Exit status: 0 when the page was loaded and
// reported, 77 when no Chromium is found (a test skips), 1 on any other
// failure, with a message on standard error.
'use strict';

const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const { findChromium, launchBrowser } = require('../../../browser/devtools.js');

// A backstop for a browser that never answers, not a measure: a page takes
// a second or two, and a loaded machine may stretch that many times over.
// It ends before ctest's own limit on the test, so that the browser's log
// is shown.
const kTimeoutMs = 300000;

function fail(message, status = 1) {
  process.stderr.write(`check_page: ${message}\n`);
  process.exit(status);
}

function parseArgs(argv) {
  const options = { width: 1280, maxHeight: 20000, dark: false, violations: 0 };
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) fail(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--screenshot') options.screenshot = value();
    else if (a === '--width') options.width = Number(value());
    else if (a === '--max-height') options.maxHeight = Number(value());
    else if (a === '--dark') options.dark = true;
    else if (a === '--violations') options.violations = Number(value());
    else if (a.startsWith('--')) fail(`unknown option ${a}`);
    else if (options.page === undefined) options.page = a;
    else fail(`unexpected argument ${a}`);
  }
  if (options.page === undefined) fail('no page given');
  if (!(options.width > 0) || !(options.maxHeight > 0)) fail('bad --width or --max-height');
  return options;
}

// Runs in the page before its own content: records policy violations.
const kProbe = `
  window.__hueloomViolations = [];
  window.__hueloomViolationWaiters = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__hueloomViolations.push(e.violatedDirective + ' ' + e.blockedURI);
    for (const w of window.__hueloomViolationWaiters) w();
  });
`;

// Runs in the page once it has loaded: what a person would see.
const factsScript = (violations) => `(async () => {
  await new Promise((resolve) => {
    const check = () => { if (window.__hueloomViolations.length >= ${violations}) resolve(); };
    window.__hueloomViolationWaiters.push(check);
    check();
  });
  const images = [...document.images];
  await Promise.all(images.map((i) => i.decode().catch(() => {})));
  const text = (e) => (e ? e.textContent : null);
  return {
    title: document.title,
    pageMaxWidth: getComputedStyle(document.querySelector('.page') || document.body).maxWidth,
    scripts: document.scripts.length,
    eventHandlerAttributes: [...document.querySelectorAll('*')]
        .filter((e) => [...e.attributes].some((a) => a.name.toLowerCase().startsWith('on'))).length,
    images: images.map((i) => ({ naturalWidth: i.naturalWidth, naturalHeight: i.naturalHeight,
                                 alt: i.alt, scheme: i.src.split(':')[0] })),
    links: [...document.links].map((a) => ({ href: a.href, attribute: a.getAttribute('href'),
                                              text: a.textContent })),
    violations: window.__hueloomViolations || [],
    queries: [...document.querySelectorAll('section.query')].map((s) => ({
      number: Number(s.dataset.query),
      kind: s.dataset.kind,
      source: text(s.querySelector('.source')),
      note: text(s.querySelector('.note')),
      swatches: [...s.querySelectorAll('rect.swatch')].map((r) => ({
        fill: getComputedStyle(r).fill, width: r.getBBox().width })),
      chips: [...s.querySelectorAll('.chips code')].map((c) => c.textContent),
      results: [...s.querySelectorAll('li.result')].map((li) => ({
        rank: Number(li.dataset.rank),
        path: text(li.querySelector('.path')),
        distance: text(li.querySelector('.distance b')),
        image: !!li.querySelector('.thumb img'),
        placeholder: text(li.querySelector('.placeholder')),
        flowRows: li.querySelectorAll('svg.flow rect.to').length,
        flowFrom: [...li.querySelectorAll('svg.flow rect.from')].map((r) => getComputedStyle(r).fill),
      })),
    })),
  };
})()`;

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const pagePath = path.resolve(options.page);
  if (!fs.existsSync(pagePath)) fail(`no page ${pagePath}`);
  const pageUrl = pathToFileURL(pagePath).href;
  const chromium = findChromium();
  if (!chromium) fail('chromium not found (set HUELOOM_CHROMIUM or put chromium on PATH)', 77);

  const { browser, cdp, exited, log, cleanUp } = launchBrowser(chromium);
  browser.on('error', (e) => fail(`cannot start ${chromium}: ${e.message}`));
  const timer = setTimeout(() => {
    cleanUp();
    fail(`no answer within ${kTimeoutMs / 1000} s; the browser said:\n${log()}`);
  }, kTimeoutMs);

  const report = { page: pageUrl, console: [], exceptions: [], dialogs: [], requests: [], failed: [] };
  try {
    const { targetId } = await cdp.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await cdp.send('Target.attachToTarget', { targetId, flatten: true });
    const send = (method, params) => cdp.send(method, params, sessionId);

    cdp.on('Runtime.consoleAPICalled', (p) => report.console.push({
      level: p.type, text: p.args.map((a) => a.value ?? a.description ?? '').join(' ') }));
    cdp.on('Log.entryAdded', (p) => report.console.push({ level: p.entry.level, text: p.entry.text }));
    cdp.on('Runtime.exceptionThrown', (p) => report.exceptions.push(
      p.exceptionDetails.exception ? p.exceptionDetails.exception.description : p.exceptionDetails.text));
    cdp.on('Page.javascriptDialogOpening', (p) => {
      report.dialogs.push({ type: p.type, message: p.message });
      send('Page.handleJavaScriptDialog', { accept: false }).catch(() => {});
    });
    // data: URLs cut short: the scheme is what counts.
    cdp.on('Network.requestWillBeSent', (p) => report.requests.push(
      p.request.url.startsWith('data:') ? p.request.url.slice(0, 40) : p.request.url));
    cdp.on('Network.loadingFailed', (p) => report.failed.push({ id: p.requestId, error: p.errorText }));
    let loaded;
    const load = new Promise((resolve) => { loaded = resolve; });
    cdp.on('Page.loadEventFired', () => loaded());

    await send('Page.enable');
    await send('Runtime.enable');
    await send('Log.enable');
    await send('Network.enable');
    await send('Network.emulateNetworkConditions',
               { offline: true, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    await send('Page.addScriptToEvaluateOnNewDocument', { source: kProbe });
    await send('Emulation.setDeviceMetricsOverride',
               { width: options.width, height: 900, deviceScaleFactor: 1, mobile: options.width < 600 });
    await send('Emulation.setEmulatedMedia',
               { features: [{ name: 'prefers-color-scheme', value: options.dark ? 'dark' : 'light' }] });
    const navigation = await send('Page.navigate', { url: pageUrl });
    if (navigation.errorText) throw new Error(`cannot load ${pageUrl}: ${navigation.errorText}`);
    await load;

    const facts = await send('Runtime.evaluate', { expression: factsScript(options.violations), awaitPromise: true, returnByValue: true });
    if (facts.exceptionDetails) throw new Error(`facts: ${JSON.stringify(facts.exceptionDetails)}`);
    report.facts = facts.result.value;
    report.violations = report.facts.violations;

    if (options.screenshot) {
      const metrics = await send('Page.getLayoutMetrics');
      const height = Math.min(Math.ceil(metrics.cssContentSize.height), options.maxHeight);
      const shot = await send('Page.captureScreenshot', {
        format: 'png', captureBeyondViewport: true,
        clip: { x: 0, y: 0, width: options.width, height, scale: 1 } });
      fs.writeFileSync(options.screenshot, Buffer.from(shot.data, 'base64'));
    }
    await cdp.send('Browser.close').catch(() => {});
    await Promise.race([exited, new Promise((r) => setTimeout(r, 5000).unref())]);
  } catch (e) {
    clearTimeout(timer);
    cleanUp();
    fail(`${e.message}\nthe browser said:\n${log()}`);
  }
  clearTimeout(timer);
  cleanUp();
  process.stdout.write(JSON.stringify(report, null, 1) + '\n');
}

main();
