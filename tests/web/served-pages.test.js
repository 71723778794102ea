'use strict';
// The pages as their native providers serve them (written by the build, see
// support/served-page.js): pure ASCII documents and scripts that parse, stored files whose
// non-ASCII text survives the escaping, and a server that answers exactly the provider's answers.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { startServedPage, loadServedPage } = require('./support/served-page.js');
const { nonAsciiOutsideLiterals } = require('./support/script-text.js');

// Each page served by its deliverable's provider, with the type of its document, whether the
// provider escapes its text to ASCII (else it serves the stored UTF-8 as it is), and stored paths
// its provider must not answer (preview scripts the served document no longer names).
const PAGES = [
  { name: 'sorlin', html: 'text/html; charset=utf-8', ascii: true, absent: [] },
  { name: 'calden', html: 'text/html; charset=utf-8', ascii: true, absent: [] },
  { name: 'tandrel', html: 'text/html', ascii: false, absent: ['engine/analysis.js', 'engine/audio-engine.js'] }
];
// Served paths whose stored file is one of the pages' shared files (web/shared).
const SHARED = { '/ui/shadow-shades.js': 'shared/ui/shadow-shades.js', '/ui/decorations.js': 'shared/ui/decorations.js' };

for (const { name, html: htmlType, ascii, absent } of PAGES) {
  test(`${name}: the root is the document, text answers are ASCII where escaped, every script parses`, () => {
    const { resources } = loadServedPage(name);
    const root = resources.get('/');
    assert.equal(root.mimeType, htmlType);
    assert.deepEqual(resources.get(''), root);
    assert.deepEqual(resources.get('/index.html'), root);
    assert.deepEqual(resources.get('/favicon.ico'), resources.get('/assets/brevant-logo.svg'));

    const folder = fs.mkdtempSync(path.join(os.tmpdir(), `served-${name}-`));
    try {
      for (const [p, r] of resources) {
        if (!/\.(html|js)$/.test(p) && p !== '/' && p !== '') continue;
        if (ascii) assert.ok(r.bytes.every((b) => b < 128), `${p}: no byte above 127`);
        else assert.doesNotThrow(() => new TextDecoder('utf-8', { fatal: true }).decode(r.bytes), `${p}: valid UTF-8`);
        if (!p.endsWith('.js')) continue;
        const file = path.join(folder, path.basename(p));
        fs.writeFileSync(file, r.bytes);
        const check = spawnSync(process.execPath, ['--check', file], { encoding: 'utf8' });
        assert.equal(check.status, 0, `${p}: ${check.stderr}`);
      }
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
  });

  test(`${name}: the stored files escape safely: an ASCII style sheet${ascii ? ', non-ASCII in scripts only in literals and comments' : ''}`, () => {
    const folder = path.resolve(__dirname, '../../web', name);
    const html = fs.readFileSync(path.join(folder, 'index.html'), 'utf8');
    for (const m of html.matchAll(/<style\b[^>]*>([\s\S]*?)<\/style>/g)) assert.ok(!/[^\x00-\x7f]/.test(m[1]), 'style sheet is pure ASCII');
    if (!ascii) return;
    for (const p of loadServedPage(name).resources.keys()) {
      if (!p.endsWith('.js')) continue;
      const stored = SHARED[p] ? path.resolve(__dirname, '../../web', SHARED[p]) : path.join(folder, p);
      assert.deepEqual(nonAsciiOutsideLiterals(fs.readFileSync(stored, 'utf8')), [], p);
    }
  });

  test(`${name}: the server answers the provider's bytes and types, and 404 for anything else`, async () => {
    const server = await startServedPage(name, { routes: [{ prefix: '/__fake/', handle: () => ({ bytes: Buffer.from('x'), mimeType: 'text/plain' }) }] });
    try {
      for (const [p, r] of server.resources) {
        if (p === '') continue;
        const res = await fetch(server.url + p.slice(1));
        assert.equal(res.status, 200, p);
        assert.equal(res.headers.get('content-type'), r.mimeType, p);
        assert.deepEqual(Buffer.from(await res.arrayBuffer()), r.bytes, p);
      }
      for (const p of ['ui/App.js', 'INDEX.HTML', 'ui/', 'engine/demo-engine.js', 'ui/style.css', ...absent]) {
        assert.equal((await fetch(server.url + p)).status, 404, p);
      }
      assert.equal(await (await fetch(server.url + '__fake/1')).text(), 'x');
    } finally {
      await server.close();
    }
  });
}

test('sorlin: the stored page carries the preview tags exactly once and an ASCII style sheet', () => {
  const stored = fs.readFileSync(path.resolve(__dirname, '../../web/sorlin/index.html'), 'utf8');
  const tags = [...stored.matchAll(/<script\b[^>]*><\/script>/g)].map((m) => m[0]);
  assert.deepEqual(tags, [
    '<script src="../Brevant%20TANDREL/engine/analysis.js"></script>',
    '<script src="engine/sor-metrics.js"></script>',
    '<script src="ui/artwork.js"></script>',
    '<script src="engine/web-engine.js"></script>',
    '<script src="ui/report.js"></script>',
    '<script src="ui/shadow-shades.js"></script>',
    '<script src="ui/decorations.js"></script>',
    '<script src="ui/app.js"></script>'
  ]);
  const style = stored.slice(stored.indexOf('<style>'), stored.indexOf('</style>'));
  assert.ok(style.length > 1000);
  assert.ok(!/[^\x00-\x7f]/.test(style), 'style sheet is pure ASCII');
});
