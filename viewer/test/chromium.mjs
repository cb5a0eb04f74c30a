// Debian's Chromium, headless, driven by playwright-core (which never fetches a
// browser of its own), for the browser test and the demo's screenshot.
import { chromium } from 'playwright-core';
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';

// The chromium on PATH, unless one is named.
export function findChromium(named) {
  if (named) return named;
  for (const folder of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      try {
        accessSync(join(folder, name), constants.X_OK);
        return join(folder, name);
      } catch { /* not here */ }
    }
  }
  throw new Error('chromium not found on PATH: install it (scripts/install-deps.sh test)');
}

// WebGL draws through SwiftShader, Chromium's software rasterizer, over ANGLE:
// there is no GPU here. The rest keeps Chromium from reaching out to the
// network, which this machine does not have.
export const CHROMIUM_ARGS = [
  '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
  '--disable-quic',
];

// A browser with a fresh profile that close() removes again.
export async function launch(executable, { width = 1400, height = 1000 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'worldnative-viewer-profile-'));
  // Chromium's sandbox cannot start as root; users are not root.
  const args = [...CHROMIUM_ARGS, ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])];
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(executable), headless: true, args, viewport: { width, height },
    acceptDownloads: true, timeout: 60000,
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
