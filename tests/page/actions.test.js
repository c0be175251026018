'use strict';
// The three actions: opening with its wait for the desktop, closing with its wait
// for the stop, and the restart with its confirming second click.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { withPage, until, READY, RUNNING, STATUS } = require('./harness');

const OPENED = { ok: { installed: true, running: true } };
const CLOSED = { ok: { installed: true, running: false } };
const SLOW_START =
  'Velmora is taking longer than usual to start. Open a terminal in Windows and run: ' +
  'wsl -d velmora -- cat /tmp/velmora-desktop.log';
const ARMED = {
  restartTitle: 'Restart now? Windows will close',
  restartDesc: 'Click again within 6 seconds to restart into Velmora.',
};
const STARTING = { ...READY, openDisabled: true, hint: 'Starting Velmora…' };

async function statusCount(p) {
  return (await p.commands()).filter((c) => c === 'status').length;
}

test('open: starting look, then the card stays disabled until the first installed record of the wait', async () => {
  await withPage({ script: { status: [STATUS.ready], open_desktop: ['hold'] } }, async (p) => {
    // A message from an earlier failure is cleared by the click.
    await p.page.evaluate(() => {
      document.getElementById('message').textContent = 'old';
      document.getElementById('message').hidden = false;
    });
    await p.click('#open-btn');
    assert.deepEqual(await p.view(), STARTING);
    assert.deepEqual((await p.calls())[2], { command: 'open_desktop', via: 'shell' });

    await p.settle('open_desktop', OPENED);
    await p.script('status', { fail: 'busy' }, STATUS.ready);
    await p.run(1999);
    assert.equal(await statusCount(p), 1, 'nothing is requested before the first tick');
    assert.deepEqual(await p.view(), STARTING);

    // A failed request renders nothing, so the card stays disabled.
    await p.run(1);
    assert.equal(await statusCount(p), 2);
    assert.deepEqual(await p.view(), {
      ...STARTING,
      pill: 'missing',
      pillText: 'Cannot reach Velmora',
      message: { text: 'Windows could not reach the Velmora environment. busy', ok: false },
    });

    await p.run(2000);
    assert.deepEqual(await p.view(), {
      ...READY,
      message: { text: 'Windows could not reach the Velmora environment. busy', ok: false },
    });

    // Running ends the wait: the page shows the open desktop and stops asking.
    await p.script('status', STATUS.running);
    await p.run(2000);
    assert.deepEqual(await p.view(), {
      ...RUNNING,
      message: { text: 'Windows could not reach the Velmora environment. busy', ok: false },
    });
    const asked = await statusCount(p);
    await p.run(20000);
    assert.equal(await statusCount(p), asked);
  });
});

test('open: a desktop still not running after 120000 ms gives the slow-start message', async () => {
  const cases = [
    ['status keeps answering not running', [STATUS.ready], READY],
    // The end of the wait enables the card even though no record did.
    ['status keeps failing', [{ fail: 'busy' }], { ...STARTING, pill: 'missing', pillText: 'Cannot reach Velmora' }],
  ];
  for (const [name, during, shown] of cases) {
    await withPage({ script: { status: [STATUS.ready], open_desktop: [OPENED] } }, async (p) => {
      await p.click('#open-btn');
      await p.script('status', ...during);
      await p.run(120000);
      const atLimit = await p.view();
      assert.deepEqual({ ...atLimit, message: null }, shown, name);
      assert.notEqual(atLimit.message && atLimit.message.text, SLOW_START, 'not yet at exactly the limit');

      await p.run(2000);
      assert.deepEqual(await p.view(), { ...shown, openDisabled: false, message: { text: SLOW_START, ok: false } }, name);
      const asked = await statusCount(p);
      assert.equal(asked, 1 + 61);
      await p.run(10000);
      assert.equal(await statusCount(p), asked, 'the wait has ended');
    });
  }
});

test('open: a failure re-enables the card, restores the hint and shows the text', async () => {
  await withPage({ script: { status: [STATUS.ready], open_desktop: [{ fail: 'Velmora is not set up on this PC yet.' }] } }, async (p) => {
    await p.click('#open-btn');
    assert.deepEqual(await p.view(), { ...READY, message: { text: 'Velmora is not set up on this PC yet.', ok: false } });
    await p.run(10000);
    assert.equal(await statusCount(p), 1, 'no wait was started');
  });
});

