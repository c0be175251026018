'use strict';
// The self-check probe: the report it writes, its contrast numbers, and how it
// behaves when the status, the measuring or the write fails.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { withPage, until, STATUS } = require('./harness');

const HOLD_FIRST_STATUS = { status: ['hold', STATUS.ready] };

async function runProbe(page) {
  const before = await page.evaluate(() => document.documentElement.outerHTML);
  const result = await page.evaluate(async () => {
    const promise = window.__runDogfood();
    return { isPromise: promise instanceof Promise, value: await promise };
  });
  assert.deepEqual(result, { isPromise: true, value: undefined });
  assert.equal(await page.evaluate(() => document.documentElement.outerHTML), before, 'the probe changes nothing on the page');
}

async function onlyReport(p) {
  const reports = await p.reports();
  assert.equal(reports.length, 1);
  assert.equal(reports[0].name, 'probe');
  return reports[0];
}

// Geometry depends on the installed fonts, so it is read from the page itself.
function measured(page, selectors) {
  return page.evaluate((sels) => {
    const root = document.documentElement;
    const box = (sel) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      return { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.width), h: Math.round(r.height) };
    };
    return {
      viewport: {
        w: window.innerWidth,
        h: window.innerHeight,
        dpr: window.devicePixelRatio,
        scrollW: root.scrollWidth,
        clientW: root.clientWidth,
        scrollH: root.scrollHeight,
        clientH: root.clientHeight,
      },
      boxes: sels.map(box),
    };
  }, selectors);
}

const entry = (sel, text, ratio, fontSize) => ({ sel, text, ratio, fontSize, pass: ratio >= 4.5 });

const RESTING_CONTRAST = [
  entry('.brand-name', 'Velmora', 16.84, '16px'),
  entry('.brand-sub', 'SWITCH', 7.26, '13px'),
  entry('h1', 'Your Linux desktop,\none click away.', 16.84, '26px'),
  entry('.lede', 'Velmora runs inside Windows here — no re', 7.26, '13.5px'),
  // The open card's gradient is not seen: its texts count against the page background.
  entry('.card-title', 'Open Velmora', 16.84, '15px'),
  entry('.card-title', 'Restart into Velmora', 15.5, '15px'),
  entry('.card-desc', 'A full Velmora desktop in a window besid', 7.26, '12.5px'),
  entry('.card-desc', 'Hands the whole laptop to Velmora. Windo', 6.68, '12.5px'),
  entry('.hint', 'First launch takes about a minute.', 4.6, '11.5px'),
  // #90a0b4 on 2% white over the page background, (14.9, 18.82, 23.72).
  entry('#status-text', 'Checking…', 7, '12px'),
];

test('the resting page gives the exact report', async () => {
  await withPage({ script: HOLD_FIRST_STATUS }, async (p) => {
    await runProbe(p.page);
    const { text } = await onlyReport(p);
    const { viewport, boxes } = await measured(p.page, ['#open-btn', '#restart-btn']);
    assert.deepEqual(viewport, { ...viewport, w: 580, h: 560, dpr: 1 });
    const expected = {
      language: 'en',
      viewport,
      elements: [
        { tag: 'BUTTON', text: 'Open Velmora A full Velmora desktop in a window beside your ', disabled: false, ...boxes[0] },
        { tag: 'BUTTON', text: 'Restart into Velmora Hands the whole laptop to Velmora. Wind', disabled: false, ...boxes[1] },
      ],
      layout: [],
      contrast: RESTING_CONTRAST,
      backend: { installed: true, running: false },
      errors: [],
    };
    assert.equal(text, JSON.stringify(expected, null, 2));
    // The format spelled out: two-space levels, one member per line, empty arrays as [].
    assert.ok(text.startsWith('{\n  "language": "en",\n  "viewport": {\n    "w": 580,\n    "h": 560,\n    "dpr": 1,\n'), text);
    assert.ok(text.includes('\n  "layout": [],\n'));
    assert.ok(text.includes('"text": "Checking…",'), 'non-ASCII written as it is');
    assert.ok(text.includes('"ratio": 7,\n'), 'integers without a decimal point');
    assert.ok(text.endsWith('\n  "errors": []\n}'));
  });
});

