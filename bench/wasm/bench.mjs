// The wasm benchmark under node: SimplifyMesh of the wasm build beside
// meshoptimizer's own WebAssembly build (the npm package, installed into the
// build tree by `make bench`, never by the library), asked for the same
// triangle count; then the voxel exports beside a copy of the same bytes in
// wasm. Each figure is the median of RUNS runs, ours and the peer's taken in
// turn so that a busy moment of the machine lands on both; ranges beside.
//   node bench.mjs <wasm_bench.js> <folder holding node_modules/meshoptimizer> [runs] [only]
// `only` keeps the rows whose names contain it.
import { createRequire } from 'node:module';
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [moduleFile, peerFolder, runsText, only = ''] = process.argv.slice(2);
const runs = Math.max(5, Number(runsText ?? 7));
const require = createRequire(import.meta.url);
const bench = require(moduleFile);
const { MeshoptSimplifier } = await import(
  pathToFileURL(join(peerFolder, 'node_modules', 'meshoptimizer', 'index.js')).href);
await MeshoptSimplifier.ready;
const peerVersion = require(join(peerFolder, 'node_modules', 'meshoptimizer', 'package.json')).version;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const range = (xs) => `${Math.min(...xs).toFixed(2)}–${Math.max(...xs).toFixed(2)}`;
const text = (pointer) => bench.UTF8ToString(pointer);

console.log(`wasm benchmark under node ${process.version}, medians of ${runs} runs (ranges in brackets); ` +
            `meshoptimizer ${peerVersion}, MeshoptSimplifier.simplify asked for our triangle count`);
const archive = join(moduleFile, '..', 'libworldnative.a');
console.log(`${archive}: ${existsSync(archive) ? statSync(archive).size + ' bytes' : 'not found'}\n`);
console.log('| mesh | triangles in -> out (peer) | SimplifyMesh ms | meshopt ms | ratio |');
console.log('|---|---|---|---|---|');
for (let row = 0; row < bench._BenchMeshCount(); ++row) {
  if (!text(bench._BenchMeshName(row)).includes(only)) continue;
  bench._BenchMeshPrepare(row);
  const maxError = bench._BenchMeshMaxError(row);
  const triangles = bench._BenchMeshTriangles(), vertices = bench._BenchMeshVertices();
  // The peer's inputs, copied out of our heap once: it takes JavaScript arrays.
  const positions = new Float32Array(bench.HEAPF32.buffer, bench._BenchMeshPositions(), vertices * 3).slice();
  const indices = new Uint32Array(bench.HEAPU32.buffer, bench._BenchMeshIndices(), triangles * 3).slice();
  bench._BenchSimplify(maxError);  // warm-up, and the target count
  const target = bench._BenchResultTriangles();
  let peerTriangles = 0;
  const peer = () => {
    const start = performance.now();
    const [result] = MeshoptSimplifier.simplify(indices, positions, 3, target * 3, 1e30);
    const ms = performance.now() - start;
    peerTriangles = result.length / 3;
    return ms;
  };
  peer();
  const ours = [], theirs = [];
  for (let i = 0; i < runs; ++i) {
    ours.push(bench._BenchSimplify(maxError));
    theirs.push(peer());
  }
  console.log(`| ${text(bench._BenchMeshName(row))} | ${triangles} -> ${target} (${peerTriangles}) | ` +
              `${median(ours).toFixed(2)} [${range(ours)}] | ${median(theirs).toFixed(2)} [${range(theirs)}] | ` +
              `${(median(ours) / median(theirs)).toFixed(2)}x |`);
}

console.log('\n| work | ours ms | baseline | baseline ms | ratio |');
console.log('|---|---|---|---|---|');
for (let row = 0; row < (only === '' || only.startsWith('Step') || only.startsWith('Find') ||
                          only.startsWith('Raster') ? bench._BenchVoxelCount() : 0); ++row) {
  if (!text(bench._BenchVoxelName(row)).includes(only)) continue;
  const work = [], copy = [];
  for (let i = 0; i < runs; ++i) {
    work.push(bench._BenchVoxelSample(row, 0) - bench._BenchVoxelSample(row, 2));
    copy.push(bench._BenchVoxelSample(row, 1));
  }
  console.log(`| ${text(bench._BenchVoxelName(row))} | ${median(work).toFixed(3)} [${range(work)}] | ` +
              `${text(bench._BenchVoxelBaseline(row))} | ${median(copy).toFixed(3)} [${range(copy)}] | ` +
              `${(median(work) / median(copy)).toFixed(2)}x |`);
}
