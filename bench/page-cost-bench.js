'use strict';
/*
 * What an open page costs the machine, with the real page helper on a virtual display of its own
 * (software rendering, no GPU): build the default preset first.
 *
 * 1. CPU: each plug-in page (Calden, Tandrel, and the test-only probe as the smallest page) in the
 *    VST3 test host, its editor open: the share of one core taken by WebKit's web process, the
 *    page helper and the host, per second, over SECONDS idle (8 s after opening) and SECONDS while
 *    the host plays a -20 dBFS sine. The probe's page (a few lines of text, a counter ticking at
 *    30 Hz) is the reference for what the page host itself costs. Sorlin: the application
 *    showing the report of a generated track, idle.
 * 2. Memory: the helper alone, driven over its socket as the plug-ins drive it, showing a page
 *    that takes meter-sized events (4 kB of JSON each): its resident memory after the first
 *    1 000 events and after N.
 *
 * Usage: node bench/page-cost-bench.js [seconds, default 10] [events N, default 30000]
 *        BENCH_PAGES=Calden,Probe,Sorlin,memory picks what runs (default: all of them)
 *        BENCH_FRAMES=1 also prints, for each page (Sorlin's too), its animation frames per second and its
 *        canvas drawings per second (canvas clears, by canvas id), counted inside the page. A page
 *        that cannot keep up shows it here and not in its CPU share: its share stays near one core
 *        while it drops frames, so a cheaper drawing can leave the share as it was.
 * Each page's web process plus helper is also printed as a multiple of the probe's, measured in the
 * same run, so figures from a busy machine can still be compared.
 * Not a test: nothing here passes or fails. Figures depend on what else the machine runs; the
 * load average is printed with them.
 */

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');
const BUILD = path.join(ROOT, 'build/default');
const SECONDS = Number(process.argv[2]) || 10;
const EVENTS = Number(process.argv[3]) || 30000;
const TICK = 100; // clock ticks per second of /proc/<pid>/stat on Linux

const bundles = {
  Probe: path.join(BUILD, 'tests/plugin/brevant_probe_artefacts/RelWithDebInfo/VST3/Brevant Probe.vst3'),
  Calden: path.join(BUILD, 'native/calden/brevant_calden_artefacts/RelWithDebInfo/VST3/Brevant Calden.vst3'),
  Tandrel: path.join(BUILD, 'native/tandrel/brevant_tandrel_artefacts/RelWithDebInfo/VST3/Brevant Tandrel.vst3')
};
const PICKED = (process.env.BENCH_PAGES || 'Probe,Calden,Tandrel,Sorlin,memory').split(',');
const probe = {}; // the probe's web process plus helper, idle and playing, once measured
const HELPER = path.join(BUILD, 'native/webhost/helper/brevant-webview-helper');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---------------------------------------------------------------- processes

function statOf(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(fields[1]), cpu: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return null;
  }
}

function nameOf(pid) {
  try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return '?'; }
}

function residentMb(pid) {
  try {
    const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
    return Number(line.split(/\s+/)[1]) / 1024;
  } catch {
    return 0;
  }
}

/** pid and every process below it. */
function treeOf(pid) {
  const parents = new Map();
  for (const p of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    const s = statOf(Number(p));
    if (s) parents.set(Number(p), s.ppid);
  }
  const out = [pid];
  for (let i = 0; i < out.length; i++)
    for (const [child, parent] of parents) if (parent === out[i]) out.push(child);
  return out;
}

/** Share of one core per process kind over ms: { web, helper, host }. */
async function cpuShares(rootPid, ms) {
  const pids = treeOf(rootPid);
  const before = new Map(pids.map((p) => [p, (statOf(p) || { cpu: 0 }).cpu]));
  const started = Date.now();
  await sleep(ms);
  const seconds = (Date.now() - started) / 1000;
  const shares = { web: 0, helper: 0, host: 0 };
  for (const p of pids) {
    const after = statOf(p);
    if (!after) continue;
    const share = (after.cpu - before.get(p)) / TICK / seconds * 100;
    const name = nameOf(p);
    if (name.startsWith('WebKitWebProces')) shares.web += share;
    else if (name.startsWith('brevant-webview')) shares.helper += share;
    else if (p === rootPid) shares.host += share;
  }
  return shares;
}

function line(label, s, reference) {
  const pct = (v) => `${v.toFixed(0).padStart(4)} %`;
  const ratio = reference ? `   ${((s.web + s.helper) / reference).toFixed(1).padStart(5)} x probe` : '';
  return `${label.padEnd(22)} web process ${pct(s.web)}   helper ${pct(s.helper)}   host ${pct(s.host)}${ratio}   (load ${os.loadavg()[0].toFixed(1)})`;
}

// ---------------------------------------------------------------- the test host

