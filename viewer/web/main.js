// The page: files in, SimplifyMesh in the worker at the chosen settings, the
// two meshes and their counts out; the water box stepped on this thread.
import WorldnativeViewer from './worldnative-viewer.js';
import { MeshView } from './mesh-view.js';
import { Fluid, FluidView } from './fluid-view.js';

const $ = (id) => document.getElementById(id);
const started = performance.now();
// Milliseconds from the start of navigation, for the browser test's report.
const timings = (window.viewerTimings = {});
const mark = (name) => { if (!(name in timings)) timings[name] = Math.round(performance.now()); };

// ---- the worker, one request at a time ----
const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
let nextId = 1;
const pending = new Map();
worker.onmessage = (event) => {
  const resolve = pending.get(event.data.id);
  pending.delete(event.data.id);
  resolve(event.data);
};
function call(op, payload = {}, transfer = []) {
  const id = nextId++;
  return new Promise((resolve) => {
    pending.set(id, resolve);
    worker.postMessage({ id, op, ...payload }, transfer);
  });
}

// ---- settings ----
// maxError on a logarithmic slider from 1e-6 to 10.
const LOG_LOW = -6, LOG_HIGH = 1;
const sliderToError = (s) => 10 ** (LOG_LOW + ((LOG_HIGH - LOG_LOW) * s) / 1000);
const errorToSlider = (e) => Math.round(((Math.log10(e) - LOG_LOW) / (LOG_HIGH - LOG_LOW)) * 1000);
// Shown as the float32 the library gets, in as few digits as tell it apart.
function showFloat(value) {
  const f = Math.fround(value);
  for (let digits = 1; digits <= 9; digits++) {
    const text = Number(f.toPrecision(digits)).toString();
    if (Math.fround(Number(text)) === f) return text;
  }
  return String(f);
}

const settings = { maxError: 0.05, regularizerWeight: 0, exhaustiveOnly: false };

function showSettings() {
  $('max-error').value = showFloat(settings.maxError);
  $('max-error-slider').value = settings.maxError > 0 ? errorToSlider(settings.maxError) : 0;
  $('weight').value = showFloat(settings.regularizerWeight);
  $('weight-slider').value = settings.regularizerWeight;
  $('exhaustive').checked = settings.exhaustiveOnly;
}

function message(text) { $('message').textContent = text; }

// A number typed in: the same words as worldnative-tool's options.
function readNumber(input, option) {
  const text = input.value.trim();
  const value = Number(text);
  if (text === '' || !Number.isFinite(value)) {
    message(`option ${option} needs a finite number, not '${input.value}'`);
    return null;
  }
  return value;
}

// ---- meshes ----
const view = new MeshView($('mesh-canvas'));
let before = null;
let running = false;
let wanted = null;       // settings of the newest request not yet run
let result = null;
const EDGES_UP_TO = 250000;  // triangles

function count(n) { return n.toLocaleString('en-US'); }
function setCell(id, value) {
  const cell = $(id);
  cell.textContent = typeof value === 'number' ? count(value) : value;
  cell.dataset.value = value;
}
function lockedCount(locked) { let n = 0; for (const b of locked) n += b !== 0; return n; }
function percent(b, a) { return b > 0 ? `${((100 * (b - a)) / b).toFixed(1)}% removed` : ''; }

function showBefore(mesh) {
  setCell('before-triangles', mesh.triangles.length / 4);
  setCell('before-vertices', mesh.positions.length / 3);
  setCell('before-locked', lockedCount(mesh.locked));
  setCell('before-borders', mesh.borders.length / 2);
  for (const id of ['after-triangles', 'after-vertices', 'after-locked', 'after-borders', 'locked-moved',
    'borders-kept', 'borders-merged', 'borders-lost', 'time', 'removed-triangles', 'removed-vertices']) {
    setCell(id, '–');
  }
}

