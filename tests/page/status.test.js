'use strict';
// How the page shows the status: the first request at load, every record shape,
// a failed request, a missing bridge and where the command function comes from.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { withPage, comeBack, RESTING, READY, RUNNING, STATUS } = require('./harness');

const NOT_SET_UP = Object.freeze({
  ...RESTING,
  pill: 'missing',
  pillText: 'Velmora not set up',
  openDisabled: true,
  lede: 'The Velmora environment has not been installed on this PC yet.',
});
const UNREACHABLE = 'Windows could not reach the Velmora environment. ';
const NO_BRIDGE = 'This window has no connection to the Velmora Switch program.';

test('before the first answer the page shows the checking look and has asked for the status and the boot choice once', async () => {
  await withPage({ script: { status: ['hold'] } }, async (p) => {
    assert.deepEqual(await p.view(), RESTING);
    assert.deepEqual(await p.calls(), [
      { command: 'status', via: 'shell' },
      { command: 'boot_choice', via: 'shell' },
    ]);
    // Nothing else is requested while the page rests.
    await p.run(60000);
    assert.deepEqual(await p.commands(), ['status', 'boot_choice']);
    await p.settle('status', STATUS.running);
    assert.deepEqual(await p.view(), RUNNING);
  });
});

test('each status record is shown as its row prescribes', async () => {
  const cases = [
    ['installed, not running', { installed: true, running: false }, READY],
    ['installed and running', { installed: true, running: true }, RUNNING],
    ['not installed', { installed: false, running: false }, NOT_SET_UP],
    ['not installed wins over running', { installed: false, running: true }, NOT_SET_UP],
    ['missing running counts as false', { installed: true }, READY],
    ['missing installed counts as false', { running: true }, NOT_SET_UP],
    ['no record', null, RESTING],
  ];
  for (const [name, record, expected] of cases) {
    await withPage({ script: { status: [{ ok: record }] } }, async (p) => {
      assert.deepEqual(await p.view(), expected, name);
    });
  }
});

// What wsl.exe wrote when it could not list, as the status passes it on.
const WSL_SAYS =
  'Windows Subsystem for Linux has no installed distributions.\n' +
  "Use 'wsl.exe --list --online' to list available distributions\n" +
  "and 'wsl.exe --install <Distro>' to install.";

test('a status with a detail shows it under the not-set-up state, as it came', async () => {
  const missing = (detail) => ({ ok: { installed: false, running: false, detail } });
  const cases = [
    ['what wsl.exe wrote, its lines kept', [missing(WSL_SAYS)], WSL_SAYS, 3],
    // The program's own text: it would be translated, and in English it reads as it is.
    ['no wsl.exe on the PC', [missing('WSL is not installed on this PC.')], 'WSL is not installed on this PC.', 1],
    ['an empty detail is none', [missing('')], null, 0],
    ['a detail that is not a text is none', [missing(['x'])], null, 0],
  ];
  for (const [name, answers, detail, lines] of cases) {
    await withPage({ script: { status: answers } }, async (p) => {
      assert.deepEqual(await p.view(), { ...NOT_SET_UP, detail }, name);
      if (detail === null) return;
      const shown = await p.page.evaluate(() => {
        const pill = document.getElementById('status-pill').getBoundingClientRect();
        const box = document.getElementById('status-detail');
        const range = document.createRange();
        range.selectNodeContents(box);
        const tops = new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top)));
        return { below: box.getBoundingClientRect().top >= pill.bottom, lines: tops.size };
      });
      assert.deepEqual(shown, { below: true, lines }, name);
    });
  }
});

test('the detail goes with the next record that has none', async () => {
  const cases = [
    ['installed after all', STATUS.ready, { ...READY, lede: NOT_SET_UP.lede }],
    ['still not installed, now without a detail', STATUS.missing, NOT_SET_UP],
    ['no record: the detail stays', { ok: null }, { ...NOT_SET_UP, pill: 'checking', pillText: 'Checking…', detail: 'WSL is not installed on this PC.' }],
  ];
  for (const [name, next, shown] of cases) {
    const first = { ok: { installed: false, running: false, detail: 'WSL is not installed on this PC.' } };
    await withPage({ script: { status: [first, next] } }, async (p) => {
      await p.run(2000);
      await comeBack(p.page, 'focus');
      assert.deepEqual(await p.view(), shown, name);
    });
  }
});

