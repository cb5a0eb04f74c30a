// The demo's picture of the viewer page: the sample chunk simplified and the
// dam break after a hundred steps, in headless Chromium.
//   node viewer/screenshot.mjs PAGE_DIR OUT.png
import { startServer } from './serve.mjs';
import { launch } from './test/chromium.mjs';

const [dir, png] = process.argv.slice(2);
if (!dir || !png) {
  console.error('usage: node viewer/screenshot.mjs PAGE_DIR OUT.png');
  process.exit(2);
}
const { server, url } = await startServer(dir, 0);
const browser = await launch(undefined, { width: 1400, height: 1000 });
try {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(60000);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForSelector('body[data-ready="1"]');
  await page.waitForSelector('#stats[data-state="done"]');
  for (let i = 0; i < 100; i++) await page.click('#fluid-step');
  await page.screenshot({ path: png, fullPage: true });
  if (errors.length) throw new Error(errors.join('\n'));
  const triangles = await page.locator('#after-triangles').textContent();
  const total = await page.locator('#fluid-total').textContent();
  console.log(`viewer: sample chunk simplified to ${triangles} triangles, water total ${total} after 100 steps`);
  console.log(`  picture: ${png}`);
} finally {
  await browser.close();
  server.close();
}
