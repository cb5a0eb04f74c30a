// Two meshes, before and after SimplifyMesh, drawn with three.js either side
// by side (one camera, two viewports) or overlaid (the input as a faint ghost
// over the result). Triangles are coloured by material, locked vertices are
// red points and material-border edges are lines: on the input coloured by
// what became of them, on the result yellow.
import * as THREE from 'three';
import { OrbitControls } from './three/OrbitControls.js';

// The colours worldnative-tool render gives materials, in order of first use.
export const PALETTE = [[86, 156, 84], [214, 190, 120], [140, 140, 150], [70, 120, 200], [196, 110, 60],
  [150, 90, 170], [60, 170, 170], [200, 80, 120], [120, 100, 70], [170, 200, 60]];
// Border fates as the module numbers them: lost, kept, merged along the border.
export const FATE_COLOURS = [0xff00ff, 0xff7b00, 0x00a8e8];
const AFTER_BORDER = 0xff7b00;
const LOCKED = 0xe0201c;

function colour(rgb) {
  return new THREE.Color(rgb[0] / 255, rgb[1] / 255, rgb[2] / 255);
}

// Materials in order of first use across both meshes, so that a material keeps
// its colour on both sides.
class MaterialColours {
  constructor() { this.order = new Map(); }
  index(id) {
    if (!this.order.has(id)) this.order.set(id, this.order.size);
    return this.order.get(id);
  }
}

// One mesh as three.js objects: the triangles grouped by material, an edge
// overlay, locked points and border lines.
function buildMesh(mesh, materials, borderColours) {
  const group = new THREE.Group();
  const positions = new THREE.BufferAttribute(mesh.positions, 3);
  const t = mesh.triangles.length / 4;
  // Triangles sorted by material (counting sort), one draw group each.
  const slots = new Map();
  for (let k = 0; k < t; k++) {
    const id = mesh.triangles[4 * k + 3];
    slots.set(id, (slots.get(id) || 0) + 1);
  }
  const ids = [...slots.keys()].sort((a, b) => materials.index(a) - materials.index(b));
  const start = new Map();
  let offset = 0;
  for (const id of ids) { start.set(id, offset); offset += slots.get(id); }
  const index = new Uint32Array(3 * t);
  const fill = new Map(start);
  for (let k = 0; k < t; k++) {
    const at = fill.get(mesh.triangles[4 * k + 3]);
    fill.set(mesh.triangles[4 * k + 3], at + 1);
    index.set([mesh.triangles[4 * k], mesh.triangles[4 * k + 1], mesh.triangles[4 * k + 2]], 3 * at);
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', positions);
  geometry.setIndex(new THREE.BufferAttribute(index, 1));
  const surfaces = ids.map((id, i) => {
    geometry.addGroup(3 * start.get(id), 3 * slots.get(id), i);
    return new THREE.MeshLambertMaterial({
      color: colour(PALETTE[materials.index(id) % PALETTE.length]), flatShading: true, side: THREE.DoubleSide,
      polygonOffset: true, polygonOffsetFactor: 1, polygonOffsetUnits: 1,
    });
  });
  geometry.computeBoundingSphere();
  group.add(new THREE.Mesh(geometry, surfaces));

  const wire = new THREE.Mesh(geometry, new THREE.MeshBasicMaterial({
    color: 0x202020, wireframe: true, transparent: true, opacity: 0.35,
  }));
  wire.name = 'edges';
  group.add(wire);

  const lockedPositions = [];
  for (let v = 0; v < mesh.locked.length; v++) {
    if (mesh.locked[v]) lockedPositions.push(mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]);
  }
  const points = new THREE.BufferGeometry();
  points.setAttribute('position', new THREE.Float32BufferAttribute(lockedPositions, 3));
  const locked = new THREE.Points(points, new THREE.PointsMaterial({ color: LOCKED, size: 4, sizeAttenuation: false }));
  locked.name = 'locked';
  group.add(locked);

  const b = mesh.borders.length / 2;
  const linePositions = new Float32Array(6 * b), lineColours = new Float32Array(6 * b);
  for (let e = 0; e < b; e++) {
    const c = new THREE.Color(borderColours(e));
    for (let end = 0; end < 2; end++) {
      const v = mesh.borders[2 * e + end];
      linePositions.set(mesh.positions.subarray(3 * v, 3 * v + 3), 6 * e + 3 * end);
      lineColours.set([c.r, c.g, c.b], 6 * e + 3 * end);
    }
  }
  const lines = new THREE.BufferGeometry();
  lines.setAttribute('position', new THREE.BufferAttribute(linePositions, 3));
  lines.setAttribute('color', new THREE.BufferAttribute(lineColours, 3));
  const borders = new THREE.LineSegments(lines, new THREE.LineBasicMaterial({ vertexColors: true, depthTest: false }));
  borders.renderOrder = 2;
  borders.name = 'borders';
  group.add(borders);
  return group;
}

