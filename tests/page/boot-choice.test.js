'use strict';
// The pending one-time boot into Velmora: how the restart card learns of it, its two
// controls, and a restart that Windows accepted but that did not happen.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { withPage, comeBack, until, READY, STATUS } = require('./harness');

const PENDING_TITLE = 'Velmora starts at the next restart';
const ARMED_TITLE = 'Restart now? Windows will close';
const ARMED_DESC = 'Click again within 6 seconds to restart into Velmora.';
const pendingCard = (desc, disabled = false) => ({
  title: PENDING_TITLE,
  desc,
  restartDisabled: disabled,
  keepDisabled: disabled,
});
const ENTRY_DESC = 'The PC starts “Velmora Linux” once, then Windows again.';
const NO_ENTRY_DESC = 'The PC starts Velmora once, then Windows again.';
// The page with the pending card in place of the restart card.
const PENDING = Object.freeze({ ...READY, restartHidden: true, pending: pendingCard(ENTRY_DESC) });
// While a call of the card is under way: every restart control disabled.
const BUSY = Object.freeze({ ...PENDING, restartDisabled: true, pending: pendingCard(ENTRY_DESC, true) });
const CHOICE = { ok: { pending: true, entry: 'Velmora Linux' } };
const NO_CHOICE = { ok: { pending: false } };
const ARMED = { restartTitle: ARMED_TITLE, restartDesc: ARMED_DESC };

function count(p, command) {
  return p.commands().then((commands) => commands.filter((c) => c === command).length);
}

function focusedId(p) {
  return p.page.evaluate(() => (document.activeElement === document.body ? 'body' : document.activeElement.id));
}

test('the answer to boot_choice at load decides which card shows', async () => {
  const cases = [
    ['pending, with its entry', CHOICE, PENDING],
    ['pending, no entry named', { ok: { pending: true } }, { ...PENDING, pending: pendingCard(NO_ENTRY_DESC) }],
    ['pending, an empty entry', { ok: { pending: true, entry: '' } }, { ...PENDING, pending: pendingCard(NO_ENTRY_DESC) }],
    ['nothing pending', NO_CHOICE, READY],
    // A failed request counts as nothing pending and says nothing.
    ['the request failed', { fail: 'Access is denied. (os error 5)' }, READY],
    ['no record', { ok: null }, READY],
    ['pending as a text, not true', { ok: { pending: 'true', entry: 'Velmora Linux' } }, READY],
  ];
  for (const [name, answer, shown] of cases) {
    await withPage({ script: { status: [STATUS.ready], boot_choice: [answer] } }, async (p) => {
      assert.deepEqual(await p.view(), shown, name);
    });
  }
});

test('the page asks again when it is shown again, and a later answer changes the card', async () => {
  await withPage({ script: { status: [STATUS.ready], boot_choice: [NO_CHOICE, CHOICE, { fail: 'busy' }] } }, async (p) => {
    assert.deepEqual(await p.view(), READY);
    await comeBack(p.page, 'hidden');
    await comeBack(p.page, 'focus');
    assert.equal(await count(p, 'boot_choice'), 1, 'only becoming visible asks');
    await comeBack(p.page, 'visible');
    assert.equal(await count(p, 'boot_choice'), 2);
    assert.deepEqual(await p.view(), PENDING);
    await comeBack(p.page, 'visible');
    assert.deepEqual(await p.view(), READY, 'a failed request: nothing pending');
  });
});

test('while a boot_choice request is unanswered, being shown again asks nothing more', async () => {
  await withPage({ script: { status: [STATUS.ready], boot_choice: ['hold'] } }, async (p) => {
    await comeBack(p.page, 'visible');
    await comeBack(p.page, 'visible');
    assert.equal(await count(p, 'boot_choice'), 1);
    await p.settle('boot_choice', CHOICE);
    assert.deepEqual(await p.view(), PENDING);
  });
});

