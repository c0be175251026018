'use strict';
// The page for assistive technology and high contrast: the axe-core checker on
// every page state, in normal and in forced colours, and the status marks that
// must stay visible when the system paints over backgrounds.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { withPage, STATUS } = require('./harness');

const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const PENDING = { ok: { pending: true, entry: 'Velmora Linux' } };

// The default rule set (WCAG 2.x A and AA, best practices) and the WCAG 2.2
// target size, which axe leaves off by default. In forced colours Chromium
// reports the author's text fill colour, which is never painted, so axe's
// contrast rule would measure colours the user does not see; there the system
// chooses the pair, and the test below checks that every text takes it.
async function violations(p, forced) {
  const rules = { 'target-size': { enabled: true }, 'color-contrast': { enabled: !forced } };
  // "qps" is one of BCP 47's private-use languages, which axe's list of languages leaves out;
  // only the tests' pseudo-language has it.
  if ((await p.page.evaluate(() => document.documentElement.lang)) === 'qps-ploc') rules['html-lang-valid'] = { enabled: false };
  // Evaluated through the test driver, which the page's script policy does not govern.
  if (!(await p.page.evaluate(() => typeof window.axe === 'object'))) await p.page.evaluate(AXE);
  await p.page.evaluate((r) => {
    window.__axeResult = null;
    window.axe
      .run(document, { rules: r, resultTypes: ['violations'] })
      .then(
        (result) => {
          window.__axeResult = result.violations.map((v) => ({ id: v.id, nodes: v.nodes.map((n) => n.target.join(' ')) }));
        },
        (error) => {
          window.__axeResult = [{ id: 'axe failed', nodes: [String(error)] }];
        },
      );
  }, rules);
  // axe waits on timers, which run only as the paused clock is moved on.
  for (let i = 0; i < 1000; i++) {
    const result = await p.page.evaluate(() => window.__axeResult);
    if (result !== null) return result;
    await p.run(1);
  }
  throw new Error('axe did not finish');
}

const STATES = [
  ['checking', { status: ['hold'] }, async () => {}],
  ['ready', { status: [STATUS.ready] }, async () => {}],
  ['running, with the close link', { status: [STATUS.running] }, async () => {}],
  ['not set up', { status: [STATUS.missing] }, async () => {}],
  ['a message shown', { status: [{ fail: 'wsl.exe could not be started (os error 2)' }] }, async () => {}],
  ['starting', { status: [STATUS.ready], open_desktop: ['hold'] }, (p) => p.click('#open-btn')],
  ['restart armed', { status: [STATUS.ready] }, (p) => p.click('#restart-btn')],
  [
    'restarting, the ok message',
    { status: [STATUS.ready], restart_into_velmora: [{ ok: null }] },
    async (p) => {
      await p.click('#restart-btn');
      await p.run(1000);
      await p.click('#restart-btn');
    },
  ],
  ['not set up, with what WSL said', { status: [{ ok: { installed: false, running: false, detail: 'WSL is not installed on this PC.' } }] }, async () => {}],
  ['a boot choice pending', { status: [STATUS.ready], boot_choice: [PENDING] }, async () => {}],
  ['a boot choice pending, restart armed', { status: [STATUS.ready], boot_choice: [PENDING] }, (p) => p.click('#pending-restart')],
  ['a boot choice pending, in Japanese', { status: [STATUS.running], boot_choice: [PENDING] }, async () => {}, 'ja'],
  ['a boot choice pending, in the pseudo-language', { status: [STATUS.running], boot_choice: [PENDING] }, async () => {}, 'qps-ploc'],
];

test('axe finds no violation in any page state, in normal and in forced colours', async () => {
  for (const [name, script, act, language] of STATES) {
    await withPage({ script, language }, async (p) => {
      await act(p);
      assert.deepEqual(await violations(p, false), [], name);
      await p.page.emulateMedia({ forcedColors: 'active' });
      assert.deepEqual(await violations(p, true), [], name + ', forced colours');
    });
  }
});

// The colour of each listed page point, read back from a screenshot.
async function pixels(page, points) {
  const png = (await page.screenshot()).toString('base64');
  return page.evaluate(
    async ([data, at]) => {
      const image = new Image();
      image.src = 'data:image/png;base64,' + data;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      return at.map(([x, y]) => Array.from(context.getImageData(x, y, 1, 1).data.slice(0, 3)));
    },
    [png, points],
  );
}

// A mark's centre, and a point of what lies around it just outside it.
function markPoints(page) {
  return page.evaluate(() => {
    const centreAndBeside = (sel) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      const y = Math.round(r.top + r.height / 2);
      return [[Math.round(r.left + r.width / 2), y], [Math.round(r.left) - 2, y]];
    };
    return [...centreAndBeside('.pill .dot'), ...centreAndBeside('.mark')];
  });
}

// Texts whose colour is not the system's text colour in forced colours (its
// grey text colour inside a disabled control).
function textsOffSystemColour() {
  const system = (name) => {
    const probe = document.createElement('span');
    probe.style.color = name;
    document.body.append(probe);
    const value = getComputedStyle(probe).color;
    probe.remove();
    return value;
  };
  const text = system('CanvasText');
  const grey = system('GrayText');
  const texts = '.brand-name, .brand-sub, #status-text, h1, .lede, .detail, .card-title, .card-desc, .chev, .action, .link, .hint, .message';
  return Array.from(document.querySelectorAll(texts))
    .filter((element) => getComputedStyle(element).color !== (element.closest(':disabled') ? grey : text))
    .map((element) => element.className || element.id);
}

test('in forced colours the status dot and the brand mark stay visible, the dot in its state colour', async () => {
  const cases = [
    ['checking', ['hold'], 'rgb(144, 160, 180)'],
    ['ready', [STATUS.ready], 'rgb(55, 211, 154)'],
    ['running', [STATUS.running], 'rgb(79, 214, 232)'],
    ['missing', [STATUS.missing], 'rgb(242, 119, 122)'],
    ['ready, a boot choice pending', [STATUS.ready], 'rgb(55, 211, 154)', { boot_choice: [PENDING] }],
  ];
  for (const [name, status, dot, more] of cases) {
    await withPage({ script: { status, ...more } }, async (p) => {
      await p.page.emulateMedia({ forcedColors: 'active' });
      assert.ok(await p.page.evaluate(() => matchMedia('(forced-colors: active)').matches));
      assert.equal(await p.page.evaluate(() => getComputedStyle(document.querySelector('.pill .dot')).backgroundColor), dot, name);
      const [dotCentre, besideDot, markCentre, besideMark] = await pixels(p.page, await markPoints(p.page));
      assert.notDeepEqual(dotCentre, besideDot, name + ': the dot stands out from the pill');
      assert.notDeepEqual(markCentre, besideMark, name + ': the mark stands out from the header');
      assert.deepEqual(await p.page.evaluate(textsOffSystemColour), [], name + ': every text in the system colour');
    });
  }
});
