// Walks the console's pages in Debian's headless Chromium, as an operator
// would, and prints what it saw as one JSON object on standard output for
// the C++ test to check against the database.
//
//   CONSOLE_URL=http://127.0.0.1:PORT CHROMIUM=/usr/bin/chromium \
//   [SCREENSHOT_DIR=docs] node console_pages.mjs FAILED_ID SEARCH_WORDS
//
// Chromium runs with a throw-away profile and no network beyond the
// console. Any dialog (an alert from injected markup) is counted, never
// accepted silently. Exits 1 on a failure of its own.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const base = process.env.CONSOLE_URL;
const shots = process.env.SCREENSHOT_DIR || '';
const [failedId, searchWords] = process.argv.slice(2);
const seen = {dialogs: 0, pageErrors: [], cspViolations: 0};

async function shot(page, name) {
  if (shots) {
    await page.screenshot({path: path.join(shots, `console-${name}.png`), fullPage: true});
  }
}

// What a page holds that markup from the database could have added.
async function injected(page) {
  return page.evaluate(() => ({
    xss: window.__xss !== undefined,
    scripts: Array.from(document.scripts).map((s) => s.getAttribute('src')),
    pathsWithMarkup: Array.from(document.querySelectorAll('path'))
      .filter((p) => /[<>"]/.test(p.getAttribute('d') || '')).length,
    imgOnError: document.querySelectorAll('[onerror], [onload]').length,
  }));
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'lorvane-console-chromium-'));
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  userDataDir: profile,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-extensions',
         '--disable-sync', '--no-first-run', '--no-default-browser-check', '--hide-scrollbars',
         '--force-device-scale-factor=1'],
  defaultViewport: {width: 1280, height: 900},
});
const out = {};
try {
  const page = await browser.newPage();
  page.on('dialog', async (dialog) => { seen.dialogs += 1; await dialog.dismiss(); });
  page.on('pageerror', (error) => seen.pageErrors.push(String(error)));
  page.on('console', (message) => {
    if (/Content Security Policy/.test(message.text())) {
      seen.cspViolations += 1;
    }
  });

  // The overview: counts, the live worker, and a refresh without reload.
  await page.goto(base + '/', {waitUntil: 'load'});
  await page.evaluate(() => { window.__sameDocument = true; });
  out.counts = await page.$$eval('table.counts tr[data-status]', (rows) =>
    Object.fromEntries(rows.map((r) => [r.dataset.status, Number(r.querySelector('td.n').textContent)])));
  out.workers = await page.$$eval('li.worker', (items) => items.map((i) => i.textContent));
  await page.waitForSelector('#live[data-refreshed]', {timeout: 30000});
  out.refreshedInPlace = await page.evaluate(() => window.__sameDocument === true);
  await shot(page, 'overview');

  // The failed asset's own page: its status and the worker's reason.
  await page.goto(base + '/asset?id=' + encodeURIComponent(failedId), {waitUntil: 'load'});
  out.failedFields = await page.$$eval('dl.fields dt', (dts) =>
    Object.fromEntries(dts.map((dt) => [dt.textContent, dt.nextElementSibling.textContent])));

  // The failures: the asset's row, chosen and re-queued through the count.
  await page.goto(base + '/failures', {waitUntil: 'load'});
  out.failedRow = await page.$eval(`tr[data-asset-id="${failedId}"]`, (row) => row.textContent);
  await shot(page, 'failures');
  await page.click(`tr[data-asset-id="${failedId}"] input[name=id]`);
  await Promise.all([page.waitForNavigation({waitUntil: 'load'}),
                     page.click('form[action="/requeue"] button[type=submit]')]);
  out.confirmation = await page.$eval('pre.report', (pre) => pre.textContent);
  await shot(page, 'requeue');
  await Promise.all([page.waitForNavigation({waitUntil: 'load'}), page.click('#confirm')]);
  out.requeued = await page.$eval('#requeue-report', (pre) => pre.textContent);

  // The assets, one asset at full size and a search, each checked for
  // anything stored markup could have added.
  await page.goto(base + '/assets', {waitUntil: 'networkidle0'});
  out.figures = await page.$$eval('figure.asset', (f) => f.length);
  out.outlines = await page.$$eval('figure.asset path.outline', (p) => p.length);
  out.cardStatuses = await page.$$eval('figure.asset', (figures) => Object.fromEntries(figures.map((f) =>
    [f.dataset.assetId, f.querySelector('figcaption > div.meta:last-of-type').textContent.split(' \u00b7 ')[0]])));
  out.assets = await injected(page);
  await shot(page, 'assets');
  const firstId = await page.$eval('figure.asset img', (img) => img.closest('figure').dataset.assetId);
  await page.goto(base + '/asset?id=' + encodeURIComponent(firstId), {waitUntil: 'networkidle0'});
  out.detail = await injected(page);
  out.detailImageLoaded = await page.$eval('.detail img', (img) => img.complete && img.naturalWidth > 0);
  await shot(page, 'asset');
  await page.goto(base + '/search?q=' + encodeURIComponent(searchWords), {waitUntil: 'networkidle0'});
  out.searchHow = await page.$eval('p.how', (p) => p.textContent);
  out.searchHits = await page.$$eval('figure.asset', (f) => f.map((x) => x.dataset.assetId));
  out.search = await injected(page);
  await shot(page, 'search');
} finally {
  await browser.close();
  fs.rmSync(profile, {recursive: true, force: true});
}
out.dialogs = seen.dialogs;
out.pageErrors = seen.pageErrors;
out.cspViolations = seen.cspViolations;
process.stdout.write(JSON.stringify(out) + '\n');