test('keep starting Windows: clear_boot_choice, the controls disabled until it answers, then the restart card', async () => {
  await withPage({ script: { status: [STATUS.ready], boot_choice: [CHOICE], clear_boot_choice: ['hold'] } }, async (p) => {
    await p.page.evaluate(() => {
      document.getElementById('message').textContent = 'old';
      document.getElementById('message').hidden = false;
    });
    await p.page.focus('#keep-windows');
    await p.page.keyboard.press('Enter');
    assert.deepEqual(await p.view(), BUSY, 'the click clears the message');
    assert.deepEqual((await p.calls()).at(-1), { command: 'clear_boot_choice', via: 'shell' });
    await p.settle('clear_boot_choice', { ok: 'cleared' });
    assert.deepEqual(await p.view(), READY);
    assert.equal(await focusedId(p), 'restart-btn', 'the focus goes to the card that took its place');
  });
});

test('keep starting Windows: a failure keeps the pending card, enabled, with the failure shown', async () => {
  const failure = 'The restart was cancelled at the administrator prompt. Nothing was changed.';
  await withPage({ script: { status: [STATUS.ready], boot_choice: [CHOICE], clear_boot_choice: [{ fail: failure }] } }, async (p) => {
    await p.click('#keep-windows');
    assert.deepEqual(await p.view(), { ...PENDING, message: { text: failure, ok: false } });
    await p.script('clear_boot_choice', { ok: 'cleared' });
    await p.click('#keep-windows');
    assert.deepEqual(await p.view(), READY, 'tried again, it clears');
  });
});

test('a cleared choice is not brought back by an answer asked for before it was cleared', async () => {
  await withPage({ script: { status: [STATUS.ready], boot_choice: [CHOICE], clear_boot_choice: [{ ok: 'cleared' }] } }, async (p) => {
    await p.script('boot_choice', 'hold');
    await comeBack(p.page, 'visible');
    await p.click('#keep-windows');
    assert.deepEqual(await p.view(), READY);
    await p.settle('boot_choice', CHOICE);
    await p.run(0);
    assert.deepEqual(await p.view(), READY);
  });
});

test('restart now: armed by the first click on the pending card, restarted by the second', async () => {
  await withPage({ script: { status: [STATUS.ready], boot_choice: [CHOICE], restart_into_velmora: ['hold'] } }, async (p) => {
    await p.click('#pending-restart');
    const armed = { ...PENDING, pending: { ...pendingCard(ENTRY_DESC), title: ARMED_TITLE, desc: ARMED_DESC } };
    assert.deepEqual(await p.view(), armed);
    await p.run(6000);
    assert.deepEqual(await p.view(), PENDING, 'unconfirmed, the resting texts return');

    await p.click('#pending-restart');
    await p.page.keyboard.press('Escape');
    assert.deepEqual(await p.view(), PENDING, 'Escape disarms');

    await p.click('#pending-restart');
    await p.run(1000);
    await p.click('#pending-restart');
    assert.deepEqual(await p.view(), { ...BUSY, pending: { ...BUSY.pending, title: ARMED_TITLE, desc: ARMED_DESC } });
    assert.deepEqual((await p.calls()).filter((c) => c.command === 'restart_into_velmora'), [
      { command: 'restart_into_velmora', via: 'shell', args: { dryRun: false } },
    ]);
  });
});

test('keep starting Windows while the restart is armed disarms it and restarts nothing', async () => {
  await withPage({ script: { status: [STATUS.ready], boot_choice: [CHOICE], clear_boot_choice: ['hold'] } }, async (p) => {
    await p.click('#pending-restart');
    await p.click('#keep-windows');
    assert.deepEqual(await p.view(), BUSY);
    await p.settle('clear_boot_choice', { fail: 'refused' });
    await p.click('#pending-restart');
    assert.equal((await p.view()).pending.title, ARMED_TITLE, 'the next click arms again');
    assert.equal(await count(p, 'restart_into_velmora'), 0);
  });
});

test('restart now: a double-click or a held key on the pending card does not confirm', async () => {
  const gestures = [
    ['double-click', (p) => p.page.dblclick('#pending-restart')],
    ['held Enter', async (p) => {
      await p.page.focus('#pending-restart');
      for (let i = 0; i < 5; i++) await p.page.keyboard.down('Enter');
      await p.page.keyboard.up('Enter');
    }],
  ];
  for (const [name, gesture] of gestures) {
    await withPage({ script: { status: [STATUS.ready], boot_choice: [CHOICE], restart_into_velmora: ['hold'] } }, async (p) => {
      await gesture(p);
      assert.equal((await p.view()).pending.title, ARMED_TITLE, name);
      assert.equal(await count(p, 'restart_into_velmora'), 0, name);
    });
  }
});