test('with the close link shown: three elements, eleven contrast entries and a too-small target', async () => {
  await withPage({ script: { status: [STATUS.running] } }, async (p) => {
    await runProbe(p.page);
    const { report } = await onlyReport(p);
    const { boxes } = await measured(p.page, ['#open-btn', '#restart-btn', '#close-link']);
    assert.deepEqual(
      report.elements.map(({ tag, text, disabled, ...box }) => [tag, text, disabled, box]),
      [
        ['BUTTON', 'Open Velmora again Your desktop is already running — clickin', false, boxes[0]],
        ['BUTTON', 'Restart into Velmora Hands the whole laptop to Velmora. Wind', false, boxes[1]],
        ['BUTTON', 'Close Velmora desktop', false, boxes[2]],
      ],
    );
    assert.ok(boxes[2].h < 32, `close link height ${boxes[2].h}`);
    assert.deepEqual(report.layout, [{ issue: 'target-too-small', text: 'Close Velmora desktop', h: boxes[2].h }]);
    assert.deepEqual(
      report.contrast.slice(8),
      [
        entry('.hint', 'Clipboard and audio work inside the wind', 4.6, '11.5px'),
        entry('#status-text', 'Desktop open', 14.86, '12px'),
        entry('.link', 'Close Velmora desktop', 11.17, '12px'),
      ],
    );
    assert.equal(report.contrast.length, 11);
    assert.deepEqual(report.backend, { installed: true, running: true });
  });
});

test('with a boot choice pending: its two controls in place of the restart card, both large enough', async () => {
  await withPage({ script: { status: [STATUS.ready], boot_choice: [{ ok: { pending: true, entry: 'Velmora Linux' } }] } }, async (p) => {
    await runProbe(p.page);
    const { report } = await onlyReport(p);
    const { boxes } = await measured(p.page, ['#open-btn', '#pending-restart', '#keep-windows']);
    assert.deepEqual(
      report.elements.map(({ tag, text, disabled, ...box }) => [tag, text, disabled, box]),
      [
        ['BUTTON', 'Open Velmora A full Velmora desktop in a window beside your ', false, boxes[0]],
        ['BUTTON', 'Restart now', false, boxes[1]],
        ['BUTTON', 'Keep starting Windows', false, boxes[2]],
      ],
    );
    assert.deepEqual(report.layout, []);
    assert.deepEqual(
      report.contrast.filter((c) => c.sel.startsWith('.card')).map((c) => [c.sel, c.text, c.pass]),
      [
        ['.card-title', 'Open Velmora', true],
        ['.card-title', 'Velmora starts at the next restart', true],
        ['.card-desc', 'A full Velmora desktop in a window besid', true],
        ['.card-desc', 'The PC starts “Velmora Linux” once, then', true],
      ],
    );
  });
});

test('elements are reported as they are: disabled, outside the window, text cut before spaces fold', async () => {
  await withPage({ script: { status: [STATUS.missing] } }, async (p) => {
    // Push the restart card partly out of the window and make the document wider than it.
    await p.page.evaluate(() => {
      const title = document.querySelector('#restart-btn .card-title');
      title.style.whiteSpace = 'pre';
      title.textContent = 'Restart     into Velmora';
      document.getElementById('restart-btn').style.marginLeft = '-30px';
      document.body.style.overflow = 'visible';
      document.querySelector('.foot-row').style.width = '900px';
    });
    await runProbe(p.page);
    const { report } = await onlyReport(p);
    const { viewport, boxes } = await measured(p.page, ['#restart-btn']);
    assert.ok(viewport.scrollW > viewport.clientW);
    assert.deepEqual(report.viewport, viewport);
    assert.deepEqual(
      report.elements.map((e) => e.disabled),
      [true, false],
    );
    assert.deepEqual(report.layout, [
      {
        issue: 'outside-window',
        // The first 60 characters hold five blanks in a row, so the text ends up shorter.
        text: 'Restart into Velmora Hands the whole laptop to Velmora. ',
        rect: [boxes[0].x, boxes[0].y, boxes[0].w, boxes[0].h],
      },
      { issue: 'horizontal-overflow', scrollW: viewport.scrollW },
    ]);
    // "missing" pill label on the pill background.
    assert.deepEqual(report.contrast.find((c) => c.sel === '#status-text'), entry('#status-text', 'Velmora not set up', 12.41, '12px'));
  });
});