test('open again: a new wait replaces the running one and its limit counts from its own start', async () => {
  await withPage({ script: { status: [STATUS.ready], open_desktop: [OPENED] } }, async (p) => {
    await p.click('#open-btn');
    await p.run(100000);
    await p.click('#open-btn');
    await p.run(100000);
    // 200000 ms after the first start, 100000 after the second: no slow-start yet, one request per tick.
    assert.equal((await p.view()).message, null);
    assert.equal(await statusCount(p), 1 + 50 + 50);
    await p.run(22000);
    assert.deepEqual((await p.view()).message, { text: SLOW_START, ok: false });
    assert.equal(await statusCount(p), 1 + 50 + 61);
  });
});

test('open: while a status hangs no tick asks again, and its late answer still counts', async () => {
  await withPage({ script: { status: [STATUS.ready], open_desktop: [OPENED] } }, async (p) => {
    await p.click('#open-btn');
    await p.script('status', 'hold');
    await p.run(40000);
    assert.equal(await statusCount(p), 2, 'only the first tick asked');
    assert.equal(await p.pendingCount('status'), 1);
    assert.deepEqual(await p.view(), STARTING);

    // The late answer renders; not running yet, so the wait goes on and the next tick asks.
    await p.settle('status', STATUS.ready);
    assert.deepEqual(await p.view(), READY);
    await p.script('status', 'hold');
    await p.run(2000);
    assert.equal(await statusCount(p), 3);

    // Running, however late, ends the wait.
    await p.run(30000);
    await p.settle('status', STATUS.running);
    assert.deepEqual(await p.view(), RUNNING);
    await p.run(130000);
    assert.equal(await statusCount(p), 3);
    assert.equal((await p.view()).message, null);
  });
});

test('open: an answer that arrives after the limit ends the wait with the slow-start message', async () => {
  await withPage({ script: { status: [STATUS.ready], open_desktop: [OPENED] } }, async (p) => {
    await p.click('#open-btn');
    await p.script('status', 'hold');
    await p.run(130000);
    assert.equal(await statusCount(p), 2);
    assert.deepEqual(await p.view(), STARTING, 'no tick ends the wait while its request is under way');

    await p.settle('status', STATUS.ready);
    assert.deepEqual(await p.view(), { ...READY, message: { text: SLOW_START, ok: false } });
    await p.run(10000);
    assert.equal(await statusCount(p), 2, 'the wait has ended');
  });
});

test('close: the link is disabled only until close_desktop answers, then the page waits for the stop', async () => {
  await withPage({ script: { status: [STATUS.running], close_desktop: ['hold'] } }, async (p) => {
    await p.click('#close-link');
    assert.deepEqual(await p.view(), { ...RUNNING, closeDisabled: true });
    assert.deepEqual((await p.calls())[2], { command: 'close_desktop', via: 'shell' });

    await p.settle('close_desktop', CLOSED);
    assert.deepEqual(await p.view(), { ...RUNNING, hint: 'Closing Velmora…' });

    await p.script('status', STATUS.ready);
    await p.run(2000);
    assert.deepEqual(await p.view(), READY);
    await p.run(10000);
    assert.equal(await statusCount(p), 2, 'the stop ended the wait');
  });
});

test('close: a desktop still running at the 20000 ms limit ends the wait without a message', async () => {
  await withPage({ script: { status: [STATUS.running], close_desktop: [CLOSED] } }, async (p) => {
    await p.click('#close-link');
    await p.run(20000);
    assert.equal(await statusCount(p), 1 + 10);
    await p.run(2000);
    assert.deepEqual(await p.view(), RUNNING);
    await p.run(10000);
    assert.equal(await statusCount(p), 1 + 11, 'the wait ended at its limit');
  });
});

test('close: a failure re-enables the link and shows the text', async () => {
  await withPage({ script: { status: [STATUS.running], close_desktop: [{ fail: 'no desktop' }] } }, async (p) => {
    await p.click('#close-link');
    assert.deepEqual(await p.view(), { ...RUNNING, message: { text: 'no desktop', ok: false } });
    await p.run(4000);
    assert.equal(await statusCount(p), 1);
  });
});

test('restart: one click only arms the card, and the texts return after 6000 ms', async () => {
  await withPage({ script: { status: [STATUS.ready] } }, async (p) => {
    await p.page.evaluate(() => {
      document.getElementById('message').textContent = 'old';
      document.getElementById('message').hidden = false;
    });
    await p.click('#restart-btn');
    assert.deepEqual(await p.view(), { ...READY, ...ARMED });
    await p.run(5999);
    assert.deepEqual(await p.view(), { ...READY, ...ARMED });
    await p.run(1);
    assert.deepEqual(await p.view(), READY);
    // Disarmed: the next click arms again instead of restarting.
    await p.click('#restart-btn');
    assert.deepEqual(await p.view(), { ...READY, ...ARMED });
    assert.deepEqual(await p.commands(), ['status', 'boot_choice']);
  });
});

