'use strict';
/*
 * Debian's Chromium for a browser test file: one browser and one served page for the whole file,
 * a fresh context per page a test opens, and every console error, failed request, error response
 * or uncaught exception a page causes collected and asserted empty after each test.
 *
 * Use:
 *   const { browserSession } = require('../support/browser-session.js');
 *   const session = browserSession('tandrel');                 // registers before/after/afterEach
 *   const { page, logs } = await session.newPage({ viewport }); // inside a test
 *   await page.goto(session.url);
 */

const { before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { chromium } = require('playwright-core');
const { startServedPage } = require('./served-page.js');

const CHROMIUM = process.env.BREVANT_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run'];

function browserSession(pageName, { routes = [] } = {}) {
  let browser = null;
  let server = null;
  const open = [];

  before(async () => {
    assert.ok(fs.existsSync(CHROMIUM), `Debian's chromium is needed at ${CHROMIUM} (apt-get install chromium)`);
    server = await startServedPage(pageName, { routes });
    browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) await server.close();
  });

  afterEach(async () => {
    while (open.length) {
      const { context, problems } = open.pop();
      await context.close();
      assert.deepEqual(problems, [], 'no console errors, failed requests or uncaught exceptions');
    }
  });

  return {
    get url() { return server.url; },
    /** A page in a new context (motion reduced, one device pixel per CSS pixel); logs are the
        console messages that are not errors. */
    async newPage({ viewport, reducedMotion = 'reduce' } = {}) {
      const context = await browser.newContext({ viewport, deviceScaleFactor: 1, reducedMotion });
      // Waits bound a hang only: a page can take a minute to load on a small, busy machine.
      context.setDefaultTimeout(180000);
      const page = await context.newPage();
      const problems = [];
      const logs = [];
      page.on('console', (m) => (m.type() === 'error' ? problems : logs).push(m.text()));
      page.on('pageerror', (e) => problems.push(String(e)));
      page.on('requestfailed', (r) => problems.push('request failed: ' + r.url()));
      page.on('response', (r) => { if (r.status() >= 400) problems.push(`${r.status()} ${r.url()}`); });
      open.push({ context, problems });
      return { context, page, logs };
    }
  };
}

module.exports = { browserSession, CHROMIUM, CHROMIUM_ARGS };