test('contrast reading: unreadable text colours, layer order, the root left out', async () => {
  const cases = [
    {
      name: 'a text colour not in rgb form gives no entry',
      setup: () => {
        document.querySelector('.brand-name').style.color = 'color(display-p3 1 1 1)';
      },
      check: (contrast) => {
        assert.equal(contrast.length, 9);
        assert.ok(!contrast.some((c) => c.sel === '.brand-name'));
      },
    },
    {
      // Layers are laid from the outermost solid one inwards: card, then 50% white, then 50% black.
      name: 'translucent layers stack inwards',
      setup: () => {
        document.querySelector('#restart-btn .card-body').style.backgroundColor = 'rgba(255, 255, 255, 0.5)';
        document.querySelector('#restart-btn .card-title').style.backgroundColor = 'rgba(0, 0, 0, 0.5)';
      },
      check: (contrast) => {
        assert.deepEqual(contrast[5], entry('.card-title', 'Restart into Velmora', 8.27, '15px'));
      },
    },
    {
      name: 'without any layer below the root the page background counts',
      setup: () => {
        document.body.style.background = 'transparent';
        document.documentElement.style.background = 'rgb(255, 0, 0)';
      },
      check: (contrast) => {
        assert.deepEqual(contrast[8], entry('.hint', 'First launch takes about a minute.', 4.6, '11.5px'));
      },
    },
    {
      // The outermost layer is the base as it is: 50% white counts as white.
      name: 'a translucent outermost layer is taken without its alpha',
      setup: () => {
        document.body.style.background = 'rgba(255, 255, 255, 0.5)';
        document.documentElement.style.background = 'rgb(255, 0, 0)';
      },
      check: (contrast) => {
        assert.deepEqual(contrast[8], entry('.hint', 'First launch takes about a minute.', 4.21, '11.5px'));
      },
    },
  ];
  for (const { name, setup, check } of cases) {
    await withPage({ script: HOLD_FIRST_STATUS }, async (p) => {
      await p.page.evaluate(setup);
      await runProbe(p.page);
      const { report } = await onlyReport(p);
      check(report.contrast);
    });
  }
});

test('a failed status request puts the error object in backend and the probe goes on', async () => {
  await withPage({ script: { status: ['hold', { fail: 'wsl.exe could not be started' }] } }, async (p) => {
    await runProbe(p.page);
    const { report } = await onlyReport(p);
    assert.deepEqual(report.backend, { error: 'wsl.exe could not be started' });
    assert.deepEqual(report.contrast, RESTING_CONTRAST);
    assert.deepEqual(report.errors, []);
    assert.deepEqual(Object.keys(report), ['language', 'viewport', 'elements', 'layout', 'contrast', 'backend', 'errors']);
  });
});

test('a failure while measuring keeps what was filled, adds harness_error last and still sends', async () => {
  await withPage({ script: HOLD_FIRST_STATUS, allowErrors: true }, async (p) => {
    await p.page.evaluate(() => {
      const target = new EventTarget();
      target.addEventListener('x', () => {
        throw new Error('earlier');
      });
      target.dispatchEvent(new Event('x'));
      window.getComputedStyle = () => {
        throw new Error('measure failed');
      };
    });
    await runProbe(p.page);
    const { report } = await onlyReport(p);
    assert.deepEqual(Object.keys(report), ['language', 'viewport', 'elements', 'layout', 'contrast', 'backend', 'errors', 'harness_error']);
    assert.equal(report.elements.length, 2);
    assert.deepEqual(report.layout, []);
    assert.deepEqual([report.contrast, report.backend, report.errors], [[], null, []]);
    assert.equal(report.harness_error, 'Error: measure failed');
    assert.deepEqual(await p.commands(), ['status', 'boot_choice', 'dogfood_write'], 'measuring stopped before the status request');
  });
});

test('errors lists uncaught errors and unhandled rejections raised after the script loaded', async () => {
  const throwFromListener = (message) => {
    const target = new EventTarget();
    target.addEventListener('x', () => {
      throw new Error(message);
    });
    target.dispatchEvent(new Event('x'));
  };
  await withPage(
    {
      script: HOLD_FIRST_STATUS,
      allowErrors: true,
      // Before the page script: not recorded.
      initScripts: [`(${throwFromListener})('too early')`],
    },
    async (p) => {
      await p.page.evaluate(throwFromListener, 'kaput');
      await p.page.evaluate(() => {
        Promise.reject('nope');
      });
      await until(p.page, () => window.__qa_errors.length >= 2);
      await runProbe(p.page);
      const { report } = await onlyReport(p);
      assert.equal(report.errors.length, 2, JSON.stringify(report.errors));
      assert.match(report.errors[0], /^uncaught: (Uncaught )?Error: kaput$/);
      assert.equal(report.errors[1], 'rejection: nope');
      assert.ok(p.pageErrors.some((e) => e.includes('too early')), 'the early error was raised');
    },
  );
});

test('a refused write leaves no trace on the page', async () => {
  await withPage({ script: { ...HOLD_FIRST_STATUS, dogfood_write: [{ fail: 'dogfood mode is not active' }] } }, async (p) => {
    await runProbe(p.page);
    // Let any rejection event that the refusal might raise be dispatched.
    for (let i = 0; i < 3; i++) {
      await p.page.evaluate(() => new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = resolve;
        channel.port2.postMessage(0);
      }));
    }
    assert.equal((await p.reports()).length, 1, 'the probe did call dogfood_write');
    assert.deepEqual(await p.page.evaluate(() => window.__qa_errors), []);
    assert.equal((await p.view()).message, null);
  });
});