test('restart: a second click within 6000 ms restarts once; success keeps the card disabled', async () => {
  await withPage({ script: { status: [STATUS.ready], restart_into_velmora: ['hold'] } }, async (p) => {
    await p.click('#restart-btn');
    await p.run(5999);
    await p.click('#restart-btn');
    assert.deepEqual(await p.view(), { ...READY, ...ARMED, restartDisabled: true });
    await p.settle('restart_into_velmora', { ok: 'rebooting' });
    const done = { ...READY, ...ARMED, restartDisabled: true, message: { text: 'Restarting into Velmora…', ok: true } };
    assert.deepEqual(await p.view(), done);
    await p.run(10000);
    assert.deepEqual(await p.view(), done, 'the cancelled timer restores nothing');
    assert.deepEqual((await p.calls()).slice(2), [
      { command: 'restart_into_velmora', via: 'shell', args: { dryRun: false } },
    ]);
  });
});

test('restart: a failure re-enables the card with the confirmation texts; the next click arms again', async () => {
  const refusal = 'The restart was cancelled at the administrator prompt.';
  await withPage({ script: { status: [STATUS.ready], restart_into_velmora: [{ fail: refusal }] } }, async (p) => {
    await p.click('#restart-btn');
    await p.click('#restart-btn');
    const failed = { ...READY, ...ARMED, message: { text: refusal, ok: false } };
    assert.deepEqual(await p.view(), failed);
    await p.run(7000);
    assert.deepEqual(await p.view(), failed);

    await p.click('#restart-btn');
    assert.deepEqual(await p.view(), { ...READY, ...ARMED }, 'arming clears the message');
    await p.run(6000);
    assert.deepEqual(await p.view(), READY);
    assert.equal((await p.commands()).filter((c) => c === 'restart_into_velmora').length, 1);
  });
});

function focusedId(p) {
  return p.page.evaluate(() => (document.activeElement === document.body ? 'body' : document.activeElement.id));
}

// The browser moves the focus off a disabled control at its next rendering update.
function focusDropped(p) {
  return until(p.page, () => document.activeElement === document.body);
}

// The key held down on the restart card: every press after the first is the keyboard's auto-repeat.
function holdKey(key) {
  return async (p) => {
    await p.page.focus('#restart-btn');
    for (let i = 0; i < 5; i++) await p.page.keyboard.down(key);
    await p.page.keyboard.up(key);
  };
}

test('restart: the later clicks of a double-click and the repeats of a held key do not confirm', async () => {
  const gestures = [
    ['double-click', (p) => p.page.dblclick('#restart-btn'), (p) => p.click('#restart-btn')],
    ['triple-click', (p) => p.page.click('#restart-btn', { clickCount: 3 }), (p) => p.click('#restart-btn')],
    ['held Enter', holdKey('Enter'), (p) => p.page.keyboard.press('Enter')],
    ['held Space', holdKey(' '), (p) => p.page.keyboard.press(' ')],
  ];
  for (const [name, gesture, deliberate] of gestures) {
    await withPage({ script: { status: [STATUS.ready], restart_into_velmora: ['hold'] } }, async (p) => {
      await gesture(p);
      assert.deepEqual(await p.view(), { ...READY, ...ARMED }, name + ': armed, not restarting');
      assert.deepEqual(await p.commands(), ['status', 'boot_choice'], name);

      await p.run(1000);
      await deliberate(p);
      assert.deepEqual(await p.view(), { ...READY, ...ARMED, restartDisabled: true }, name);
      assert.deepEqual((await p.calls()).slice(2), [
        { command: 'restart_into_velmora', via: 'shell', args: { dryRun: false } },
      ], name + ': a deliberate second action restarts once');
    });
  }
});