function showAfter(r, params) {
  const t0 = before.triangles.length / 4, v0 = before.positions.length / 3;
  const t1 = r.mesh.triangles.length / 4, v1 = r.mesh.positions.length / 3;
  setCell('after-triangles', t1);
  setCell('after-vertices', v1);
  setCell('removed-triangles', percent(t0, t1));
  setCell('removed-vertices', percent(v0, v1));
  setCell('after-locked', lockedCount(r.mesh.locked));
  setCell('after-borders', r.stats.bordersAfter);
  setCell('locked-moved', r.stats.lockedMoved);
  setCell('borders-kept', r.stats.bordersKept);
  setCell('borders-merged', r.stats.bordersMerged);
  setCell('borders-lost', r.stats.bordersLost);
  setCell('time', `${r.ms.toFixed(1)} ms`);
  $('stats').dataset.params = `${Math.fround(params.maxError)}|${Math.fround(params.regularizerWeight)}|` +
    `${params.exhaustiveOnly ? 1 : 0}`;
  $('stats').dataset.state = 'done';
}

// Runs SimplifyMesh at the current settings; requests made while one runs are
// folded into one that runs next, with the newest settings.
async function simplify() {
  if (!before) return;
  wanted = { ...settings };
  if (running) return;
  running = true;
  $('busy').hidden = false;
  $('stats').dataset.state = 'busy';
  while (wanted) {
    const params = wanted;
    wanted = null;
    const r = await call('simplify', params);
    if (!r.ok) { message(r.message); break; }
    if (wanted) continue;  // already stale: run the newer settings first
    result = r;
    view.setAfter(r.mesh, r.fates);
    showAfter(r, params);
    $('save').disabled = false;
    mark('firstSimplified');
  }
  running = false;
  $('busy').hidden = true;
}

async function open(kind, name, bytes) {
  message('');
  $('source').textContent = `reading ${name}…`;
  const r = await call('open', { kind, name, bytes, lockRim: $('lock-rim').checked }, bytes ? [bytes] : []);
  if (!r.ok) {
    // The mesh shown stays; one line says what is wrong with the file.
    message(r.message);
    $('source').textContent = before ? $('source').dataset.name : 'nothing open';
    $('message').dataset.file = name;
    return;
  }
  before = r.mesh;
  result = null;
  $('save').disabled = true;
  $('source').textContent = $('source').dataset.name = name;
  // A dump is replayed as the game called it, as worldnative-tool replay does.
  if (r.recorded) {
    settings.maxError = r.recorded.maxError;
    settings.regularizerWeight = r.recorded.regularizerWeight;
    showSettings();
  }
  // Drawing every triangle's edges costs more than the triangles on a large
  // mesh; they start hidden there.
  if (before.triangles.length / 4 > EDGES_UP_TO && $('show-edges').checked) {
    $('show-edges').checked = false;
    view.setShown('edges', false);
  }
  view.setBefore(before);
  showBefore(before);
  $('stats').dataset.state = 'opened';
  mark('firstMesh');
  simplify();
}

// Dumps and OBJ files as the tool tells them apart: by the .obj extension.
function openFile(file) {
  const kind = /\.obj$/i.test(file.name) ? 1 : 0;
  file.arrayBuffer().then((bytes) => open(kind, file.name, bytes), (e) => message(`cannot read '${file.name}': ${e}`));
}

$('file').addEventListener('change', (e) => {
  if (e.target.files.length) openFile(e.target.files[0]);
  e.target.value = '';
});
$('sample').addEventListener('click', () => open(2, 'sample chunk (32 × 64 × 32 cave chunk, rim locked)', null));
const section = $('mesh-section');
section.addEventListener('dragover', (e) => { e.preventDefault(); section.classList.add('drop'); });
section.addEventListener('dragleave', () => section.classList.remove('drop'));
section.addEventListener('drop', (e) => {
  e.preventDefault();
  section.classList.remove('drop');
  if (e.dataTransfer.files.length) openFile(e.dataTransfer.files[0]);
});

