(function () {
  'use strict';

  // ---------------------------------------------------------------- controller

  const POLL_INTERVAL_MS = 2000;
  const OPEN_WAIT_LIMIT_MS = 120000;
  const CLOSE_WAIT_LIMIT_MS = 20000;
  const CONFIRM_WINDOW_MS = 6000;
  const RETURN_REFRESH_GAP_MS = 2000;

  const TEXT = {
    checking: 'Checking…',
    notSetUp: 'Velmora not set up',
    running: 'Desktop open',
    ready: 'Ready',
    unreachable: 'Cannot reach Velmora',
    unreachablePrefix: 'Windows could not reach the Velmora environment.',
    notInstalledLede: 'The Velmora environment has not been installed on this PC yet.',
    openTitle: 'Open Velmora',
    openTitleAgain: 'Open Velmora again',
    openDesc: 'A full Velmora desktop in a window beside your Windows apps.',
    openDescRunning: 'Your desktop is already running — clicking brings it back up.',
    hintFirstLaunch: 'First launch takes about a minute.',
    hintRunning: 'Clipboard and audio work inside the window.',
    hintStarting: 'Starting Velmora…',
    hintClosing: 'Closing Velmora…',
    slowStart:
      'Velmora is taking longer than usual to start. Open a terminal in Windows and run: ' +
      'wsl -d velmora -- cat /tmp/velmora-desktop.log',
    restartTitle: 'Restart into Velmora',
    restartDesc: 'Hands the whole laptop to Velmora. Windows apps close; you are back in about a minute.',
    confirmTitle: 'Restart now? Windows will close',
    confirmDesc: 'Click again within 6 seconds to restart into Velmora.',
    restarting: 'Restarting into Velmora…',
    noBridge: 'This window has no connection to the Velmora Switch program.',
  };

  const invoke = findInvoke();

  const pill = document.getElementById('status-pill');
  const statusText = document.getElementById('status-text');
  const openBtn = document.getElementById('open-btn');
  const openTitle = document.getElementById('open-title');
  const openDesc = document.getElementById('open-desc');
  const restartBtn = document.getElementById('restart-btn');
  const restartTitle = restartBtn.querySelector('.card-title');
  const restartDesc = restartBtn.querySelector('.card-desc');
  const closeLink = document.getElementById('close-link');
  const hint = document.getElementById('hint');
  const message = document.getElementById('message');
  const lede = document.getElementById('lede');

  let confirmArmed = false;
  let confirmTimer = null;
  let pollTimer = null;
  // What the running wait waits for: {expected, limit, start}, or null.
  let currentWait = null;
  // The controller's status request under way. There is never more than one: the native side
  // answers calls one after another, so requests sent while one hangs would only pile up
  // behind it and then run back to back.
  let statusCall = null;
  // When the controller last asked for the status, on the monotonic clock, so that a change of
  // the system time cannot stop the asking on return.
  let lastStatusAt = -Infinity;
  // The control that had the keyboard focus when it was disabled or hidden, until the focus can
  // go back to it (or, for a hidden one, to the open card).
  let focusOwed = null;

  function findInvoke() {
    const shell = window.velmoraShell;
    if (shell && shell.core && typeof shell.core.invoke === 'function') {
      return shell.core.invoke.bind(shell.core);
    }
    const bridge = window.__velmoraBridge;
    if (bridge && typeof bridge.invoke === 'function') {
      return bridge.invoke.bind(bridge);
    }
    return null;
  }

  function textOf(value) {
    try {
      return String(value);
    } catch (_) {
      return Object.prototype.toString.call(value);
    }
  }

  // Command failures arrive as plain texts; anything else (a shell fault, a thrown Error) is
  // reduced to its message so the user never sees "[object Object]".
  function failureText(reason) {
    if (typeof reason === 'string') return reason;
    if (reason instanceof Error) return reason.message;
    return textOf(reason);
  }

  // Always answers with a promise, also when the bridge is missing or throws synchronously.
  function call(command, args) {
    return new Promise((resolve, reject) => {
      if (invoke === null) {
        reject(TEXT.noBridge);
        return;
      }
      resolve(args === undefined ? invoke(command) : invoke(command, args));
    });
  }

  function isRecord(value) {
    return value !== null && typeof value === 'object';
  }

  // The pill's text, the hint and the message box are live regions: writing the same text again
  // would make a screen reader repeat it at every status answer.
  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  function showMessage(text, ok) {
    setText(message, text);
    message.classList.toggle('ok', ok === true);
    message.hidden = false;
  }

  function clearMessage() {
    message.hidden = true;
    message.textContent = '';
    message.classList.remove('ok');
  }

  function setPill(state, text) {
    pill.setAttribute('data-state', state);
    setText(statusText, text);
  }

  // A control that is disabled or hidden while it has the focus drops it to the body, and a
  // keyboard user would have to start again from the top. The focus goes back once the control
  // can take it; a hidden one hands it to the open card. A focus the user moved meanwhile stays.
  function settleFocus() {
    if (focusOwed === null) return;
    const active = document.activeElement;
    if (active !== null && active !== document.body && active !== focusOwed) {
      focusOwed = null;
      return;
    }
    if (focusOwed.hidden) focusOwed = openBtn;
    if (focusOwed.disabled) return;
    const target = focusOwed;
    focusOwed = null;
    target.focus();
  }

  function setEnabled(control, enabled) {
    if (!enabled && document.activeElement === control) focusOwed = control;
    control.disabled = !enabled;
    settleFocus();
  }

  function setShown(control, shown) {
    if (!shown && document.activeElement === control) focusOwed = control;
    control.hidden = !shown;
    settleFocus();
  }

  function render(state) {
    if (!isRecord(state)) {
      setPill('checking', TEXT.checking);
      return;
    }
    if (!state.installed) {
      setPill('missing', TEXT.notSetUp);
      setEnabled(openBtn, false);
      setText(lede, TEXT.notInstalledLede);
      return;
    }
    setEnabled(openBtn, true);
    if (state.running) {
      setPill('running', TEXT.running);
      setText(openTitle, TEXT.openTitleAgain);
      setText(openDesc, TEXT.openDescRunning);
      setShown(closeLink, true);
      setText(hint, TEXT.hintRunning);
    } else {
      setPill('ready', TEXT.ready);
      setText(openTitle, TEXT.openTitle);
      setText(openDesc, TEXT.openDesc);
      setShown(closeLink, false);
      setText(hint, TEXT.hintFirstLaunch);
    }
  }

  async function refresh() {
    const request = call('status');
    statusCall = request;
    lastStatusAt = performance.now();
    let state;
    try {
      state = await request;
    } catch (reason) {
      setPill('missing', TEXT.unreachable);
      showMessage(TEXT.unreachablePrefix + ' ' + failureText(reason));
      return undefined;
    } finally {
      if (statusCall === request) statusCall = null;
    }
    render(state);
    return state;
  }

  function waitForDesktop(expected, limit) {
    if (pollTimer !== null) clearInterval(pollTimer);
    currentWait = { expected, limit, start: Date.now() };
    pollTimer = setInterval(() => {
      // A tick that finds a request under way is skipped; that request's answer counts.
      if (statusCall === null) poll();
    }, POLL_INTERVAL_MS);
  }

  // One request of a wait. Its answer, however late, is judged by the wait that runs when it
  // arrives; with none running (it ended meanwhile) the answer only renders.
  async function poll() {
    const state = await refresh();
    const wait = currentWait;
    if (wait === null) return;
    const done = isRecord(state) && Boolean(state.running) === wait.expected;
    if (!done && Date.now() - wait.start <= wait.limit) return;
    clearInterval(pollTimer);
    pollTimer = null;
    currentWait = null;
    setEnabled(openBtn, true);
    if (wait.expected && !done) showMessage(TEXT.slowStart);
  }

  async function onOpen() {
    clearMessage();
    setEnabled(openBtn, false);
    setText(hint, TEXT.hintStarting);
    try {
      await call('open_desktop');
    } catch (reason) {
      setEnabled(openBtn, true);
      setText(hint, TEXT.hintFirstLaunch);
      showMessage(failureText(reason));
      return;
    }
    waitForDesktop(true, OPEN_WAIT_LIMIT_MS);
  }

  async function onClose() {
    clearMessage();
    setEnabled(closeLink, false);
    try {
      await call('close_desktop');
    } catch (reason) {
      setEnabled(closeLink, true);
      showMessage(failureText(reason));
      return;
    }
    setEnabled(closeLink, true);
    setText(hint, TEXT.hintClosing);
    waitForDesktop(false, CLOSE_WAIT_LIMIT_MS);
  }

  function disarm() {
    if (confirmTimer !== null) clearTimeout(confirmTimer);
    confirmTimer = null;
    confirmArmed = false;
    restartTitle.textContent = TEXT.restartTitle;
    restartDesc.textContent = TEXT.restartDesc;
  }

  // Only a deliberate second action confirms the restart: the later clicks of a double-click
  // (a click count above one) are ignored, and a held key's repeats are kept from clicking.
  async function onRestart(event) {
    if (event.detail > 1) return;
    clearMessage();
    if (!confirmArmed) {
      confirmArmed = true;
      restartTitle.textContent = TEXT.confirmTitle;
      restartDesc.textContent = TEXT.confirmDesc;
      if (confirmTimer !== null) clearTimeout(confirmTimer);
      confirmTimer = setTimeout(disarm, CONFIRM_WINDOW_MS);
      return;
    }
    // Confirmed: the texts stay as they are until a later arming click's timer restores them.
    confirmArmed = false;
    clearTimeout(confirmTimer);
    confirmTimer = null;
    setEnabled(restartBtn, false);
    try {
      await call('restart_into_velmora', { dryRun: false });
    } catch (reason) {
      setEnabled(restartBtn, true);
      showMessage(failureText(reason));
      return;
    }
    showMessage(TEXT.restarting, true);
  }

  openBtn.addEventListener('click', onOpen);
  closeLink.addEventListener('click', onClose);
  restartBtn.addEventListener('click', onRestart);
  restartBtn.addEventListener('keydown', (event) => {
    if (event.repeat && (event.key === 'Enter' || event.key === ' ')) event.preventDefault();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && confirmArmed) disarm();
  });
  // The program started with --open-desktop or --restart (also a later start, handed over):
  // the shell's "velmora:request" event acts as a click on the card. The restart is only
  // armed, never confirmed.
  window.addEventListener('velmora:request', (event) => {
    if (event.detail === 'open-desktop') openBtn.click();
    if (event.detail === 'restart' && !confirmArmed) restartBtn.click();
  });

  // The desktop can be opened, closed or set up elsewhere while the page stays open, so the page
  // asks again when the user comes back to the window. The answer is judged by a running wait,
  // as a tick's would be.
  function refreshOnReturn() {
    if (statusCall !== null || performance.now() - lastStatusAt < RETURN_REFRESH_GAP_MS) return;
    poll();
  }
  window.addEventListener('focus', (event) => {
    if (event.target === window) refreshOnReturn();
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') refreshOnReturn();
  });

  refresh();

  // --------------------------------------------------------------------- probe

  const qaErrors = [];
  window.__qa_errors = qaErrors;
  window.addEventListener('error', (event) => {
    qaErrors.push('uncaught: ' + event.message);
  });
  window.addEventListener('unhandledrejection', (event) => {
    qaErrors.push('rejection: ' + textOf(event.reason));
  });

  const CLICKABLE = 'button,a,[role=button]';
  const CONTRAST_SELECTORS = [
    '.brand-name',
    '.brand-sub',
    'h1',
    '.lede',
    '.card-title',
    '.card-desc',
    '.hint',
    '#status-text',
    '.link',
  ];
  const PAGE_BACKGROUND = [10, 14, 19];
  const COLOR = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)(?:\s*,\s*([\d.]+))?/;

  function isRendered(element) {
    return element.offsetParent !== null;
  }

  function measureViewport() {
    const root = document.documentElement;
    return {
      w: window.innerWidth,
      h: window.innerHeight,
      dpr: window.devicePixelRatio,
      scrollW: root.scrollWidth,
      clientW: root.clientWidth,
      scrollH: root.scrollHeight,
      clientH: root.clientHeight,
    };
  }

  function measureElements() {
    return Array.from(document.querySelectorAll(CLICKABLE))
      .filter(isRendered)
      .map((element) => {
        const rect = element.getBoundingClientRect();
        return {
          tag: element.tagName,
          text: element.innerText.trim().slice(0, 60).replace(/\s+/g, ' '),
          disabled: element.matches(':disabled'),
          x: Math.round(rect.x),
          y: Math.round(rect.y),
          w: Math.round(rect.width),
          h: Math.round(rect.height),
        };
      });
  }

  function findLayoutIssues(elements, viewport) {
    const issues = [];
    for (const e of elements) {
      if (e.x < 0 || e.y < 0 || e.x + e.w > viewport.w + 1 || e.y + e.h > viewport.h + 1) {
        issues.push({ issue: 'outside-window', text: e.text, rect: [e.x, e.y, e.w, e.h] });
      }
      if (e.h < 32) {
        issues.push({ issue: 'target-too-small', text: e.text, h: e.h });
      }
    }
    if (viewport.scrollW > viewport.clientW) {
      issues.push({ issue: 'horizontal-overflow', scrollW: viewport.scrollW });
    }
    return issues;
  }

  function parseColor(text) {
    const match = COLOR.exec(text);
    if (match === null) return null;
    const alpha = match[4] === undefined ? 1 : parseFloat(match[4]);
    return [parseFloat(match[1]), parseFloat(match[2]), parseFloat(match[3]), alpha];
  }

  function rgb(text) {
    const color = parseColor(text);
    return color === null ? null : color.slice(0, 3);
  }

  // Only background colours are seen: a gradient counts as whatever lies behind it.
  function effectiveBackground(element) {
    const layers = [];
    const root = document.documentElement;
    for (let node = element; node !== null && node !== root; node = node.parentElement) {
      const color = parseColor(getComputedStyle(node).backgroundColor);
      if (color === null || color[3] === 0) continue;
      layers.push(color);
      if (color[3] >= 1) break;
    }
    if (layers.length === 0) return PAGE_BACKGROUND.slice();
    const result = layers[layers.length - 1].slice(0, 3);
    for (let i = layers.length - 2; i >= 0; i--) {
      const alpha = layers[i][3];
      for (let c = 0; c < 3; c++) {
        result[c] = result[c] * (1 - alpha) + layers[i][c] * alpha;
      }
    }
    return result;
  }

  function luminance(color) {
    const linear = color.map((channel) => {
      const s = channel / 255;
      return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
  }

  function contrast(a, b) {
    const la = luminance(a);
    const lb = luminance(b);
    const ratio = (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
    return Math.round(ratio * 100) / 100;
  }

  function measureContrast() {
    const entries = [];
    for (const sel of CONTRAST_SELECTORS) {
      for (const element of document.querySelectorAll(sel)) {
        if (!isRendered(element)) continue;
        const style = getComputedStyle(element);
        const color = rgb(style.color);
        if (color === null) continue;
        const ratio = contrast(color, effectiveBackground(element));
        entries.push({
          sel,
          text: element.innerText.trim().slice(0, 40),
          ratio,
          fontSize: style.fontSize,
          pass: ratio >= 4.5,
        });
      }
    }
    return entries;
  }

  async function probeBackend() {
    try {
      const state = await call('status');
      return state === undefined ? null : state;
    } catch (reason) {
      return { error: failureText(reason) };
    }
  }

  window.__runDogfood = async function () {
    const report = {
      viewport: {},
      elements: [],
      layout: [],
      contrast: [],
      backend: null,
      errors: [],
    };
    try {
      report.viewport = measureViewport();
      report.elements = measureElements();
      report.layout = findLayoutIssues(report.elements, report.viewport);
      report.contrast = measureContrast();
      report.backend = await probeBackend();
      report.errors = Array.from(window.__qa_errors);
    } catch (failure) {
      report.harness_error = textOf(failure);
    }
    try {
      await call('dogfood_write', { name: 'probe', content: JSON.stringify(report, null, 2) });
    } catch (_) {
      // Outside dogfood mode the write is refused; the probe leaves no trace.
    }
  };
})();