class Host {
  constructor(env = process.env) {
    this.child = spawn(path.join(BUILD, 'tests/vst3host/brevant-vst3-host'), [], { stdio: ['pipe', 'pipe', 'ignore'], env });
    this.buffer = '';
    this.waiting = [];
    this.child.stdout.on('data', (d) => {
      this.buffer += d;
      let at;
      while ((at = this.buffer.indexOf('\n')) >= 0) {
        const answer = JSON.parse(this.buffer.slice(0, at));
        this.buffer = this.buffer.slice(at + 1);
        this.waiting.shift()(answer);
      }
    });
  }

  send(command) {
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.child.stdin.write(command + '\n');
    });
  }

  async quit() {
    await this.send('quit');
    await new Promise((r) => this.child.once('exit', r));
  }
}

// ---------------------------------------------------------------- frames counted in the page

// Added to every page through the page host's test-script hook; once a second it reports its counts
// as a call to a native function named "frames {...}", which the page host's trace records. The
// plug-in answers the unknown call with an error the script ignores.
const FRAME_COUNTER = `(function () {
  var counts = { raf: 0, canvases: {} };
  var raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = function (cb) { return raf(function (t) { counts.raf++; cb(t); }); };
  var clear = CanvasRenderingContext2D.prototype.clearRect;
  CanvasRenderingContext2D.prototype.clearRect = function () {
    var id = this.canvas.id || '(unnamed)';
    counts.canvases[id] = (counts.canvases[id] || 0) + 1;
    return clear.apply(this, arguments);
  };
  setInterval(function () {
    var backend = window.__JUCE__ && window.__JUCE__.backend;
    if (backend) backend.emitEvent('__juce__invoke', { name: 'frames ' + JSON.stringify(counts), params: [], resultId: -1 });
    counts = { raf: 0, canvases: {} };
  }, 1000);
})();`;

/** Environment for a host whose pages count their frames into a trace; null when not asked for. */
function frameCounting() {
  if (!process.env.BENCH_FRAMES) return null;
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'page-cost-frames-'));
  const script = path.join(scratch, 'count.js');
  fs.writeFileSync(script, FRAME_COUNTER);
  const trace = path.join(scratch, 'trace.jsonl');
  return { scratch, trace, env: { ...process.env, BREVANT_WEBVIEW_TEST_SCRIPT: script, BREVANT_WEBVIEW_TRACE: trace } };
}