test('a restart that Windows accepted: the restarting message, then after 60 s the pending choice', async () => {
  const cases = [
    ['from the restart card, the choice now pending', '#restart-btn', NO_CHOICE, CHOICE, PENDING],
    ['from the pending card, still pending', '#pending-restart', CHOICE, CHOICE, PENDING],
    // The choice was taken back meanwhile: the restart card, ready for another try.
    ['from the restart card, nothing pending', '#restart-btn', NO_CHOICE, NO_CHOICE, READY],
    ['from the pending card, the question failing', '#pending-restart', CHOICE, { fail: 'busy' }, READY],
  ];
  for (const [name, control, before, after, shown] of cases) {
    await withPage({ script: { status: [STATUS.ready], boot_choice: [before], restart_into_velmora: [{ ok: 'rebooting' }] } }, async (p) => {
      await p.click(control);
      await p.click(control);
      const restarting = (await p.view()).message;
      assert.deepEqual(restarting, { text: 'Restarting into Velmora…', ok: true }, name);
      await p.script('boot_choice', after);
      // Shown again while Windows is closing: the restart's outcome decides, not a new question.
      await comeBack(p.page, 'visible');
      await p.run(59999);
      assert.equal(await count(p, 'boot_choice'), 1, name);
      assert.deepEqual((await p.view()).message, restarting, name);
      await p.run(1);
      assert.equal(await count(p, 'boot_choice'), 2, name);
      assert.deepEqual(await p.view(), shown, name);
    });
  }
});

test('the restart being overdue keeps a message other than the restarting one', async () => {
  await withPage({ script: { status: [STATUS.ready], boot_choice: [NO_CHOICE], restart_into_velmora: [{ ok: 'rebooting' }] } }, async (p) => {
    await p.click('#restart-btn');
    await p.click('#restart-btn');
    await p.script('status', { fail: 'busy' });
    await p.script('boot_choice', CHOICE);
    await p.run(2000);
    await comeBack(p.page, 'focus');
    await p.run(58000);
    assert.deepEqual(await p.view(), {
      ...PENDING,
      pill: 'missing',
      pillText: 'Cannot reach Velmora',
      message: { text: 'Windows could not reach the Velmora environment. busy', ok: false },
    });
  });
});

test('a failed restart asks for the boot choice again, which it may have left set', async () => {
  const failure = 'Windows did not restart, and the one-time boot choice could not be undone: Velmora starts at the next restart.';
  await withPage({ script: { status: [STATUS.ready], boot_choice: [NO_CHOICE], restart_into_velmora: [{ fail: failure }] } }, async (p) => {
    await p.script('boot_choice', CHOICE);
    await p.page.focus('#restart-btn');
    await p.page.keyboard.press('Enter');
    await p.page.keyboard.press('Enter');
    await until(p.page, () => !document.getElementById('pending-card').hidden);
    assert.deepEqual(await p.view(), { ...PENDING, message: { text: failure, ok: false } });
    assert.equal(await focusedId(p), 'pending-restart', 'the focus goes to the control that took its place');
  });
});

// The window's --restart arms the card that is showing: the pending card while a choice waits.
test('a "restart" request from the shell arms the pending card, and only arms it', async () => {
  await withPage({ script: { status: [STATUS.ready], boot_choice: [CHOICE], restart_into_velmora: ['hold'] } }, async (p) => {
    await p.page.evaluate(() => window.dispatchEvent(new CustomEvent('velmora:request', { detail: 'restart' })));
    const armed = { ...PENDING, pending: { ...pendingCard(ENTRY_DESC), title: ARMED_TITLE, desc: ARMED_DESC } };
    assert.deepEqual(await p.view(), armed);
    await p.page.evaluate(() => window.dispatchEvent(new CustomEvent('velmora:request', { detail: 'restart' })));
    assert.equal(await count(p, 'restart_into_velmora'), 0, 'a second request does not confirm');
  });
});