export class MeshView {
  constructor(canvas) {
    this.canvas = canvas;
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(window.devicePixelRatio || 1);
    this.renderer.setScissorTest(true);
    this.camera = new THREE.PerspectiveCamera(45, 1, 0.01, 1e6);
    this.controls = new OrbitControls(this.camera, canvas);
    this.controls.addEventListener('change', () => this.render());
    this.scenes = [this.makeScene(), this.makeScene()];
    this.overlay = false;
    this.show = { edges: true, locked: true, borders: true };
    this.before = null;
    this.after = null;
    new ResizeObserver(() => this.render()).observe(canvas);
  }

  makeScene() {
    const scene = new THREE.Scene();
    scene.background = new THREE.Color(0xf4f4f0);
    scene.add(new THREE.HemisphereLight(0xffffff, 0x707070, 2.2));
    const sun = new THREE.DirectionalLight(0xffffff, 1.6);
    sun.position.set(0.4, 1, 0.7);
    scene.add(sun);
    return scene;
  }

  // A newly opened mesh: the camera looks at all of it.
  setBefore(mesh) {
    this.materials = new MaterialColours();
    this.beforeMesh = mesh;
    this.fates = null;
    this.rebuildBefore();
    this.setAfter(null);
    const sphere = this.before.children[0].geometry.boundingSphere;
    if (sphere && sphere.radius > 0) {
      const d = sphere.radius / Math.sin((this.camera.fov * Math.PI) / 360) * 1.05;
      this.controls.target.copy(sphere.center);
      this.camera.position.copy(sphere.center).add(new THREE.Vector3(0.55, 0.6, 0.85).normalize().multiplyScalar(d));
      this.camera.near = d / 1000;
      this.camera.far = d * 10;
      this.camera.updateProjectionMatrix();
      this.controls.update();
    }
    this.render();
  }

  rebuildBefore() {
    if (this.before) this.dispose(this.before);
    const fates = this.fates;
    this.before = buildMesh(this.beforeMesh, this.materials,
      (e) => (fates ? FATE_COLOURS[fates[e]] : AFTER_BORDER));
    // The input under an overlaid result: its triangles, faint, in one colour.
    this.ghost = new THREE.Group();
    this.ghost.add(new THREE.Mesh(this.before.children[0].geometry, new THREE.MeshBasicMaterial({
      color: 0x3060c0, transparent: true, opacity: 0.18, depthWrite: false, side: THREE.DoubleSide,
    })));
    this.place();
  }

  setAfter(mesh, fates) {
    if (this.after) this.dispose(this.after);
    this.after = mesh ? buildMesh(mesh, this.materials, () => AFTER_BORDER) : null;
    if (mesh) {
      this.fates = fates;
      this.rebuildBefore();
    }
    this.place();
    this.render();
  }

  // Side by side: before in the left scene, after in the right. Overlaid: the
  // result over the input's ghost in one scene.
  place() {
    for (const scene of this.scenes) {
      for (const child of [...scene.children]) if (child.isGroup) scene.remove(child);
    }
    if (this.overlay) {
      if (this.after) this.scenes[0].add(this.ghost, this.after);
      else if (this.before) this.scenes[0].add(this.before);
    } else {
      if (this.before) this.scenes[0].add(this.before);
      if (this.after) this.scenes[1].add(this.after);
    }
    for (const group of [this.before, this.after]) {
      if (!group) continue;
      group.getObjectByName('edges').visible = this.show.edges;
      group.getObjectByName('locked').visible = this.show.locked;
      group.getObjectByName('borders').visible = this.show.borders;
    }
  }

  setOverlay(on) { this.overlay = on; this.place(); this.render(); }
  setShown(what, on) { this.show[what] = on; this.place(); this.render(); }

  dispose(group) {
    if (group === this.before && this.ghost) this.ghost.children[0].material.dispose();
    group.traverse((o) => {
      if (o.geometry) o.geometry.dispose();
      for (const m of [].concat(o.material || [])) m.dispose();
    });
  }

  render() {
    const w = this.canvas.clientWidth, h = this.canvas.clientHeight;
    if (!w || !h) return;
    this.renderer.setSize(w, h, false);
    const panels = this.overlay ? 1 : 2;
    const pw = Math.floor(w / panels);
    this.camera.aspect = pw / h;
    this.camera.updateProjectionMatrix();
    for (let p = 0; p < panels; p++) {
      this.renderer.setViewport(p * pw, 0, pw, h);
      this.renderer.setScissor(p * pw, 0, pw, h);
      this.renderer.render(this.scenes[p], this.camera);
    }
  }
}
