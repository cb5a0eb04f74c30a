// The water box, stepped live through the library's StepFluid: a surface over
// the columns (the height of each is the water it holds, coloured by depth) in
// three.js, and a vertical slice of the levels cell by cell.
import * as THREE from 'three';
import { OrbitControls } from './three/OrbitControls.js';

// The module's Int3 arguments: the WebAssembly C ABI passes a struct by value
// as the address of a copy.
function int3(m, x, y, z) {
  const p = m._malloc(12);
  m.HEAP32.set([x, y, z], p / 4);
  return p;
}

export class Fluid {
  constructor(m, setup) {
    this.m = m;
    this.reset(setup);
  }

  reset(setup) {
    const m = this.m;
    m._ViewerFluidReset(setup);
    this.setup = setup;
    this.extent = [0, 1, 2].map((a) => m._ViewerFluidExtent(a));
    if (!this.extentPtr) this.extentPtr = int3(m, ...this.extent);
    this.steps = 0;
  }

  // StepFluid as a WebGL player calls it: dims, extent, rate; the poured column
  // is refilled at its spout first.
  step(rate) {
    const m = this.m;
    m._ViewerFluidPour();
    m._StepFluid(m._ViewerFluidFlags(), m._ViewerFluidLevels(), this.extentPtr, this.extentPtr, rate);
    this.steps++;
  }

  // A view of the levels, made again after every call (the heap may have moved).
  levels() {
    const [x, y, z] = this.extent;
    return new Float32Array(this.m.HEAPF32.buffer, this.m._ViewerFluidLevels(), x * y * z);
  }

  total() { return this.m._ViewerFluidTotal(); }
  hash() { return this.m.UTF8ToString(this.m._ViewerFluidHash()); }
}

const DEEP = new THREE.Color(0x0b3d91), SHALLOW = new THREE.Color(0x7fd4ff), DRY = new THREE.Color(0xc9c2b0);

export class FluidView {
  constructor(canvas, slice, fluid) {
    this.canvas = canvas;
    this.sliceCanvas = slice;
    this.fluid = fluid;
    const [ex, ey, ez] = fluid.extent;
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(window.devicePixelRatio || 1);
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(0xf4f4f0);
    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x606060, 2.0));
    const sun = new THREE.DirectionalLight(0xffffff, 1.5);
    sun.position.set(0.3, 1, 0.5);
    this.scene.add(sun);
    this.camera = new THREE.PerspectiveCamera(40, 1, 0.5, 1000);
    this.camera.position.set(ex * 1.55, ey * 2.6, ez * 1.95);
    this.controls = new OrbitControls(this.camera, canvas);
    this.controls.target.set(ex / 2, ey / 4, ez / 2);
    this.controls.update();
    this.controls.addEventListener('change', () => this.render());

    const box = new THREE.LineSegments(new THREE.EdgesGeometry(new THREE.BoxGeometry(ex, ey, ez)),
      new THREE.LineBasicMaterial({ color: 0x555555 }));
    box.position.set(ex / 2, ey / 2, ez / 2);
    this.scene.add(box);
    const floor = new THREE.Mesh(new THREE.PlaneGeometry(ex, ez), new THREE.MeshLambertMaterial({ color: DRY }));
    floor.rotation.x = -Math.PI / 2;
    floor.position.set(ex / 2, -0.01, ez / 2);
    this.scene.add(floor);

    // One vertex per column centre; heights and colours change every frame.
    this.surface = new THREE.BufferGeometry();
    const vertices = new Float32Array(ex * ez * 3);
    for (let x = 0; x < ex; x++) {
      for (let z = 0; z < ez; z++) vertices.set([x + 0.5, 0, z + 0.5], 3 * (x * ez + z));
    }
    const index = [];
    for (let x = 0; x + 1 < ex; x++) {
      for (let z = 0; z + 1 < ez; z++) {
        const a = x * ez + z, b = a + 1, c = a + ez, d = c + 1;
        index.push(a, b, c, b, d, c);
      }
    }
    this.surface.setAttribute('position', new THREE.BufferAttribute(vertices, 3));
    this.surface.setAttribute('color', new THREE.BufferAttribute(new Float32Array(ex * ez * 3), 3));
    this.surface.setIndex(index);
    this.scene.add(new THREE.Mesh(this.surface, new THREE.MeshLambertMaterial({
      vertexColors: true, side: THREE.DoubleSide, transparent: true, opacity: 0.92,
    })));
    this.sliceZ = Math.floor(ez / 2) - 1;  // through the dam and the spout
    new ResizeObserver(() => this.render()).observe(canvas);
    this.update();
  }

  // Column heights and the slice from the current levels.
  update() {
    const [ex, ey, ez] = this.fluid.extent;
    const levels = this.fluid.levels();
    const position = this.surface.getAttribute('position'), colours = this.surface.getAttribute('color');
    const c = new THREE.Color();
    for (let x = 0; x < ex; x++) {
      for (let z = 0; z < ez; z++) {
        let water = 0;
        for (let y = 0; y < ey; y++) water += levels[z + (y + x * ey) * ez];
        const i = x * ez + z;
        position.array[3 * i + 1] = water;
        if (water < 1e-3) c.copy(DRY);
        else c.copy(SHALLOW).lerp(DEEP, Math.min(1, water / (ey / 2)));
        colours.array.set([c.r, c.g, c.b], 3 * i);
      }
    }
    position.needsUpdate = true;
    colours.needsUpdate = true;
    this.surface.computeVertexNormals();
    this.drawSlice(levels);
    this.render();
  }

  // The x-y cut at sliceZ, +y up, one square per cell: white dry, blue full.
  drawSlice(levels) {
    const [ex, ey, ez] = this.fluid.extent;
    const ctx = this.sliceCanvas.getContext('2d');
    const image = ctx.createImageData(ex, ey);
    for (let x = 0; x < ex; x++) {
      for (let y = 0; y < ey; y++) {
        const l = Math.max(0, Math.min(1, levels[this.sliceZ + (y + x * ey) * ez]));
        const p = 4 * ((ey - 1 - y) * ex + x);
        image.data.set([255 - 230 * l, 255 - 170 * l, 255 - 40 * l, 255], p);
      }
    }
    const scratch = new OffscreenCanvas(ex, ey);
    scratch.getContext('2d').putImageData(image, 0, 0);
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(scratch, 0, 0, this.sliceCanvas.width, this.sliceCanvas.height);
  }

  render() {
    const w = this.canvas.clientWidth, h = this.canvas.clientHeight;
    if (!w || !h) return;
    this.renderer.setSize(w, h, false);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
    this.renderer.render(this.scene, this.camera);
  }
}
