(function () {
  'use strict';

  // ----------------------------------------------------------------- languages

  const SOURCE_LANGUAGE = 'en';
  const PSEUDO_LANGUAGE = 'qps-ploc';
  const LANGUAGES = [SOURCE_LANGUAGE, 'de', 'fr', 'es', 'pt-BR', 'ja', 'zh-Hans', PSEUDO_LANGUAGE];

  function shipped(tag) {
    const lower = String(tag).replace(/_/g, '-').toLowerCase();
    return LANGUAGES.find((language) => language.toLowerCase() === lower) || null;
  }

  // One of the user's languages as the browser names it: the whole tag, then its language. The
  // pseudo-language is for tests and never a user's choice.
  function matchUserLanguage(tag) {
    const exact = shipped(tag);
    if (exact !== null) return exact === PSEUDO_LANGUAGE ? null : exact;
    const lower = String(tag).replace(/_/g, '-').toLowerCase();
    const language = lower.split('-')[0];
    if (language === 'pt') return 'pt-BR';
    if (language === 'zh') {
      // Chinese without a script or region is read as Simplified, as the program reads it.
      const simplified = lower === 'zh' || lower === 'zh-cn' || lower === 'zh-sg' || lower.startsWith('zh-hans-');
      return simplified ? 'zh-Hans' : null;
    }
    const match = shipped(language);
    return match === PSEUDO_LANGUAGE ? null : match;
  }

  // The shell chose from the system's settings; opened without it, the page chooses alike.
  function chooseLanguage() {
    const shell = window.velmoraShell;
    if (shell && typeof shell.language === 'string' && shipped(shell.language) !== null) {
      return shipped(shell.language);
    }
    const preferred = Array.isArray(navigator.languages) ? navigator.languages : [navigator.language];
    for (const tag of preferred) {
      if (typeof tag !== 'string') continue;
      const match = matchUserLanguage(tag);
      if (match !== null) return match;
    }
    return SOURCE_LANGUAGE;
  }

  const language = chooseLanguage();
  const PLACEHOLDER = /\{([A-Za-z][A-Za-z0-9_]*)\}/g;
  // The language whose texts the page shows, and its rules for numbers.
  let shownLanguage = SOURCE_LANGUAGE;
  let texts = {};
  let pluralRules = new Intl.PluralRules(SOURCE_LANGUAGE);
  let numbers = new Intl.NumberFormat(SOURCE_LANGUAGE, { useGrouping: false });
  // Catalogs that could not be read; the probe reports them.
  const textsFailures = [];

  function loadCatalog(tag) {
    return fetch('lang/' + tag + '.json').then((response) => {
      if (!response.ok) throw new Error('lang/' + tag + '.json: ' + response.status);
      return response.json();
    });
  }

  function useLanguage(tag, catalog) {
    shownLanguage = tag;
    texts = catalog;
    // The pseudo-language is English in disguise, with English's plural forms and digits.
    const rules = tag === PSEUDO_LANGUAGE ? SOURCE_LANGUAGE : tag;
    pluralRules = new Intl.PluralRules(rules);
    numbers = new Intl.NumberFormat(rules, { useGrouping: false });
  }

  function noteFailure(failure) {
    textsFailures.push('texts: ' + textOf(failure && failure.message !== undefined ? failure.message : failure));
  }

  // Never fails: without its catalog the page falls back to English, and without that to the
  // markup's own texts, so that it is never left hidden.
  const textsReady = loadCatalog(language)
    .then((catalog) => useLanguage(language, catalog))
    .catch((failure) => {
      if (language === SOURCE_LANGUAGE) throw failure;
      noteFailure(failure);
      return loadCatalog(SOURCE_LANGUAGE).then((catalog) => useLanguage(SOURCE_LANGUAGE, catalog));
    })
    .catch(noteFailure);

  function has(key) {
    return Object.prototype.hasOwnProperty.call(texts, key) && typeof texts[key] === 'string';
  }

  function t(key, values) {
    const template = has(key) ? texts[key] : key;
    if (values === undefined) return template;
    return template.replace(PLACEHOLDER, (whole, name) =>
      Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
    );
  }

  // A text that holds a number in the language's plural form for it.
  function tCount(key, count) {
    const form = key + '#' + pluralRules.select(count);
    return t(has(form) ? form : key + '#other', { count: numbers.format(count) });
  }

  // The commands answer in English; the page shows their own texts in its language and keeps
  // what came from Windows, WSL or the boot switcher (a reason, a path, a code) as it came.
  const FAILURES = [
    [/^Velmora is not set up on this PC yet\.$/, () => t('failNotSetUp')],
    [/^Could not start the Velmora desktop: ([\s\S]*)$/, (m) => t('failStartDesktop', { reason: translated(m[1]) })],
    [/^Could not check the Velmora desktop: ([\s\S]*)$/, (m) => t('failCheckDesktop', { reason: translated(m[1]) })],
    [/^program not found$/, () => t('failProgramNotFound')],
    [/^LOCALAPPDATA is not set\.$/, () => t('failLocalAppData')],
    [/^SystemRoot is not set\.$/, () => t('failSystemRoot')],
    [/^The Windows folder could not be found\.$/, () => t('failWindowsFolder')],
    [/^No Velmora boot entry was found in the firmware list\.$/, () => t('failNoBootEntry')],
    [/^The boot switcher on disk was changed before it could run; nothing was done\.$/, () => t('failScriptChanged')],
    [
      /^The folder "([\s\S]*)" is a link to another place, so the boot switcher was not written there\.$/,
      (m) => t('failFolderLink', { folder: m[1] }),
    ],
    [
      /^The folder "([\s\S]*)" belongs to another user, so the boot switcher was not written there\.$/,
      (m) => t('failFolderNotOwned', { folder: m[1] }),
    ],
    [/^Windows did not restart: another user is signed in to this PC\. Nothing was changed\.$/, () => t('failOtherUser')],
    [
      /^Windows did not restart: another restart or shutdown is already under way\. Nothing was changed\.$/,
      () => t('failShutdownUnderWay'),
    ],
    [/^Windows did not restart \(error (\d+)\)\. Nothing was changed\.$/, (m) => t('failRestartError', { code: m[1] })],
    [
      /^Windows did not restart, and the one-time boot choice could not be undone: Velmora starts at the next restart\.$/,
      () => t('failNotUndone'),
    ],
    [/^The restart was cancelled at the administrator prompt\. Nothing was changed\.$/, () => t('failPromptDeclined')],
    // What PowerShell wrote may follow the exit code.
    [
      /^The boot switcher could not run \(exit (-?\d+)\)\.(?: ([\s\S]*))?$/,
      (m) => t('failBootSwitcherExit', { code: m[1] }) + (m[2] ? ' ' + m[2] : ''),
    ],
    [/^The boot switcher could not run: ([\s\S]*)$/, (m) => t('failBootSwitcher', { reason: m[1] })],
  ];
  const NO_WSL = 'WSL is not installed on this PC.';

  function translated(text) {
    for (const [pattern, show] of FAILURES) {
      const match = pattern.exec(text);
      if (match !== null) return show(match);
    }
    return text;
  }

  // ---------------------------------------------------------------- controller

  const POLL_INTERVAL_MS = 2000;
  const OPEN_WAIT_LIMIT_MS = 120000;
  const CLOSE_WAIT_LIMIT_MS = 20000;
  const CONFIRM_WINDOW_MS = 6000;
  const RETURN_REFRESH_GAP_MS = 2000;
  // Windows restarts 8 s after it accepted the restart; a window still open this long after the
  // answer means that the restart did not happen.
  const RESTART_OVERDUE_MS = 60000;
  const SLOW_START_COMMAND = 'wsl -d velmora -- cat /tmp/velmora-desktop.log';
  const NO_BRIDGE = Symbol('no bridge');
  const NOTHING_PENDING = Object.freeze({ pending: false, entry: '' });

  const invoke = findInvoke();

  const pill = document.getElementById('status-pill');
  const statusText = document.getElementById('status-text');
  const headline = document.querySelector('h1');
  const openBtn = document.getElementById('open-btn');
  const openTitle = document.getElementById('open-title');
  const openDesc = document.getElementById('open-desc');
  const restartBtn = document.getElementById('restart-btn');
  const restartTitle = restartBtn.querySelector('.card-title');
  const restartDesc = restartBtn.querySelector('.card-desc');
  const pendingCard = document.getElementById('pending-card');
  const pendingTitle = document.getElementById('pending-title');
  const pendingDesc = document.getElementById('pending-desc');
  const pendingRestart = document.getElementById('pending-restart');
  const keepWindows = document.getElementById('keep-windows');
  const closeLink = document.getElementById('close-link');
  const hint = document.getElementById('hint');
  const message = document.getElementById('message');
  const lede = document.getElementById('lede');
  const statusDetail = document.getElementById('status-detail');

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
  // The boot choice the restart card shows.
  let bootChoice = NOTHING_PENDING;
  // The boot_choice request under way, and the number of the latest one: only its answer counts.
  let bootCall = null;
  let bootSerial = 0;
  // "idle"; "calling" while restart_into_velmora or clear_boot_choice has not answered;
  // "accepted" from Windows' acceptance of the restart until it is overdue.
  let restartState = 'idle';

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

  // A failure as it came. Command failures arrive as plain texts; anything else (a shell fault,
  // a thrown Error) is reduced to its message so the user never sees "[object Object]".
  function describe(reason) {
    if (reason === NO_BRIDGE) return t('messageNoBridge');
    if (typeof reason === 'string') return reason;
    if (reason instanceof Error) return reason.message;
    return textOf(reason);
  }

  // A failure as the user reads it.
  function failureText(reason) {
    return typeof reason === 'string' ? translated(reason) : describe(reason);
  }

  // Always answers with a promise, also when the bridge is missing or throws synchronously.
  function call(command, args) {
    return new Promise((resolve, reject) => {
      if (invoke === null) {
        reject(NO_BRIDGE);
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

  // The static texts, in the page's language; the page is shown only once they are there.
  // Without a catalog the markup keeps its own.
  function showTexts() {
    document.documentElement.lang = shownLanguage;
    const put = (element, key) => {
      if (has(key)) setText(element, t(key));
    };
    put(statusText, 'statusChecking');
    if (has('headlineFirst') && has('headlineSecond')) {
      headline.replaceChildren(t('headlineFirst'), document.createElement('br'), t('headlineSecond'));
    }
    put(lede, 'lede');
    put(openTitle, 'openTitle');
    put(openDesc, 'openDesc');
    put(restartTitle, 'restartTitle');
    put(restartDesc, 'restartDesc');
    put(pendingTitle, 'pendingTitle');
    put(pendingDesc, 'pendingDescNoEntry');
    put(pendingRestart, 'pendingRestart');
    put(keepWindows, 'pendingKeepWindows');
    put(closeLink, 'closeLink');
    put(hint, 'hintFirstLaunch');
    document.documentElement.hidden = false;
  }

  function showDetail(detail) {
    const text = detail === NO_WSL ? t('detailNoWsl') : detail;
    setText(statusDetail, text);
    statusDetail.hidden = text === '';
  }

  function render(state) {
    if (!isRecord(state)) {
      setPill('checking', t('statusChecking'));
      return;
    }
    if (!state.installed) {
      setPill('missing', t('statusNotSetUp'));
      setEnabled(openBtn, false);
      setText(lede, t('ledeNotInstalled'));
      showDetail(typeof state.detail === 'string' ? state.detail : '');
      return;
    }
    showDetail('');
    setEnabled(openBtn, true);
    if (state.running) {
      setPill('running', t('statusRunning'));
      setText(openTitle, t('openTitleAgain'));
      setText(openDesc, t('openDescRunning'));
      setShown(closeLink, true);
      setText(hint, t('hintRunning'));
    } else {
      setPill('ready', t('statusReady'));
      setText(openTitle, t('openTitle'));
      setText(openDesc, t('openDesc'));
      setShown(closeLink, false);
      setText(hint, t('hintFirstLaunch'));
    }
  }

  async function refresh() {
    const request = call('status');
    statusCall = request;
    lastStatusAt = performance.now();
    let state;
    let failure = null;
    try {
      state = await request;
    } catch (reason) {
      failure = { reason };
    } finally {
      if (statusCall === request) statusCall = null;
    }
    await textsReady;
    if (failure !== null) {
      setPill('missing', t('statusUnreachable'));
      showMessage(t('messageUnreachable', { reason: failureText(failure.reason) }));
      return undefined;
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
    if (wait.expected && !done) showMessage(t('messageSlowStart', { command: SLOW_START_COMMAND }));
  }

  async function onOpen() {
    clearMessage();
    setEnabled(openBtn, false);
    setText(hint, t('hintStarting'));
    try {
      await call('open_desktop');
    } catch (reason) {
      setEnabled(openBtn, true);
      setText(hint, t('hintFirstLaunch'));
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
    setText(hint, t('hintClosing'));
    waitForDesktop(false, CLOSE_WAIT_LIMIT_MS);
  }

  // ------------------------------------------------------------ restart card

  // The title and description that the confirmation borrows: the restart card's, or the
  // pending card's while a boot choice is pending.
  function restartTexts() {
    return bootChoice.pending ? [pendingTitle, pendingDesc] : [restartTitle, restartDesc];
  }

  function restTexts() {
    setText(restartTitle, t('restartTitle'));
    setText(restartDesc, t('restartDesc'));
    setText(pendingTitle, t('pendingTitle'));
    setText(pendingDesc, bootChoice.entry === '' ? t('pendingDescNoEntry') : t('pendingDesc', { entry: bootChoice.entry }));
  }

  function setRestartEnabled(enabled) {
    setEnabled(restartBtn, enabled);
    setEnabled(pendingRestart, enabled);
    setEnabled(keepWindows, enabled);
  }

  function disarm() {
    if (confirmTimer !== null) clearTimeout(confirmTimer);
    confirmTimer = null;
    confirmArmed = false;
    restTexts();
  }

  function arm() {
    confirmArmed = true;
    const [title, desc] = restartTexts();
    setText(title, t('restartConfirmTitle'));
    setText(desc, tCount('restartConfirmDesc', CONFIRM_WINDOW_MS / 1000));
    if (confirmTimer !== null) clearTimeout(confirmTimer);
    confirmTimer = setTimeout(disarm, CONFIRM_WINDOW_MS);
  }

  // Shows the restart card, or the pending card, for the boot choice, resting and unarmed; the
  // focus moves along. An unchanged choice changes nothing unless the card is to start afresh.
  function showBootChoice(choice, afresh) {
    const same = choice.pending === bootChoice.pending && choice.entry === bootChoice.entry;
    if (same && !afresh) return;
    if (choice.pending !== bootChoice.pending) {
      const leaving = bootChoice.pending ? pendingCard : restartBtn;
      const entering = choice.pending ? pendingRestart : restartBtn;
      if (leaving.contains(document.activeElement)) {
        document.activeElement.blur();
        focusOwed = entering;
      } else if (focusOwed !== null && leaving.contains(focusOwed)) {
        focusOwed = entering;
      }
      restartBtn.hidden = choice.pending;
      pendingCard.hidden = !choice.pending;
    }
    bootChoice = choice;
    disarm();
    settleFocus();
  }

  function readBootChoice(answer) {
    if (!isRecord(answer) || answer.pending !== true) return NOTHING_PENDING;
    return Object.freeze({ pending: true, entry: typeof answer.entry === 'string' ? answer.entry : '' });
  }

  // A failed request counts as nothing pending; an answer overtaken by a later request is null.
  function askBootChoice() {
    const serial = ++bootSerial;
    const request = call('boot_choice').then(readBootChoice, () => NOTHING_PENDING);
    bootCall = request;
    return request.then(async (choice) => {
      if (bootCall === request) bootCall = null;
      await textsReady;
      return serial === bootSerial ? choice : null;
    });
  }

  // While a restart is under way its own outcome decides what the card shows.
  async function refreshBootChoice() {
    if (restartState !== 'idle' || bootCall !== null) return;
    const choice = await askBootChoice();
    if (choice !== null && restartState === 'idle') showBootChoice(choice);
  }

  // Only a deliberate second action confirms the restart: the later clicks of a double-click
  // (a click count above one) are ignored, and a held key's repeats are kept from clicking.
  async function onRestart(event) {
    if (event.detail > 1) return;
    clearMessage();
    if (!confirmArmed) {
      arm();
      return;
    }
    // Confirmed: the texts stay as they are until a later arming click's timer restores them.
    confirmArmed = false;
    clearTimeout(confirmTimer);
    confirmTimer = null;
    restartState = 'calling';
    setRestartEnabled(false);
    try {
      await call('restart_into_velmora', { dryRun: false });
    } catch (reason) {
      restartState = 'idle';
      setRestartEnabled(true);
      showMessage(failureText(reason));
      // A failed restart may leave the one-time boot choice set.
      refreshBootChoice();
      return;
    }
    restartState = 'accepted';
    showMessage(t('restarting'), true);
    setTimeout(restartOverdue, RESTART_OVERDUE_MS);
  }

  async function restartOverdue() {
    const choice = await askBootChoice();
    restartState = 'idle';
    if (!message.hidden && message.classList.contains('ok') && message.textContent === t('restarting')) clearMessage();
    showBootChoice(choice === null ? bootChoice : choice, true);
    setRestartEnabled(true);
  }

  async function onKeepWindows() {
    clearMessage();
    disarm();
    restartState = 'calling';
    setRestartEnabled(false);
    try {
      await call('clear_boot_choice');
    } catch (reason) {
      restartState = 'idle';
      setRestartEnabled(true);
      showMessage(failureText(reason));
      return;
    }
    restartState = 'idle';
    // An answer asked for before the choice was cleared no longer counts.
    bootSerial++;
    setRestartEnabled(true);
    showBootChoice(NOTHING_PENDING);
  }

  function ignoreHeldKey(event) {
    if (event.repeat && (event.key === 'Enter' || event.key === ' ')) event.preventDefault();
  }

  openBtn.addEventListener('click', onOpen);
  closeLink.addEventListener('click', onClose);
  restartBtn.addEventListener('click', onRestart);
  pendingRestart.addEventListener('click', onRestart);
  keepWindows.addEventListener('click', onKeepWindows);
  restartBtn.addEventListener('keydown', ignoreHeldKey);
  pendingRestart.addEventListener('keydown', ignoreHeldKey);
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && confirmArmed) disarm();
  });
  // The program started with --open-desktop or --restart (also a later start, handed over):
  // the shell's "velmora:request" event acts as a click on the card. The restart is only
  // armed, never confirmed.
  window.addEventListener('velmora:request', (event) => {
    if (event.detail === 'open-desktop') openBtn.click();
    if (event.detail === 'restart' && !confirmArmed) {
      (bootChoice.pending ? pendingRestart : restartBtn).click();
    }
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
    if (document.visibilityState !== 'visible') return;
    refreshOnReturn();
    refreshBootChoice();
  });

  // Both questions go out at once; their answers show once the texts are there.
  refresh();
  refreshBootChoice();
  textsReady.then(showTexts);

  // --------------------------------------------------------------------- probe

  const qaErrors = [];
  window.__qa_errors = qaErrors;
  window.addEventListener('error', (event) => {
    qaErrors.push('uncaught: ' + event.message);
  });
  window.addEventListener('unhandledrejection', (event) => {
    qaErrors.push('rejection: ' + textOf(event.reason));
  });
  textsReady.then(() => qaErrors.push(...textsFailures));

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
      return { error: describe(reason) };
    }
  }

  window.__runDogfood = async function () {
    const report = {
      language: document.documentElement.lang,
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
