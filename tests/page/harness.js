'use strict';
// Shared set-up for the page tests: one headless Chromium per test file, a fresh
// context per test, the page served with its content-security policy, a scripted
// fake of the shell's bridge injected before any page script, and a paused clock.
// A page counts as open once it shows itself, which it does when its texts are there.

const { before, after } = require('node:test');
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const { chromium } = require('playwright-core');
const { startServer } = require('./server');

const VIEWPORT = { width: 580, height: 560 };
const CLOCK_START = Date.parse('2030-01-01T08:00:00Z');

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  try {
    return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  } catch (_) {
    return '/usr/bin/chromium';
  }
}

let browser = null;
let server = null;

before(async () => {
  server = await startServer();
  browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: [
      '--headless',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

// Runs in the page before its scripts, as the shell's bridge script does.
// Outcomes: {ok: value} fulfils, {fail: text} rejects with the text, 'hold' leaves
// the call pending until the test settles it. Each command has a queue of
// outcomes; its last outcome repeats. Unscripted commands hold, except
// dogfood_write, which succeeds so that probe reports can be read from the log.
function installFakeBridge(config) {
  const calls = [];
  const pending = [];
  const queues = {};

  function script(command, outcomes) {
    queues[command] = outcomes.slice();
  }
  for (const command of Object.keys(config.script)) script(command, config.script[command]);

  function nextOutcome(command) {
    const queue = queues[command];
    if (!queue || queue.length === 0) return command === 'dogfood_write' ? { ok: null } : 'hold';
    return queue.length > 1 ? queue.shift() : queue[0];
  }

  function settle(call, outcome) {
    if (Object.prototype.hasOwnProperty.call(outcome, 'ok')) call.resolve(outcome.ok);
    else call.reject(outcome.fail);
  }

  function makeInvoke(via) {
    return function invoke(command, args) {
      const entry = { command, via };
      if (args !== undefined) entry.args = JSON.parse(JSON.stringify(args));
      calls.push(entry);
      return new Promise((resolve, reject) => {
        const call = { command, resolve, reject };
        const outcome = nextOutcome(command);
        if (outcome === 'hold') pending.push(call);
        else settle(call, outcome);
      });
    };
  }

  Object.defineProperty(window, '__fakeBridge', {
    value: {
      calls,
      script,
      pendingCount: (command) => pending.filter((call) => call.command === command).length,
      settle(command, outcome) {
        const index = pending.findIndex((call) => call.command === command);
        if (index < 0) throw new Error('no pending call of ' + command);
        settle(pending.splice(index, 1)[0], outcome);
      },
    },
  });

  if (config.globals === 'both' || config.globals === 'shell') {
    window.velmoraShell = { core: { invoke: makeInvoke('shell') } };
    if (config.language !== undefined) window.velmoraShell.language = config.language;
  }
  if (config.globals === 'both' || config.globals === 'bridge') {
    window.__velmoraBridge = { invoke: makeInvoke('bridge') };
  }
  // A shell that chose a language but offers no command function.
  if (config.globals === 'none' && config.language !== undefined) window.velmoraShell = { language: config.language };
}

class PageUnderTest {
  constructor(context, page) {
    this.context = context;
    this.page = page;
    this.clock = context.clock;
    this.pageErrors = [];
    this.consoleErrors = [];
    page.on('pageerror', (error) => this.pageErrors.push(String(error)));
    page.on('console', (message) => {
      // Chromium asks for a favicon that the page does not have; that 404 is not the page's.
      if (message.type() !== 'error' || message.location().url.endsWith('/favicon.ico')) return;
      this.consoleErrors.push(message.text());
    });
  }

  // Every call the page made, oldest first: {command, args?, via}.
  calls() {
    return this.page.evaluate(() => window.__fakeBridge.calls.slice());
  }

  async commands() {
    return (await this.calls()).map((call) => call.command);
  }

  script(command, ...outcomes) {
    return this.page.evaluate(([c, o]) => window.__fakeBridge.script(c, o), [command, outcomes]);
  }

  settle(command, outcome) {
    return this.page.evaluate(([c, o]) => window.__fakeBridge.settle(c, o), [command, outcome]);
  }

  pendingCount(command) {
    return this.page.evaluate((c) => window.__fakeBridge.pendingCount(c), command);
  }

  click(selector) {
    return this.page.click(selector);
  }

  // Advances the fake clock, firing due timers and letting their promises settle.
  run(ms) {
    return this.clock.runFor(ms);
  }

  // What the page shows through its hooks.
  view() {
    return this.page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const restart = $('restart-btn');
      const message = $('message');
      const detail = $('status-detail');
      return {
        pill: $('status-pill').getAttribute('data-state'),
        pillText: $('status-text').textContent,
        openDisabled: $('open-btn').disabled,
        openTitle: $('open-title').textContent,
        openDesc: $('open-desc').textContent,
        restartHidden: restart.hidden,
        restartDisabled: restart.disabled,
        restartTitle: restart.querySelector('.card-title').textContent,
        restartDesc: restart.querySelector('.card-desc').textContent,
        pending: $('pending-card').hidden
          ? null
          : {
              title: $('pending-title').textContent,
              desc: $('pending-desc').textContent,
              restartDisabled: $('pending-restart').disabled,
              keepDisabled: $('keep-windows').disabled,
            },
        closeHidden: $('close-link').hidden,
        closeDisabled: $('close-link').disabled,
        hint: $('hint').textContent,
        lede: $('lede').textContent,
        detail: detail.hidden ? null : detail.textContent,
        message: message.hidden
          ? null
          : { text: message.textContent, ok: message.classList.contains('ok') },
      };
    });
  }

  // Probe reports the page sent, parsed, oldest first, each with its raw text.
  async reports() {
    const calls = await this.calls();
    return calls
      .filter((call) => call.command === 'dogfood_write')
      .map((call) => ({ name: call.args.name, text: call.args.content, report: JSON.parse(call.args.content) }));
  }

  close() {
    return this.context.close();
  }
}

// The page as the markup draws it, before any status answer.
const RESTING = Object.freeze({
  pill: 'checking',
  pillText: 'Checking…',
  openDisabled: false,
  openTitle: 'Open Velmora',
  openDesc: 'A full Velmora desktop in a window beside your Windows apps.',
  restartHidden: false,
  restartDisabled: false,
  restartTitle: 'Restart into Velmora',
  restartDesc: 'Hands the whole laptop to Velmora. Windows apps close; you are back in about a minute.',
  pending: null,
  closeHidden: true,
  closeDisabled: false,
  hint: 'First launch takes about a minute.',
  lede: 'Velmora runs inside Windows here — no reboot, nothing to close.',
  detail: null,
  message: null,
});

const READY = Object.freeze({ ...RESTING, pill: 'ready', pillText: 'Ready' });
const RUNNING = Object.freeze({
  ...RESTING,
  pill: 'running',
  pillText: 'Desktop open',
  openTitle: 'Open Velmora again',
  openDesc: 'Your desktop is already running — clicking brings it back up.',
  closeHidden: false,
  hint: 'Clipboard and audio work inside the window.',
});

const STATUS = Object.freeze({
  ready: { ok: { installed: true, running: false } },
  running: { ok: { installed: true, running: true } },
  missing: { ok: { installed: false, running: false } },
});

// Opens the page with a fake bridge. `script` maps command names to outcome
// lists; `globals` is 'both', 'shell', 'bridge' or 'none'; `language` is the tag
// the shell sets, `locale` the browser's language and `languages` its list of
// preferred languages; catalogs named in `unreadable` (their tags) cannot be
// fetched, and `routes` ([url pattern, handler] pairs) answer other requests;
// `initScripts` run after the bridge and before the page. Unless `waitShown` is
// false, the page is returned once it shows itself.
async function openPage({
  script = {},
  globals = 'both',
  language,
  locale = 'en-US',
  languages,
  unreadable = [],
  routes = [],
  initScripts = [],
  waitShown = true,
} = {}) {
  const context = await browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: 1, locale });
  const page = await context.newPage();
  const under = new PageUnderTest(context, page);
  try {
    await context.clock.install({ time: CLOCK_START });
    await context.clock.pauseAt(CLOCK_START + 1000);
    await context.addInitScript(installFakeBridge, { script, globals, language });
    if (languages !== undefined) {
      await context.addInitScript((list) => {
        Object.defineProperty(Navigator.prototype, 'languages', { get: () => list.slice(), configurable: true });
      }, languages);
    }
    for (const init of initScripts) await context.addInitScript(init);
    for (const tag of unreadable) {
      await context.route(`**/lang/${tag}.json`, (route) => route.fulfill({ status: 404, body: 'not found' }));
    }
    for (const [pattern, handler] of routes) await context.route(pattern, handler);
    await page.goto(server.origin + '/index.html');
    if (waitShown) await until(page, () => !document.documentElement.hidden);
  } catch (error) {
    await context.close();
    throw error;
  }
  return under;
}