/** The page's mean counts per second over the trace's reports between fromMs and toMs (monotonic). */
function framesBetween(trace, fromMs, toMs) {
  const reports = fs.readFileSync(trace, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
    .filter((e) => e.what === 'call' && e.name.startsWith('frames ') && e.t > fromMs && e.t <= toMs)
    .map((e) => JSON.parse(e.name.slice('frames '.length)));
  if (reports.length === 0) return 'no frame counts';
  const mean = (get) => (reports.reduce((sum, r) => sum + (get(r) || 0), 0) / reports.length).toFixed(1);
  const ids = [...new Set(reports.flatMap((r) => Object.keys(r.canvases)))];
  return `${mean((r) => r.raf)} animation frames/s; canvas drawings/s: `
    + (ids.map((id) => `${id} ${mean((r) => r.canvases[id])}`).join(', ') || 'none');
}

const monotonicMs = () => Number(process.hrtime.bigint()) / 1e6;

async function pluginPage(name, bundle) {
  const counting = frameCounting();
  const host = new Host(counting ? counting.env : process.env);
  const loaded = await host.send(`load "${bundle}"`);
  if (!loaded.ok) throw new Error(`${name} did not load: ${loaded.error}`);
  await host.send(`open ${loaded.id}`);
  await sleep(8000);
  for (const state of ['idle', 'playing']) {
    if (state === 'playing') {
      await host.send(`play ${loaded.id} signal=sine:997:-20`);
      await sleep(2000);
    }
    const from = monotonicMs();
    const shares = await cpuShares(host.child.pid, SECONDS * 1000);
    if (name === 'Probe') probe[state] = shares.web + shares.helper;
    console.log(line(`${name} ${state}`, shares, probe[state]));
    if (counting) console.log(`${''.padEnd(22)} ${framesBetween(counting.trace, from, monotonicMs())}`);
  }
  await host.quit();
  if (counting) fs.rmSync(counting.scratch, { recursive: true, force: true });
}

// ---------------------------------------------------------------- the helper alone

function frame(object, body = Buffer.alloc(0)) {
  const json = Buffer.from(JSON.stringify(object));
  const head = Buffer.alloc(8);
  head.writeUInt32BE(4 + json.length + body.length, 0);
  head.writeUInt32BE(json.length, 4);
  return Buffer.concat([head, json, body]);
}

/** Starts the helper on a socket of ours serving one page; resolves with { child, socket, on }. */
function startHelper(pageHtml) {
  const child = spawn(HELPER, ['--fd', '3', '--parent', String(process.pid)], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const socket = child.stdio[3];
  const listeners = [];
  let pending = Buffer.alloc(0);
  socket.on('data', (d) => {
    pending = Buffer.concat([pending, d]);
    while (pending.length >= 8) {
      const total = pending.readUInt32BE(0);
      if (pending.length < 4 + total) break;
      const message = JSON.parse(pending.subarray(8, 8 + pending.readUInt32BE(4)).toString());
      pending = pending.subarray(4 + total);
      if (message.type === 'ready') socket.write(frame({ type: 'navigate', url: 'juce://juce.backend/index.html' }));
      else if (message.type === 'resource') socket.write(frame({ type: 'resource', id: message.id, status: 200, mimeType: 'text/html' }, Buffer.from(pageHtml)));
      for (const l of listeners) l(message);
    }
  });
  socket.write(frame({ type: 'init', root: 'juce://juce.backend/', dataFolder: '', background: 0xffdcd7cf, nativeFunctions: [], userScripts: [], inlineScripts: true }));
  const on = (fn) => listeners.push(fn);
  const pageMessage = (id) => new Promise((resolve) => on((m) => {
    if (m.type === 'message' && JSON.parse(m.json).eventId === id) resolve(JSON.parse(m.json).payload);
  }));
  return { child, socket, pageMessage };
}

const COUNTING_PAGE = '<!doctype html><html><body style="background:#dcd7cf;font:16px sans-serif"><p>Events: <output id="n">0</output></p>'
  + '<script>var n = 0, b = window.__JUCE__.backend;'
  + 'b.addEventListener("frame", function (f) { if (f && f.spec) n++; });'
  + 'b.addEventListener("count", function () { document.getElementById("n").textContent = n; b.emitEvent("counted", n); });'
  + 'b.emitEvent("loaded", 1);</script></body></html>';

async function helperMemory() {
  const helper = startHelper(COUNTING_PAGE);
  await helper.pageMessage('loaded');
  const spec = Array.from({ length: 320 }, (_, i) => -60 + 0.125 * (i % 400));
  const figures = [];
  for (let sent = 0; sent < EVENTS;) {
    const json = JSON.stringify({ spec, number: sent });
    for (let i = 0; i < 1000; i++) helper.socket.write(frame({ type: 'emit', name: 'frame', json }));
    sent += 1000;
    const counted = helper.pageMessage('counted');
    helper.socket.write(frame({ type: 'emit', name: 'count', json: 'null' }));
    await counted;
    if (sent === 1000 || sent === EVENTS) figures.push([sent, residentMb(helper.child.pid)]);
  }
  helper.child.kill('SIGTERM');
  return figures;
}

// ---------------------------------------------------------------- Sorlin

async function sorlinReport() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'page-cost-bench-'));
  const track = path.join(scratch, 'demo.wav');
  spawnSync('ffmpeg', ['-v', 'quiet', '-f', 'lavfi', '-i', 'sine=frequency=997:duration=12', '-af', 'volume=-20dB', track]);
  const counting = frameCounting();
  const env = { ...(counting ? counting.env : process.env), XDG_DATA_HOME: path.join(scratch, 'data'), XDG_CONFIG_HOME: path.join(scratch, 'config') };
  const app = spawn(path.join(BUILD, 'native/app/brevant-sorlin'), [track], { stdio: 'ignore', env });
  await sleep(15000);
  const from = monotonicMs();
  const shares = await cpuShares(app.pid, SECONDS * 1000);
  const frames = counting ? framesBetween(counting.trace, from, monotonicMs()) : null;
  app.kill('SIGTERM');
  await new Promise((r) => app.once('exit', r));
  fs.rmSync(scratch, { recursive: true, force: true });
  if (counting) fs.rmSync(counting.scratch, { recursive: true, force: true });
  return { shares, frames };
}

// ---------------------------------------------------------------- main

async function main() {
  if (!process.env.DISPLAY) {
    const r = spawnSync('bash', [path.join(ROOT, 'scripts/with-virtual-display.sh'), process.execPath, __filename, ...process.argv.slice(2)], { stdio: 'inherit' });
    process.exit(r.status === null ? 1 : r.status);
  }

  console.log(`Open pages on a virtual display (software rendering), share of one core per second over ${SECONDS} s`);
  for (const [name, bundle] of Object.entries(bundles))
    if (PICKED.includes(name)) await pluginPage(name, bundle);
  if (PICKED.includes('Sorlin')) {
    const sorlin = await sorlinReport();
    console.log(line('Sorlin report, idle', sorlin.shares, probe.idle));
    if (sorlin.frames) console.log(`${''.padEnd(22)} ${sorlin.frames}`);
  }
  if (!PICKED.includes('memory')) return;

  const memory = await helperMemory();
  console.log(`Page helper's resident memory: ${memory.map(([n, mb]) => `${mb.toFixed(1)} MB after ${n} events`).join(', ')}`
    + ` (${((memory[1][1] - memory[0][1]) * 1024 / (EVENTS - 1000)).toFixed(2)} kB per event after the first 1000)`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
