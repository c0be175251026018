'use strict';
// Each main state fits the fixed window; a screenshot of each is kept under
// build/page-shots/ for a person to look at.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { withPage, ensureDir, STATUS } = require('./harness');

const SHOTS = path.resolve(__dirname, '..', '..', 'build', 'page-shots');

const STATES = [
  ['resting', { status: ['hold'] }, async () => {}],
  ['running', { status: [STATUS.running] }, async () => {}],
  ['not-set-up', { status: [STATUS.missing] }, async () => {}],
  ['armed-restart', { status: [STATUS.ready] }, async (p) => p.click('#restart-btn')],
  [
    'error',
    { status: [{ fail: 'wsl.exe could not be started: program not found' }] },
    async (p) => {
      await p.script('open_desktop', { fail: 'Could not start the Velmora desktop: program not found' });
      await p.click('#open-btn');
    },
  ],
];

test('every main state fits the window without clipping', async () => {
  ensureDir(SHOTS);
  for (const [name, script, act] of STATES) {
    await withPage({ script }, async (p) => {
      await act(p);
      await p.page.mouse.move(0, 0);
      const fit = await p.page.evaluate(() => {
        const root = document.documentElement;
        const outside = Array.from(document.body.querySelectorAll('*'))
          .filter((e) => e.offsetParent !== null && !e.closest('.glow'))
          .map((e) => [e, e.getBoundingClientRect()])
          .filter(([, r]) => r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight)
          .map(([e]) => e.outerHTML.slice(0, 60));
        return { outside, scrollW: root.scrollWidth, scrollH: root.scrollHeight };
      });
      assert.deepEqual(fit, { outside: [], scrollW: 580, scrollH: 560 }, name);
      await p.page.screenshot({ path: path.join(SHOTS, name + '.png') });
    });
  }
});
