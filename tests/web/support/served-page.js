'use strict';
/*
 * A page served exactly as its deliverable serves it.
 *
 * The build runs a small program per page (tests/web/served/<Page>ServedPage.cpp, registered with
 * brevant_add_served_page in tests/web/CMakeLists.txt) that asks the deliverable's own native
 * resource provider for "/", "", "/favicon.ico" and the path of every file of its asset table, and
 * writes the answers (bytes and MIME type) with a manifest into <build>/served-pages/<page>/. This
 * module serves such a folder over http on 127.0.0.1: a path of the manifest gets its bytes and
 * type, every other path 404, so the browser sees what the plug-in's or application's view sees and
 * no JavaScript copy of a provider's rules can drift from the native one.
 *
 * Use:
 *   const { startServedPage, loadServedPage } = require('./support/served-page.js');
 *   const server = await startServedPage('calden');      // { url, resources, close }
 *   await page.goto(server.url);                         // "/", the document
 *   ...
 *   await server.close();
 *
 * The native side is the test's own: install a fake window.__JUCE__.backend with
 * page.addInitScript before goto (fake-native.js for Sorlin, calden-fake.js for Calden; a new
 * page's fake can build on fake-juce.js, the bridge alone). Paths the
 * provider answers from live state (Sorlin's file heads "/__head/<id>") are faked per test:
 *   startServedPage('sorlin', { routes: [{ prefix: '/__head/', handle: (path) => ({ bytes, mimeType }) or null }] })
 * loadServedPage(name) gives the answers without a server ({ page, resources: Map path ->
 * { bytes, mimeType }, notFound }), for checks on the served bytes themselves.
 *
 * The folder is $BREVANT_SERVED_PAGES/<page> (CTest sets it) or build/default/served-pages/<page>;
 * build the default preset first when running the tests by hand.
 */

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const SERVED_ROOT = process.env.BREVANT_SERVED_PAGES || path.resolve(__dirname, '../../../build/default/served-pages');

/** The provider's answers for one page, read from its served folder. */
function loadServedPage(name) {
  const folder = path.join(SERVED_ROOT, name);
  const manifestFile = path.join(folder, 'manifest.json');
  if (!fs.existsSync(manifestFile)) {
    throw new Error(`no served page "${name}" at ${folder}: build it first (cmake --build --preset default)`);
  }
  const manifest = JSON.parse(fs.readFileSync(manifestFile, 'utf8'));
  const resources = new Map();
  for (const entry of manifest.resources) {
    const bytes = fs.readFileSync(path.join(folder, entry.file));
    if (bytes.length !== entry.size) throw new Error(`${name}: ${entry.file} has ${bytes.length} bytes, the manifest says ${entry.size}`);
    resources.set(entry.path, { bytes, mimeType: entry.mimeType });
  }
  return { page: manifest.page, resources, notFound: manifest.notFound };
}

/**
 * Serves one page's folder on a free port of 127.0.0.1. Options: routes, a list of
 * { prefix, handle(path) } tried before the manifest; handle answers { bytes, mimeType } or null
 * (404). Resolves with { url, resources, close }.
 */
function startServedPage(name, { routes = [] } = {}) {
  const { resources } = loadServedPage(name);
  const server = http.createServer((req, res) => {
    const pathname = new URL(req.url, 'http://127.0.0.1').pathname;
    const route = routes.find((r) => pathname.startsWith(r.prefix));
    const answer = route ? route.handle(pathname) : resources.get(pathname);
    if (!answer) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, { 'content-type': answer.mimeType, 'cache-control': 'no-store' });
    res.end(answer.bytes);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}/`,
        resources,
        close: () => new Promise((done) => server.close(done))
      });
    });
  });
}

module.exports = { startServedPage, loadServedPage, SERVED_ROOT };
