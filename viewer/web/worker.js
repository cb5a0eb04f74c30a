// The mesh side of the page, off the main thread: reading files, SimplifyMesh
// and WriteMeshObj run here in the library's module, so the page stays
// responsive on a million triangles. Each request is answered once, with the
// arrays it produced transferred, never shared.
import WorldnativeViewer from './worldnative-viewer.js';

const ready = WorldnativeViewer();

// Copies of the module's arrays: its heap may grow (and move) on the next call.
function meshOf(m, after) {
  const v = m._ViewerVertexCount(after), t = m._ViewerTriangleCount(after), b = m._ViewerBorderCount(after);
  const copy = (heap, ptr, n) => heap.slice(ptr / heap.BYTES_PER_ELEMENT, ptr / heap.BYTES_PER_ELEMENT + n);
  return {
    positions: copy(m.HEAPF32, m._ViewerVertices(after), 3 * v),
    locked: copy(m.HEAPU8, m._ViewerLocked(after), v),
    triangles: copy(m.HEAP32, m._ViewerTriangles(after), 4 * t),
    borders: copy(m.HEAP32, m._ViewerBorders(after), 2 * b),
  };
}

function transferables(mesh) {
  return [mesh.positions.buffer, mesh.locked.buffer, mesh.triangles.buffer, mesh.borders.buffer];
}

const handlers = {
  open(m, { kind, name, bytes, lockRim }) {
    const data = new Uint8Array(bytes || new ArrayBuffer(0));
    const text = new TextEncoder().encode(name + '\0');
    const namePtr = m._malloc(text.length);
    const dataPtr = m._malloc(Math.max(data.length, 1));
    m.HEAPU8.set(text, namePtr);
    m.HEAPU8.set(data, dataPtr);
    const ok = m._ViewerOpen(namePtr, dataPtr, data.length, kind);
    m._free(namePtr);
    m._free(dataPtr);
    if (!ok) return { reply: { ok: false, message: m.UTF8ToString(m._ViewerMessage()) } };
    m._ViewerLockRim(lockRim ? 1 : 0);
    const mesh = meshOf(m, 0);
    const recorded = m._ViewerRecorded()
      ? { maxError: m._ViewerRecordedMaxError(), regularizerWeight: m._ViewerRecordedRegularizer() } : null;
    return { reply: { ok: true, mesh, recorded }, transfer: transferables(mesh) };
  },

  lockRim(m, { lockRim }) {
    m._ViewerLockRim(lockRim ? 1 : 0);
    const mesh = meshOf(m, 0);
    return { reply: { ok: true, mesh }, transfer: transferables(mesh) };
  },

  simplify(m, { maxError, regularizerWeight, exhaustiveOnly }) {
    const ms = m._ViewerSimplify(maxError, regularizerWeight, exhaustiveOnly ? 1 : 0);
    const s = m._ViewerStats() / 4;
    const [lockedMoved, bordersBefore, bordersAfter, bordersKept, bordersMerged, bordersLost] =
      m.HEAP32.slice(s, s + 6);
    const mesh = meshOf(m, 1);
    const fates = m.HEAPU8.slice(m._ViewerBorderFates(), m._ViewerBorderFates() + bordersBefore);
    return {
      reply: {
        ok: true, ms, mesh, fates,
        stats: { lockedMoved, bordersBefore, bordersAfter, bordersKept, bordersMerged, bordersLost },
      },
      transfer: [...transferables(mesh), fates.buffer],
    };
  },

  save(m) {
    const ptr = m._ViewerSaveObj();
    const bytes = m.HEAPU8.slice(ptr, ptr + m._ViewerSavedSize());
    return { reply: { ok: true, bytes }, transfer: [bytes.buffer] };
  },
};

self.onmessage = async (event) => {
  const { id, op } = event.data;
  const m = await ready;
  let answer;
  try {
    answer = handlers[op](m, event.data);
  } catch (error) {
    answer = { reply: { ok: false, message: `${op}: ${error && error.message ? error.message : error}` } };
  }
  self.postMessage({ id, ...answer.reply }, answer.transfer || []);
};