// Records that arrive during a wait change only what their row names.
test('a later record changes only its own row; the not-installed lead sentence stays', async () => {
  const cases = [
    {
      name: 'running, then not installed',
      first: STATUS.running,
      ticks: [
        [
          STATUS.missing,
          { ...RUNNING, ...pick(NOT_SET_UP, 'pill', 'pillText', 'openDisabled', 'lede'), hint: 'Starting Velmora…' },
        ],
      ],
    },
    {
      name: 'ready, then not installed, then installed again',
      first: STATUS.ready,
      ticks: [
        [STATUS.missing, { ...NOT_SET_UP, hint: 'Starting Velmora…' }],
        [STATUS.ready, { ...READY, lede: NOT_SET_UP.lede }],
        [STATUS.running, { ...RUNNING, lede: NOT_SET_UP.lede }],
      ],
    },
    {
      name: 'ready, then no record',
      first: STATUS.ready,
      ticks: [[{ ok: null }, { ...RESTING, openDisabled: true, hint: 'Starting Velmora…' }]],
    },
  ];
  for (const { name, first, ticks } of cases) {
    await withPage({ script: { status: [first], open_desktop: [{ ok: { installed: true, running: true } }] } }, async (p) => {
      await p.click('#open-btn');
      for (const [answer, expected] of ticks) {
        await p.script('status', answer);
        await p.run(2000);
        assert.deepEqual(await p.view(), expected, name);
      }
    });
  }
});

function pick(object, ...keys) {
  return Object.fromEntries(keys.map((k) => [k, object[k]]));
}

test('a failed first status marks the pill unreachable and explains, leaving the rest as it was', async () => {
  await withPage({ script: { status: [{ fail: 'wsl.exe could not be started (os error 2)' }] } }, async (p) => {
    assert.deepEqual(await p.view(), {
      ...RESTING,
      pill: 'missing',
      pillText: 'Cannot reach Velmora',
      message: { text: UNREACHABLE + 'wsl.exe could not be started (os error 2)', ok: false },
    });
    const dot = await p.page.evaluate(() => getComputedStyle(document.querySelector('.pill .dot')).backgroundColor);
    assert.equal(dot, 'rgb(242, 119, 122)');
  });
});

test('not installed: the open card is disabled and the restart card still works', async () => {
  await withPage({ script: { status: [STATUS.missing], restart_into_velmora: ['hold'] } }, async (p) => {
    assert.deepEqual(await p.view(), NOT_SET_UP);
    await p.click('#restart-btn');
    await p.click('#restart-btn');
    assert.deepEqual(await p.calls(), [
      { command: 'status', via: 'shell' },
      { command: 'boot_choice', via: 'shell' },
      { command: 'restart_into_velmora', via: 'shell', args: { dryRun: false } },
    ]);
  });
});

test('without any command function the page is unreachable and every click shows the failure', async () => {
  await withPage({ globals: 'none' }, async (p) => {
    const unreachable = {
      ...RESTING,
      pill: 'missing',
      pillText: 'Cannot reach Velmora',
      message: { text: UNREACHABLE + NO_BRIDGE, ok: false },
    };
    assert.deepEqual(await p.view(), unreachable);

    const failed = { ...unreachable, message: { text: NO_BRIDGE, ok: false } };
    await p.click('#open-btn');
    assert.deepEqual(await p.view(), failed, 'open');

    await p.click('#restart-btn');
    await p.click('#restart-btn');
    assert.deepEqual(
      await p.view(),
      {
        ...failed,
        restartTitle: 'Restart now? Windows will close',
        restartDesc: 'Click again within 6 seconds to restart into Velmora.',
      },
      'restart',
    );

    // The close link is only shown for a running desktop; reveal it to click it.
    await p.page.evaluate(() => {
      document.getElementById('close-link').hidden = false;
      document.getElementById('message').hidden = true;
    });
    await p.click('#close-link');
    const view = await p.view();
    assert.deepEqual([view.message, view.closeDisabled, view.hint], [{ text: NO_BRIDGE, ok: false }, false, RESTING.hint]);
  });
});

test('the command function is the shell core first, then the bridge, taken once at load', async () => {
  const cases = [
    ['both globals', 'both', 'shell'],
    ['shell global only', 'shell', 'shell'],
    ['bridge global only', 'bridge', 'bridge'],
  ];
  for (const [name, globals, via] of cases) {
    await withPage({ globals, script: { status: [STATUS.ready], open_desktop: ['hold'] } }, async (p) => {
      await p.page.evaluate(() => {
        delete window.velmoraShell;
        delete window.__velmoraBridge;
      });
      await p.click('#open-btn');
      const calls = await p.calls();
      assert.deepEqual(calls, [
        { command: 'status', via },
        { command: 'boot_choice', via },
        { command: 'open_desktop', via },
      ], name);
    });
  }
});