// A setting with a slider and a box to type it in; the box takes any number.
function setting(name, option, fromSlider) {
  const box = $(option === '--max-error' ? 'max-error' : 'weight');
  $(`${box.id}-slider`).addEventListener('input', (e) => {
    settings[name] = fromSlider(Number(e.target.value));
    box.value = showFloat(settings[name]);
    simplify();
  });
  box.addEventListener('change', () => {
    const value = readNumber(box, option);
    if (value === null) return;
    message('');
    settings[name] = value;
    showSettings();
    simplify();
  });
}
setting('maxError', '--max-error', sliderToError);
setting('regularizerWeight', '--regularizer', (s) => s);
$('exhaustive').addEventListener('change', (e) => { settings.exhaustiveOnly = e.target.checked; simplify(); });
$('lock-rim').addEventListener('change', async (e) => {
  if (!before) return;
  const r = await call('lockRim', { lockRim: e.target.checked });
  before = r.mesh;
  view.setBefore(before);
  showBefore(before);
  simplify();
});
$('layout').addEventListener('change', (e) => {
  const overlay = e.target.value === 'overlay';
  view.setOverlay(overlay);
  section.classList.toggle('overlay', overlay);
  $('label-before').textContent = overlay ? 'after, over the input (faint blue)' : 'before';
});
for (const what of ['edges', 'locked', 'borders']) {
  $(`show-${what}`).addEventListener('change', (e) => view.setShown(what, e.target.checked));
}

// The result as the library's WriteMeshObj writes it, under the name it gives.
$('save').addEventListener('click', async () => {
  if (!result) return;
  const r = await call('save');
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([r.bytes], { type: 'model/obj' }));
  link.download = `mesh-${result.mesh.positions.length / 3}-${result.mesh.triangles.length / 4}.obj`;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
});

showSettings();
if (new URLSearchParams(location.search).get('open') !== 'none') $('sample').click();

// ---- water ----
const module = await WorldnativeViewer();
mark('moduleReady');
const fluid = new Fluid(module, 0);
const fluidView = new FluidView($('fluid-canvas'), $('fluid-slice-canvas'), fluid);
let playing = false, lastFrame = 0, owed = 0;

function readRate() {
  const value = Number($('fluid-rate').value);
  return Number.isFinite(value) ? value : 0.5;
}

function showFluid() {
  const total = fluid.total();
  $('fluid-steps').textContent = fluid.steps;
  $('fluid-total').textContent = total.toFixed(3);
  Object.assign($('fluid-total').dataset, { total: String(total), hash: fluid.hash(), steps: fluid.steps,
    rate: String(Math.fround(readRate())), setup: fluid.setup });
  fluidView.update();
}

function frame(now) {
  if (!playing) return;
  owed += ((now - lastFrame) / 1000) * Number($('fluid-speed').value);
  lastFrame = now;
  // At most eight steps a frame, so that a slow machine drops steps rather than frames.
  const steps = Math.min(8, Math.floor(owed));
  owed = Math.min(owed - steps, 1);
  const rate = readRate();
  for (let i = 0; i < steps; i++) fluid.step(rate);
  if (steps) showFluid();
  requestAnimationFrame(frame);
}

function play(on) {
  playing = on;
  $('fluid-play').textContent = on ? 'Pause' : 'Play';
  if (on) { lastFrame = performance.now(); owed = 0; requestAnimationFrame(frame); }
}

$('fluid-play').addEventListener('click', () => play(!playing));
$('fluid-step').addEventListener('click', () => { play(false); fluid.step(readRate()); showFluid(); });
$('fluid-reset').addEventListener('click', () => { fluid.reset(Number($('fluid-setup').value)); showFluid(); });
$('fluid-setup').addEventListener('change', () => { fluid.reset(Number($('fluid-setup').value)); showFluid(); });
$('fluid-speed').addEventListener('input', (e) => { $('fluid-speed-value').textContent = e.target.value; });
$('fluid-slice').addEventListener('input', (e) => { fluidView.sliceZ = Number(e.target.value); showFluid(); });
showFluid();
mark('fluidReady');
if (new URLSearchParams(location.search).has('play')) play(true);
document.body.dataset.ready = '1';
timings.scriptStart = Math.round(started);