// Runs `body` with a freshly opened page and closes it afterwards. Unless the
// test expects them, uncaught page errors and console errors (CSP refusals show
// there) fail the test.
async function withPage(options, body) {
  const under = await openPage(options);
  try {
    await body(under);
    if (!options.allowErrors) {
      if (under.pageErrors.length) throw new Error('page errors: ' + under.pageErrors.join('; '));
      if (under.consoleErrors.length) throw new Error('console errors: ' + under.consoleErrors.join('; '));
    }
  } finally {
    await under.close();
  }
}

// Polls the page for a condition that depends on browser tasks outside the fake
// clock (such as unhandled-rejection events); bounded, never a fixed sleep.
async function until(page, predicate, arg) {
  for (let i = 0; i < 200; i++) {
    if (await page.evaluate(predicate, arg)) return;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error('condition not reached: ' + predicate);
}

// The window gains the focus, or the page becomes visible or hidden, as the shells report it.
function comeBack(page, how) {
  return page.evaluate((kind) => {
    if (kind === 'focus') {
      window.dispatchEvent(new Event('focus'));
      return;
    }
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => kind });
    document.dispatchEvent(new Event('visibilitychange'));
  }, how);
}

function ensureDir(dir) {
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

module.exports = { withPage, openPage, until, comeBack, ensureDir, RESTING, READY, RUNNING, STATUS, VIEWPORT };