async function statusCount(p) {
  return (await p.commands()).filter((c) => c === 'status').length;
}

test('coming back to the window asks for the status again and shows the answer', async () => {
  const cases = [
    ['the window gains the focus', ['focus'], 2, RUNNING],
    ['the page becomes visible', ['visible'], 2, RUNNING],
    ['the page becomes hidden', ['hidden'], 1, READY],
    ['focus and visibility together ask once', ['visible', 'focus'], 2, RUNNING],
  ];
  for (const [name, events, asked, shown] of cases) {
    await withPage({ script: { status: [STATUS.ready, STATUS.running] } }, async (p) => {
      await p.run(2000);
      for (const event of events) await comeBack(p.page, event);
      assert.equal(await statusCount(p), asked, name);
      assert.deepEqual(await p.view(), shown, name);
    });
  }
});

test('a return within 2000 ms of the last request asks nothing; one after it asks again', async () => {
  await withPage({ script: { status: [STATUS.ready] } }, async (p) => {
    await comeBack(p.page, 'focus');
    assert.equal(await statusCount(p), 1, 'the request at load is fresh');
    await p.run(1999);
    await comeBack(p.page, 'visible');
    assert.equal(await statusCount(p), 1);
    await p.run(1);
    await comeBack(p.page, 'focus');
    assert.equal(await statusCount(p), 2);
    await p.run(1000);
    await comeBack(p.page, 'focus');
    await p.run(999);
    await comeBack(p.page, 'visible');
    assert.equal(await statusCount(p), 2, 'the gap counts from the last request');
    await p.run(1);
    await comeBack(p.page, 'visible');
    assert.equal(await statusCount(p), 3);
  });
});

test('a return while a status request is unanswered asks nothing', async () => {
  await withPage({ script: { status: ['hold'] } }, async (p) => {
    await p.run(5000);
    await comeBack(p.page, 'focus');
    await comeBack(p.page, 'visible');
    assert.equal(await statusCount(p), 1);
    await p.settle('status', STATUS.missing);
    await p.script('status', STATUS.ready);
    await comeBack(p.page, 'focus');
    assert.equal(await statusCount(p), 2, 'answered: the next return asks');
    // The record shows as any other: the open card enabled, the not-installed lead sentence kept.
    assert.deepEqual(await p.view(), {
      ...READY,
      lede: 'The Velmora environment has not been installed on this PC yet.',
    });
  });
});

test('a return during an open wait: its answer ends the wait like a tick would', async () => {
  await withPage({ script: { status: [STATUS.ready], open_desktop: [{ ok: null }] } }, async (p) => {
    await p.click('#open-btn');
    // The first tick's request hangs, so a later return finds one unanswered and asks nothing;
    // once it has answered, the return asks, and its running record ends the wait.
    await p.script('status', 'hold');
    await p.run(2000);
    await p.run(3000);
    await comeBack(p.page, 'focus');
    assert.equal(await statusCount(p), 2);
    await p.settle('status', STATUS.ready);
    await p.script('status', STATUS.running);
    await comeBack(p.page, 'focus');
    assert.equal(await statusCount(p), 3);
    assert.deepEqual(await p.view(), RUNNING);
    await p.run(10000);
    assert.equal(await statusCount(p), 3, 'the wait has ended');
  });
});

test('status answers that repeat what the page shows leave its live regions untouched', async () => {
  const cases = [
    ['the same record at every tick', [STATUS.ready, STATUS.ready]],
    ['the same failure at every tick', [{ fail: 'busy' }, { fail: 'busy' }]],
  ];
  for (const [name, answers] of cases) {
    await withPage({ script: { status: [STATUS.ready], open_desktop: [{ ok: null }] } }, async (p) => {
      await p.click('#open-btn');
      await p.script('status', ...answers);
      await p.run(2000);
      await p.page.evaluate(() => {
        window.__liveChanges = 0;
        const observer = new MutationObserver((records) => {
          window.__liveChanges += records.length;
        });
        for (const id of ['status-text', 'hint', 'message']) {
          observer.observe(document.getElementById(id), { childList: true, characterData: true, subtree: true, attributes: true });
        }
      });
      await p.run(6000);
      assert.equal(await statusCount(p), 1 + 4, name);
      assert.equal(await p.page.evaluate(() => window.__liveChanges), 0, name);
    });
  }
});
