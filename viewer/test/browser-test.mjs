// The viewer page in headless Chromium, against the native library: a dump
// the game would write is opened, simplified at its own and at other
// settings, and the counts the page shows are compared with
// worldnative-tool replay and with the native reference (libworldnative.so);
// the OBJ the page saves is compared byte for byte with WriteMeshObj's; bad
// files get worldnative-tool's own line; the water total after the page's
// steps is compared with the .so's levels. Screenshots, timings and the page's
// weight are left in --out.
//
//   node browser-test.mjs --page DIR --reference BIN --library SO --tool BIN --out DIR [--chromium BIN]
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';

import { startServer } from '../serve.mjs';
import { launch } from './chromium.mjs';

const { values: opt } = parseArgs({
  options: Object.fromEntries(['page', 'reference', 'library', 'tool', 'out', 'chromium'].map((k) => [k, { type: 'string' }])),
});
for (const k of ['page', 'reference', 'library', 'tool', 'out']) {
  if (!opt[k]) { console.error(`browser-test: --${k} is required`); process.exit(2); }
  opt[k] = resolve(opt[k]);
}

const out = opt.out, files = join(out, 'files');
rmSync(out, { recursive: true, force: true });
mkdirSync(files, { recursive: true });
let passed = 0, failed = 0;
function check(ok, what, detail = '') {
  if (ok) passed++; else failed++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${!ok && detail ? `\n     ${detail}` : ''}`);
}
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// Native programs, each bounded in time.
function reference(...args) {
  return JSON.parse(execFileSync(opt.reference, [opt.library, ...args], { cwd: files, timeout: 60000 }).toString());
}
function tool(...args) {
  const r = spawnSync(opt.tool, args, { cwd: files, timeout: 60000, env: { ...process.env, WORLDNATIVE_LIBRARY: opt.library } });
  return { status: r.status, stdout: r.stdout.toString(), stderr: r.stderr.toString() };
}
// "triangles 3200 -> 1605 (49.8% removed)" and the same for vertices.
function replayCounts(stdout) {
  const t = /triangles (\d+) -> (\d+)/.exec(stdout), v = /vertices +(\d+) -> (\d+)/.exec(stdout);
  return t && v ? { trianglesBefore: +t[1], triangles: +t[2], verticesBefore: +v[1], vertices: +v[2] } : null;
}

const { server, sent, url } = await startServer(opt.page, 0);
const browser = await launch(opt.chromium);
const page = await browser.context.newPage();
const consoleLines = [], pageErrors = [];
page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
page.on('pageerror', (e) => pageErrors.push(String(e)));
page.setDefaultTimeout(60000);

const text = (id) => page.locator(`#${id}`).textContent();
const value = async (id) => Number(await page.locator(`#${id}`).getAttribute('data-value'));
async function pageCounts() {
  return {
    trianglesBefore: await value('before-triangles'), triangles: await value('after-triangles'),
    verticesBefore: await value('before-vertices'), vertices: await value('after-vertices'),
  };
}
async function pageStats() {
  return {
    lockedMoved: await value('locked-moved'), bordersBefore: await value('before-borders'),
    bordersAfter: await value('after-borders'), bordersKept: await value('borders-kept'),
    bordersMerged: await value('borders-merged'), bordersLost: await value('borders-lost'),
  };
}
// Waits until the page shows the result of SimplifyMesh at these settings.
async function simplified(maxError, weight, exhaustive) {
  const params = `${Math.fround(maxError)}|${Math.fround(weight)}|${exhaustive ? 1 : 0}`;
  await page.waitForSelector(`#stats[data-state="done"][data-params="${params}"]`);
}
async function shot(name, selector) {
  const path = join(out, name);
  await (selector ? page.locator(selector).screenshot({ path }) : page.screenshot({ path, fullPage: true }));
  console.log(`     screenshot ${path}`);
}

try {
  // Loading: the page opens the sample chunk and simplifies it by itself.
  const start = Date.now();
  await page.goto(url);
  await page.waitForSelector('body[data-ready="1"]');
  await page.waitForSelector('#stats[data-state="done"]');
  const loadedMs = Date.now() - start;
  const timings = await page.evaluate(() => ({ ...window.viewerTimings,
    domContentLoaded: Math.round(performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd),
    load: Math.round(performance.getEntriesByType('navigation')[0].loadEventEnd) }));
  const renderer = await page.evaluate(() => {
    const gl = document.createElement('canvas').getContext('webgl2');
    const info = gl && gl.getExtension('WEBGL_debug_renderer_info');
    return gl ? gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) : 'no WebGL 2';
  });
  check(/SwiftShader/i.test(renderer), `WebGL 2 renders through SwiftShader: ${renderer}`);
  check((await text('source')).startsWith('sample chunk'), 'the sample chunk opens on load');
  await shot('sample-chunk.png', '#mesh-section');

  // A dump as the game writes it: SimplifyMesh of the sample chunk with its debug flag, through the .so.
  reference('dump', join(files, 'chunk.bin'));
  const dump = readFileSync(join(files, 'chunk.bin'));
  await page.setInputFiles('#file', join(files, 'chunk.bin'));
  await page.waitForFunction(() => document.getElementById('source').textContent === 'chunk.bin');
  await simplified(0.25, 0.05, false);
  check((await page.inputValue('#max-error')) === '0.25' && (await page.inputValue('#weight')) === '0.05',
    'the dump\'s recorded maxError and regularizerWeight are taken');

  // Settings: the recorded ones (as replay runs by default), then others typed in.
  const cases = [
    { name: 'recorded settings', maxError: 0.25, weight: 0.05, exhaustive: false, args: [] },
    { name: 'maxError 0.5', maxError: 0.5, weight: 0.05, exhaustive: false, args: ['--max-error', '0.5'] },
    { name: 'maxError 2, exhaustiveOnly, no regularizer', maxError: 2, weight: 0, exhaustive: true,
      args: ['--max-error', '2', '--regularizer', '0', '--exhaustive-only'] },
    { name: 'maxError 0.001', maxError: 0.001, weight: 0, exhaustive: true,
      args: ['--max-error', '0.001', '--regularizer', '0', '--exhaustive-only'] },
  ];
  for (const c of cases) {
    if (c.args.length) {
      await page.fill('#max-error', String(c.maxError));
      await page.press('#max-error', 'Enter');
      await page.fill('#weight', String(c.weight));
      await page.press('#weight', 'Enter');
      await page.setChecked('#exhaustive', c.exhaustive);
    }
    await simplified(c.maxError, c.weight, c.exhaustive);
    const shown = await pageCounts();
    const replayed = tool('replay', 'chunk.bin', ...c.args, '--out', `replay-${cases.indexOf(c)}`);
    check(replayed.status === 0 && same(shown, replayCounts(replayed.stdout)),
      `${c.name}: counts ${shown.trianglesBefore} -> ${shown.triangles} triangles, ${shown.verticesBefore} -> ` +
      `${shown.vertices} vertices, as worldnative-tool replay prints`, `${JSON.stringify(shown)} vs ${replayed.stdout}`);
    const native = reference('simplify', 'chunk.bin', String(c.maxError), String(c.weight), c.exhaustive ? '1' : '0',
      '0', join(files, `reference-${cases.indexOf(c)}.obj`));
    const stats = await pageStats();
    const expected = { ...native };
    delete expected.vertices;
    delete expected.triangles;
    check(same(stats, expected) && shown.triangles === native.triangles && shown.vertices === native.vertices,
      `${c.name}: locked vertices moved ${stats.lockedMoved}, border edges ${stats.bordersBefore} -> ` +
      `${stats.bordersAfter} (kept ${stats.bordersKept}, merged ${stats.bordersMerged}, lost ${stats.bordersLost}) ` +
      'as the .so gives', `${JSON.stringify(stats)} vs ${JSON.stringify(native)}`);

    // The saved OBJ is WriteMeshObj's, byte for byte.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    const saved = join(files, `page-${cases.indexOf(c)}.obj`);
    await download.saveAs(saved);
    const bytes = readFileSync(saved);
    check(bytes.equals(readFileSync(join(files, `reference-${cases.indexOf(c)}.obj`))) &&
      download.suggestedFilename() === `mesh-${native.vertices}-${native.triangles}.obj`,
      `${c.name}: the saved ${download.suggestedFilename()} (${bytes.length} bytes) is WriteMeshObj's, byte for byte`);
    if (c.name === 'maxError 0.5') await shot('dump-simplified.png', '#mesh-section');
  }
  // An OBJ file, read by the rules of worldnative-tool simplify: WriteMeshObj's
  // output of the last case (six-decimal coordinates), its open edges locked.
  await page.setChecked('#lock-rim', true);
  await page.setInputFiles('#file', join(files, 'reference-3.obj'));
  await page.waitForFunction(() => document.getElementById('source').textContent === 'reference-3.obj');
  await page.fill('#max-error', '0.5');
  await page.press('#max-error', 'Enter');
  await simplified(0.5, 0, true);
  {
    const shown = await pageCounts();
    const r = tool('simplify', 'reference-3.obj', 'simplified.obj', '--max-error', '0.5', '--lock-rim', '--exhaustive-only');
    check(r.status === 0 && same(shown, replayCounts(r.stdout)),
      `reference-3.obj, open edges locked: counts ${shown.trianglesBefore} -> ${shown.triangles} triangles, ` +
      'as worldnative-tool simplify --lock-rim prints', `${JSON.stringify(shown)} vs ${r.stdout}`);
    const native = reference('simplify', 'reference-3.obj', '0.5', '0', '1', '1', join(files, 'reference-obj.obj'));
    const locked = await value('before-locked');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    await download.saveAs(join(files, 'page-obj.obj'));
    check(locked > 0 && same(await pageStats(), { lockedMoved: native.lockedMoved, bordersBefore: native.bordersBefore,
      bordersAfter: native.bordersAfter, bordersKept: native.bordersKept, bordersMerged: native.bordersMerged,
      bordersLost: native.bordersLost }) &&
      readFileSync(join(files, 'page-obj.obj')).equals(readFileSync(join(files, 'reference-obj.obj'))),
      `reference-3.obj: ${locked} locked open-edge vertices, the stats and the saved OBJ as the .so gives`);
  }
  await page.setChecked('#lock-rim', false);
  await page.setInputFiles('#file', join(files, 'chunk.bin'));
  await page.waitForFunction(() => document.getElementById('source').textContent === 'chunk.bin');
  await simplified(0.25, 0.05, true);

  await page.selectOption('#layout', 'overlay');
  await shot('dump-overlaid.png', '#mesh-section');
  await page.selectOption('#layout', 'side');

  // Bad files: the line worldnative-tool prints, after its "worldnative-tool COMMAND: ".
  const shownBefore = await pageCounts();
  const patched = Buffer.from(dump);
  const v = dump.readInt32LE(8);
  patched.writeInt32LE(v + 7, 16 + 13 * v + 4);  // the first triangle's i1
  const bad = [
    ['cut.bin', dump.subarray(0, 30), 'replay'],
    ['cut-triangles.bin', dump.subarray(0, dump.length - 5), 'replay'],
    ['trailing.bin', Buffer.concat([dump, Buffer.from([1, 2, 3])]), 'replay'],
    ['negative.bin', Buffer.concat([dump.subarray(0, 8), Buffer.from([0xfd, 0xff, 0xff, 0xff])]), 'replay'],
    ['index.bin', patched, 'replay'],
    ['empty.bin', Buffer.alloc(0), 'replay'],
    ['bad-number.obj', Buffer.from('v 0 0 0\nv 1 0 0\nv 1 x 0\nf 1 2 3\n'), 'simplify'],
    ['bad-index.obj', Buffer.from('v 0 0 0\nv 1 0 0\nv 1 1 0\nusemtl a\nf 1 2 4\n'), 'simplify'],
  ];
  for (const [name, bytes, command] of bad) {
    writeFileSync(join(files, name), bytes);
    const r = tool(command, name, ...(command === 'simplify' ? ['out.obj', '--max-error', '1'] : ['--out', 'bad-out']));
    const prefix = `worldnative-tool ${command}: `;
    const line = r.stderr.trim();
    // Every other file is dropped on the panel instead of picked.
    const dropped = bad.findIndex((b) => b[0] === name) % 2 === 1;
    if (dropped) {
      const dataTransfer = await page.evaluateHandle(({ n, data }) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(data)], n));
        return transfer;
      }, { n: name, data: [...bytes] });
      await page.dispatchEvent('#mesh-section', 'drop', { dataTransfer });
    } else {
      await page.setInputFiles('#file', join(files, name));
    }
    await page.waitForFunction((n) => document.getElementById('message').dataset.file === n &&
      document.getElementById('message').textContent !== '', name);
    const message = await text('message');
    check(r.status === 1 && line.startsWith(prefix) && message === line.slice(prefix.length),
      `${name} (${dropped ? 'dropped' : 'picked'}): "${message}"`, `the tool printed "${line}"`);
    if (name === 'index.bin') await shot('bad-file.png', '#mesh-section');
    await page.evaluate(() => { delete document.getElementById('message').dataset.file; });
  }
  check(same(await pageCounts(), shownBefore) && (await text('source')) === 'chunk.bin',
    'after the bad files the page still shows chunk.bin and its result');

  // Water: single steps, then playing, each against the .so's levels after as many steps.
  async function fluidMatches(what) {
    const d = await page.locator('#fluid-total').evaluate((e) => ({ ...e.dataset, text: e.textContent }));
    const native = reference('fluid', d.setup, d.steps, d.rate);
    check(Number(d.total) === native.total && d.hash === native.hash && d.text === native.total.toFixed(3),
      `${what}: ${d.steps} steps at rate ${d.rate}, total fluid ${d.text}, levels as the .so's`,
      `${JSON.stringify(d)} vs ${JSON.stringify(native)}`);
    return Number(d.steps);
  }
  await page.click('#fluid-reset');
  for (let i = 0; i < 5; i++) await page.click('#fluid-step');
  await fluidMatches('dam break, single steps');
  await page.click('#fluid-play');
  await page.waitForFunction(() => Number(document.getElementById('fluid-steps').textContent) >= 60);
  await page.click('#fluid-play');
  await page.waitForTimeout(100);
  const steps = await fluidMatches('dam break, played');
  check(steps >= 60, 'play steps the water until paused');
  await shot('water.png', '#water-section');
  await page.selectOption('#fluid-setup', '1');
  await page.fill('#fluid-rate', '0.25');
  for (let i = 0; i < 12; i++) await page.click('#fluid-step');
  await fluidMatches('poured column, rate 0.25');

  await shot('page.png');
  check(pageErrors.length === 0, 'no error in the page', pageErrors.join('\n'));

  // What the page weighs and how long it took to load.
  const weight = {}, served = {};
  for (const [path, { bytes, requests }] of sent) {
    const part = path.endsWith('.wasm') ? 'wasm' : path.startsWith('/three/') ? 'three.js'
      : path.startsWith('/worldnative-viewer') ? 'module JS' : 'page (HTML, CSS, JS)';
    weight[part] = (weight[part] || 0) + bytes;
    served[path] = { bytes, requests };
  }
  const report = { loadedMs, timings, renderer, weight, files: served, console: consoleLines };
  writeFileSync(join(out, 'report.json'), `${JSON.stringify(report, null, 2)}\n`);
  console.log(`     loaded and simplified the sample in ${loadedMs} ms; timings ${JSON.stringify(timings)}`);
  console.log(`     weight ${JSON.stringify(weight)}`);
} catch (error) {
  check(false, 'the test ran to its end', error.stack || String(error));
  try { await shot('failure.png'); } catch { /* the page is gone */ }
} finally {
  await browser.close();
  server.close();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