test('restart: Escape while armed brings the resting texts back and cancels the timer', async () => {
  await withPage({ script: { status: [STATUS.ready], restart_into_velmora: ['hold'] } }, async (p) => {
    await p.click('#restart-btn');
    await p.run(3000);
    // The focus may be anywhere on the page.
    await p.page.evaluate(() => document.activeElement.blur());
    await p.page.keyboard.press('Escape');
    assert.deepEqual(await p.view(), READY);

    // Armed anew: the first arming's timer, had it survived, would disarm at 6000 ms.
    await p.click('#restart-btn');
    await p.run(5999);
    assert.deepEqual(await p.view(), { ...READY, ...ARMED });
    await p.run(1);
    assert.deepEqual(await p.view(), READY);
    assert.deepEqual(await p.commands(), ['status', 'boot_choice'], 'nothing was restarted');

    // Escape at rest changes nothing.
    await p.page.keyboard.press('Escape');
    assert.deepEqual(await p.view(), READY);
  });
});

test('focus: a control that fails its call has the keyboard focus again', async () => {
  const cases = [
    ['failed open', STATUS.ready, 'open_desktop', '#open-btn', ['Enter']],
    ['failed confirmed restart', STATUS.ready, 'restart_into_velmora', '#restart-btn', ['Enter', 'Enter']],
    ['failed close', STATUS.running, 'close_desktop', '#close-link', ['Enter']],
  ];
  for (const [name, status, command, selector, keys] of cases) {
    await withPage({ script: { status: [status], [command]: ['hold'] } }, async (p) => {
      await p.page.focus(selector);
      for (const key of keys) await p.page.keyboard.press(key);
      assert.equal(await p.pendingCount(command), 1, name);
      await focusDropped(p);
      await p.settle(command, { fail: 'refused' });
      assert.equal(await focusedId(p), selector.slice(1), name);
      assert.equal((await p.view()).message.text, 'refused', name);
    });
  }
});

test('focus: back on the open card when a record enables it, and kept where the user moved it', async () => {
  await withPage({ script: { status: [STATUS.ready], open_desktop: [OPENED] } }, async (p) => {
    await p.page.focus('#open-btn');
    await p.page.keyboard.press('Enter');
    await focusDropped(p);
    await p.run(2000);
    assert.equal(await focusedId(p), 'open-btn', 'the first record of the wait enabled it');
  });
  await withPage({ script: { status: [STATUS.ready], open_desktop: [{ fail: 'refused' }] } }, async (p) => {
    await p.script('open_desktop', 'hold');
    await p.page.focus('#open-btn');
    await p.page.keyboard.press('Enter');
    await p.page.focus('#restart-btn');
    await p.settle('open_desktop', { fail: 'refused' });
    assert.equal(await focusedId(p), 'restart-btn');
  });
});

test('focus: a close link hidden by the stop hands the focus to the open card', async () => {
  await withPage({ script: { status: [STATUS.running], close_desktop: ['hold'] } }, async (p) => {
    await p.page.focus('#close-link');
    await p.page.keyboard.press('Enter');
    await focusDropped(p);
    await p.settle('close_desktop', CLOSED);
    assert.equal(await focusedId(p), 'close-link', 'enabled again as soon as close_desktop answered');
    await p.script('status', STATUS.ready);
    await p.run(2000);
    assert.deepEqual(await p.view(), READY);
    assert.equal(await focusedId(p), 'open-btn');
  });
  // Hidden while its call is still under way (a refresh on return found the desktop stopped).
  await withPage({ script: { status: [STATUS.running], close_desktop: ['hold'] } }, async (p) => {
    await p.page.focus('#close-link');
    await p.page.keyboard.press('Enter');
    await focusDropped(p);
    await p.script('status', STATUS.ready);
    await p.run(2000);
    await p.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    assert.equal((await p.view()).closeHidden, true);
    await p.settle('close_desktop', { fail: 'refused' });
    assert.equal(await focusedId(p), 'open-btn');
  });
});

// The shell hands the program's --restart and --open-desktop over as "velmora:request" events.
test('shell requests: "restart" only arms the card, also again; "open-desktop" opens as the card does', async () => {
  await withPage({ script: { status: [STATUS.ready], open_desktop: ['hold'] } }, async (p) => {
    const request = (detail) =>
      p.page.evaluate((name) => window.dispatchEvent(new CustomEvent('velmora:request', { detail: name })), detail);
    await request('restart');
    assert.deepEqual(await p.view(), { ...READY, ...ARMED });
    await request('restart');
    await request('reboot');
    assert.deepEqual(await p.view(), { ...READY, ...ARMED });
    await request('open-desktop');
    assert.deepEqual(await p.view(), { ...STARTING, ...ARMED });
    assert.deepEqual(await p.commands(), ['status', 'boot_choice', 'open_desktop']);
    // A click still confirms the armed restart.
    await p.click('#restart-btn');
    assert.deepEqual((await p.commands()).slice(3), ['restart_into_velmora']);
  });
});
