'use strict';
/*
 * Debian's Chromium for the page tests and benchmarks (never a downloaded browser).
 *
 * Use:
 *   const { launchChromium, watchProblems, SCREENSHOT_DIR } = require('./support/chromium.js');
 *   const browser = await launchChromium();
 *   const problems = watchProblems(page);   // console errors, uncaught exceptions, failed and 4xx/5xx requests
 *   ... assert.deepEqual(problems, []) when the page is done
 * BREVANT_CHROMIUM overrides the browser's path; screenshots go to BREVANT_SCREENSHOT_DIR (CTest
 * sets it) or build/default/screenshots.
 */

const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

const CHROMIUM = process.env.BREVANT_CHROMIUM || '/usr/bin/chromium';
const SCREENSHOT_DIR = process.env.BREVANT_SCREENSHOT_DIR || path.resolve(__dirname, '../../../build/default/screenshots');

function launchChromium() {
  if (!fs.existsSync(CHROMIUM)) throw new Error(`Debian's chromium is needed at ${CHROMIUM} (apt-get install chromium)`);
  return chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run']
  });
}

/** Collects what went wrong on a page; filter(text) may excuse a problem by returning false. */
function watchProblems(page, filter = () => true) {
  const problems = [];
  const add = (text) => { if (filter(text)) problems.push(text); };
  page.on('console', (m) => { if (m.type() === 'error') add(m.text()); });
  page.on('pageerror', (e) => add(String(e)));
  page.on('requestfailed', (r) => add('request failed: ' + r.url()));
  page.on('response', (r) => { if (r.status() >= 400) add(`${r.status()} ${r.url()}`); });
  return problems;
}

module.exports = { launchChromium, watchProblems, SCREENSHOT_DIR, CHROMIUM };
