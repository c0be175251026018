'use strict';
// The page in each of its languages: which one it takes, that it shows no other one first,
// that every text a user meets is in it, the command failures translated around what Windows
// said, and that the layout holds in every state. A screenshot of each state in each language
// is kept under build/page-shots/<tag>/ for a person to look at.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { withPage, openPage, until, ensureDir, STATUS } = require('./harness');
const { SRC } = require('./server');
const { SHIPPED, NAMES } = require('../../tools/lang/catalogs');

const SHOTS = path.resolve(__dirname, '..', '..', 'build', 'page-shots');
const catalogs = Object.fromEntries(
  SHIPPED.map((tag) => [tag, JSON.parse(fs.readFileSync(path.join(SRC, 'lang', `${tag}.json`), 'utf8'))]),
);
const EN = catalogs.en;

// ------------------------------------------------------------ choosing the language

test('the language: the shell\'s when it set one, else the browser\'s by its tag, then by its language', async () => {
  const cases = [
    ['the shell chose', { language: 'ja', languages: ['de-DE'] }, 'ja'],
    ['the shell chose the pseudo-language', { language: 'qps-ploc', languages: ['de-DE'] }, 'qps-ploc'],
    ['the shell named a language that is not shipped', { language: 'it', languages: ['fr-FR'] }, 'fr'],
    ['the browser\'s locale', { locale: 'de-DE' }, 'de'],
    ['a whole tag', { languages: ['pt-BR'] }, 'pt-BR'],
    ['a whole tag in other letter case', { languages: ['ZH-hans'] }, 'zh-Hans'],
    ['by its language', { languages: ['fr-CA'] }, 'fr'],
    ['by its language, with a region of digits', { languages: ['es-419'] }, 'es'],
    ['Portuguese of Portugal', { languages: ['pt-PT'] }, 'pt-BR'],
    ['Chinese of China', { languages: ['zh-CN'] }, 'zh-Hans'],
    ['Chinese of Singapore', { languages: ['zh-SG'] }, 'zh-Hans'],
    ['Chinese alone, as the program reads it', { languages: ['zh'] }, 'zh-Hans'],
    ['Simplified Chinese of Hong Kong', { languages: ['zh-Hans-HK'] }, 'zh-Hans'],
    ['Traditional Chinese is not Simplified: the next language counts', { languages: ['zh-TW', 'zh-Hant-HK', 'ja-JP'] }, 'ja'],
    ['the first that is shipped', { languages: ['it-IT', 'nl', 'es-MX', 'de'] }, 'es'],
    ['none shipped', { languages: ['it-IT', 'nl'] }, 'en'],
    ['the pseudo-language is never the user\'s', { languages: ['qps-ploc', 'de'] }, 'de'],
    ['English first', { languages: ['en-GB', 'de'] }, 'en'],
  ];
  for (const [name, options, tag] of cases) {
    await withPage({ ...options, script: { status: ['hold'] } }, async (p) => {
      const shown = await p.page.evaluate(() => ({
        lang: document.documentElement.lang,
        lede: document.getElementById('lede').textContent,
        h1: document.querySelector('h1').innerText,
        pill: document.getElementById('status-text').textContent,
      }));
      const texts = catalogs[tag];
      assert.deepEqual(shown, {
        lang: tag,
        lede: texts.lede,
        h1: texts.headlineFirst + '\n' + texts.headlineSecond,
        pill: texts.statusChecking,
      }, name);
    });
  }
});

test('no English first: the page stays hidden until its texts are there', async () => {
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  const p = await openPage({
    language: 'ja',
    script: { status: [STATUS.ready] },
    routes: [['**/lang/ja.json', (route) => held.then(() => route.continue())]],
    waitShown: false,
  });
  try {
    // Loaded and its status answered, but no texts yet: nothing of it is drawn.
    await until(p.page, () => document.readyState === 'complete');
    const early = await p.page.evaluate(() => ({
      hidden: document.documentElement.hidden,
      drawn: document.getElementById('open-btn').getClientRects().length,
    }));
    assert.deepEqual(early, { hidden: true, drawn: 0 });
    release();
    await until(p.page, () => !document.documentElement.hidden);
    const late = await p.page.evaluate(() => ({
      lang: document.documentElement.lang,
      pill: document.getElementById('status-text').textContent,
      title: document.getElementById('open-title').textContent,
    }));
    assert.deepEqual(late, { lang: 'ja', pill: catalogs.ja.statusReady, title: catalogs.ja.openTitle });
  } finally {
    await p.close();
  }
});

test('a catalog that cannot be read: English instead, and the probe reports it', async () => {
  const cases = [
    ['the chosen one', ['ja'], 'en', ['texts: lang/ja.json: 404']],
    ['English too: the markup\'s own texts', ['ja', 'en'], 'en', ['texts: lang/ja.json: 404', 'texts: lang/en.json: 404']],
  ];
  for (const [name, unreadable, tag, errors] of cases) {
    await withPage({ language: 'ja', unreadable, allowErrors: true, script: { status: ['hold', STATUS.ready] } }, async (p) => {
      assert.equal(await p.page.evaluate(() => document.documentElement.lang), tag, name);
      assert.equal(await p.page.evaluate(() => document.getElementById('lede').textContent), EN.lede, name);
      await p.page.evaluate(() => window.__runDogfood());
      const [{ report }] = await p.reports();
      assert.deepEqual([report.language, report.errors], [tag, errors], name);
    });
  }
});

test('the probe report names the language that the page shows', async () => {
  for (const tag of ['ja', 'qps-ploc']) {
    await withPage({ language: tag, script: { status: ['hold', STATUS.ready] } }, async (p) => {
      await p.page.evaluate(() => window.__runDogfood());
      const [{ report, text }] = await p.reports();
      assert.equal(report.language, tag);
      assert.ok(text.startsWith(`{\n  "language": "${tag}",\n  "viewport": {`), text);
    });
  }
});

// -------------------------------------------------------------------------- fonts

// The fonts that drew the node's glyphs, as the browser reports them.
async function fontsOf(page, selector) {
  const session = await page.context().newCDPSession(page);
  await session.send('DOM.enable');
  await session.send('CSS.enable');
  const { root } = await session.send('DOM.getDocument');
  const { nodeId } = await session.send('DOM.querySelector', { nodeId: root.nodeId, selector });
  const { fonts } = await session.send('CSS.getPlatformFontsForNode', { nodeId });
  return fonts.map((font) => font.familyName);
}

test('Japanese and Chinese name their fonts after the Latin ones, and draw with them', async () => {
  const latin = '"Segoe UI Variable Display", "Segoe UI"';
  const cases = [
    ['ja', `${latin}, "Yu Gothic UI", "Meiryo UI", "Noto Sans CJK JP", system-ui, sans-serif`, 'Noto Sans CJK JP'],
    ['zh-Hans', `${latin}, "Microsoft YaHei UI", "Noto Sans CJK SC", system-ui, sans-serif`, 'Noto Sans CJK SC'],
  ];
  for (const [tag, stack, drawnWith] of cases) {
    await withPage({ language: tag, script: { status: [STATUS.running] } }, async (p) => {
      const families = await p.page.evaluate(() =>
        ['html', 'body', '#open-btn', '#close-link', '#pending-restart'].map((s) => getComputedStyle(document.querySelector(s)).fontFamily),
      );
      assert.deepEqual(families, Array(5).fill(stack), tag);
      // Without a Windows font here, the set-up's Noto fonts draw every glyph: no empty boxes.
      for (const selector of ['h1', '#open-desc', '#status-text']) {
        assert.deepEqual([...new Set(await fontsOf(p.page, selector))], [drawnWith], `${tag} ${selector}`);
      }
    });
  }
});

// -------------------------------------------------------------- command failures

test('the commands\' failures in the page\'s language, what Windows or the script said kept as it came', async () => {
  const REASON = 'Access is denied. (os error 5)';
  const cases = [
    ['Windows did not restart: another user is signed in to this PC. Nothing was changed.',
      'Windows wurde nicht neu gestartet: Ein anderer Benutzer ist an diesem PC angemeldet. Es wurde nichts geändert.'],
    ['Windows did not restart: another restart or shutdown is already under way. Nothing was changed.',
      'Windows wurde nicht neu gestartet: Ein anderer Neustart oder ein Herunterfahren wird bereits ausgeführt. Es wurde nichts geändert.'],
    ['Windows did not restart (error 1450). Nothing was changed.',
      'Windows wurde nicht neu gestartet (Fehler 1450). Es wurde nichts geändert.'],
    ['Windows did not restart, and the one-time boot choice could not be undone: Velmora starts at the next restart.',
      'Windows wurde nicht neu gestartet, und die einmalige Startauswahl konnte nicht rückgängig gemacht werden: Velmora startet beim nächsten Neustart.'],
    ['The restart was cancelled at the administrator prompt. Nothing was changed.',
      'Der Neustart wurde in der Benutzerkontensteuerung abgebrochen. Es wurde nichts geändert.'],
    ['The boot switcher could not run: bcdedit: The boot configuration data store could not be opened.',
      'Der Startumschalter konnte nicht ausgeführt werden: bcdedit: The boot configuration data store could not be opened.'],
    ['The boot switcher could not run (exit -1).', 'Der Startumschalter konnte nicht ausgeführt werden (Exitcode -1).'],
    ['The boot switcher could not run (exit 1). Start-Process : The operation was canceled by the user.',
      'Der Startumschalter konnte nicht ausgeführt werden (Exitcode 1). Start-Process : The operation was canceled by the user.'],
    ['The boot switcher could not run (exit 1). ', 'Der Startumschalter konnte nicht ausgeführt werden (Exitcode 1).'],
    ['LOCALAPPDATA is not set.', 'LOCALAPPDATA ist nicht festgelegt.'],
    ['SystemRoot is not set.', 'SystemRoot ist nicht festgelegt.'],
    ['The Windows folder could not be found.', 'Der Windows-Ordner wurde nicht gefunden.'],
    ['No Velmora boot entry was found in the firmware list.', 'In der Startliste der Firmware wurde kein Velmora-Starteintrag gefunden.'],
    ['The boot switcher on disk was changed before it could run; nothing was done.',
      'Der Startumschalter auf dem Datenträger wurde geändert, bevor er ausgeführt werden konnte. Es wurde nichts ausgeführt.'],
    ['The folder "C:\\Users\\ana\\AppData\\Local\\Velmora Switch" is a link to another place, so the boot switcher was not written there.',
      'Der Ordner „C:\\Users\\ana\\AppData\\Local\\Velmora Switch“ ist ein Link zu einem anderen Ort, daher wurde der Startumschalter dort nicht gespeichert.'],
    ['The folder "D:\\x" belongs to another user, so the boot switcher was not written there.',
      'Der Ordner „D:\\x“ gehört einem anderen Benutzer, daher wurde der Startumschalter dort nicht gespeichert.'],
    ['program not found', 'Programm nicht gefunden'],
    [REASON, REASON],
    ['call refused', 'call refused'],
  ];
  await withPage({ language: 'de', script: { status: [STATUS.ready], boot_choice: [{ ok: { pending: false } }] } }, async (p) => {
    for (const [failure, shown] of cases) {
      await p.script('restart_into_velmora', { fail: failure });
      await p.click('#restart-btn');
      await p.click('#restart-btn');
      assert.equal((await p.view()).message.text, shown, failure);
    }
  });
  const opening = [
    ['Velmora is not set up on this PC yet.', 'Velmora ist auf diesem PC noch nicht eingerichtet.'],
    ['Could not start the Velmora desktop: program not found', 'Der Velmora-Desktop konnte nicht gestartet werden: Programm nicht gefunden'],
    [`Could not start the Velmora desktop: ${REASON}`, `Der Velmora-Desktop konnte nicht gestartet werden: ${REASON}`],
    ['Could not check the Velmora desktop: The operation timed out. (os error 1460)',
      'Der Velmora-Desktop konnte nicht geprüft werden: The operation timed out. (os error 1460)'],
  ];
  await withPage({ language: 'de', script: { status: [STATUS.ready] } }, async (p) => {
    for (const [failure, shown] of opening) {
      await p.script('open_desktop', { fail: failure });
      await p.click('#open-btn');
      assert.equal((await p.view()).message.text, shown, failure);
    }
  });
  await withPage({ language: 'de', script: { status: [{ fail: 'program not found' }] } }, async (p) => {
    assert.equal((await p.view()).message.text, 'Windows konnte die Velmora-Umgebung nicht erreichen. Programm nicht gefunden');
  });
  await withPage({ language: 'de', globals: 'none' }, async (p) => {
    assert.equal((await p.view()).message.text, 'Windows konnte die Velmora-Umgebung nicht erreichen. Dieses Fenster hat keine Verbindung zum Programm Velmora Switch.');
  });
});

// ---------------------------------------------------- every state in every language

const CHOICE = { ok: { pending: true, entry: 'Velmora Linux' } };
const notSetUp = (detail) => ({ ok: { installed: false, running: false, detail } });
const WSL_SAYS =
  'Windows Subsystem for Linux has no installed distributions.\n' +
  "Use 'wsl.exe --list --online' to list available distributions\n" +
  "and 'wsl.exe --install <Distro>' to install.";
// As long as the status lets a detail be: 500 characters and the ellipsis.
const LONGEST_DETAIL =
  ('The Windows Subsystem for Linux could not start: Error code: Wsl/Service/CreateInstance/E_ACCESSDENIED. ' +
    'Path: C:\\Users\\ana\\AppData\\Local\\Packages\\CanonicalGroupLimited\\LocalState\\ext4.vhdx\n').repeat(3).slice(0, 500) + '…';
const clickTwice = (selector) => async (p) => {
  await p.click(selector);
  await p.run(1000);
  await p.click(selector);
};

const STATES = [
  ['checking', { status: ['hold'] }],
  ['ready', { status: [STATUS.ready] }],
  ['desktop open', { status: [STATUS.running] }],
  ['not set up', { status: [STATUS.missing] }],
  ['not set up, no WSL', { status: [notSetUp('WSL is not installed on this PC.')] }],
  ['not set up, what WSL said', { status: [notSetUp(WSL_SAYS)] }],
  ['not set up, the longest detail', { status: [notSetUp(LONGEST_DETAIL)] }],
  ['unreachable', { status: [{ fail: 'The system cannot find the file specified. (os error 2)' }] }],
  ['no connection to the program', { globals: 'none' }],
  ['starting', { status: [STATUS.ready], open_desktop: ['hold'] }, (p) => p.click('#open-btn')],
  ['closing', { status: [STATUS.running], close_desktop: [{ ok: null }] }, (p) => p.click('#close-link')],
  ['slow start', { status: [STATUS.ready], open_desktop: [{ ok: null }] }, async (p) => {
    await p.click('#open-btn');
    await p.run(122000);
  }],
  ['restart confirmation', { status: [STATUS.running] }, (p) => p.click('#restart-btn')],
  ['restarting', { status: [STATUS.running], restart_into_velmora: [{ ok: 'rebooting' }] }, clickTwice('#restart-btn')],
  ['pending boot choice', { status: [STATUS.running], boot_choice: [CHOICE] }],
  ['pending boot choice, no entry named', { status: [STATUS.ready], boot_choice: [{ ok: { pending: true } }] }],
  ['pending boot choice, confirmation', { status: [STATUS.running], boot_choice: [CHOICE] }, (p) => p.click('#pending-restart')],
  ['pending boot choice, restarting', { status: [STATUS.running], boot_choice: [CHOICE], restart_into_velmora: [{ ok: 'rebooting' }] }, clickTwice('#pending-restart')],
  ['pending boot choice, not cleared', {
    status: [STATUS.running],
    boot_choice: [CHOICE],
    clear_boot_choice: [{ fail: 'The boot switcher could not run: bcdedit: The parameter is incorrect.' }],
  }, (p) => p.click('#keep-windows')],
];

// Each failure the page can show, by the control that brings it; shown beside the open desktop,
// the state with the most on the page.
const FAILURES = [
  ['#restart-btn', 'Windows did not restart: another user is signed in to this PC. Nothing was changed.'],
  ['#restart-btn', 'Windows did not restart: another restart or shutdown is already under way. Nothing was changed.'],
  ['#restart-btn', 'Windows did not restart (error 1450). Nothing was changed.'],
  ['#restart-btn', 'Windows did not restart, and the one-time boot choice could not be undone: Velmora starts at the next restart.'],
  ['#restart-btn', 'The restart was cancelled at the administrator prompt. Nothing was changed.'],
  ['#restart-btn', 'The boot switcher could not run: bcdedit: The boot configuration data store could not be opened. Access is denied.'],
  ['#restart-btn', 'The boot switcher could not run (exit 1).'],
  ['#restart-btn', 'The boot switcher could not run (exit 1). Start-Process : This command cannot be run due to the error: The operation was canceled by the user.'],
  ['#restart-btn', 'LOCALAPPDATA is not set.'],
  ['#restart-btn', 'SystemRoot is not set.'],
  ['#restart-btn', 'The Windows folder could not be found.'],
  ['#restart-btn', 'No Velmora boot entry was found in the firmware list.'],
  ['#restart-btn', 'The boot switcher on disk was changed before it could run; nothing was done.'],
  ['#restart-btn', 'The folder "C:\\Users\\Anneliese-Marie\\AppData\\Local\\Velmora Switch" is a link to another place, so the boot switcher was not written there.'],
  ['#restart-btn', 'The folder "C:\\Users\\Anneliese-Marie\\AppData\\Local\\Velmora Switch" belongs to another user, so the boot switcher was not written there.'],
  ['#restart-btn', 'program not found'],
  ['#open-btn', 'Velmora is not set up on this PC yet.'],
  ['#open-btn', 'Could not start the Velmora desktop: program not found'],
  ['#open-btn', 'Could not check the Velmora desktop: The operation timed out. (os error 1460)'],
];

// What is wrong with the page as drawn: scrolling, anything outside the window, any line of
// text beside its box or over another one.
function layoutFaults() {
  const faults = [];
  const root = document.documentElement;
  const body = document.body;
  if (root.scrollWidth > root.clientWidth || root.scrollHeight > root.clientHeight) {
    faults.push(`the page scrolls: ${root.scrollWidth} × ${root.scrollHeight}`);
  }
  // The body clips: what passes its padding is cut off.
  if (body.scrollWidth > body.clientWidth || body.scrollHeight > body.clientHeight) {
    faults.push(`the body's content is cut: ${body.scrollWidth} × ${body.scrollHeight}`);
  }
  const outside = (r, box) => r.left < box.left - 0.5 || r.top < box.top - 0.5 || r.right > box.right + 0.5 || r.bottom > box.bottom + 0.5;
  const windowBox = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  for (const element of body.querySelectorAll('*')) {
    if (element.closest('.glow') || element.getClientRects().length === 0) continue;
    if (outside(element.getBoundingClientRect(), windowBox)) faults.push(`outside the window: ${element.outerHTML.slice(0, 60)}`);
  }
  const boxes = '.card, .pending, .action, .message, .pill, .foot-row, .lede, .detail, h1, .brand';
  const lines = [];
  const range = document.createRange();
  const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    if (node.data.trim() === '') continue;
    range.selectNodeContents(node);
    const box = (node.parentElement.closest(boxes) || body).getBoundingClientRect();
    // A line's own height: a font whose glyph box is taller than the line (CJK fonts) reaches
    // into the lines around it without drawing there.
    const lineHeight = parseFloat(getComputedStyle(node.parentElement).lineHeight);
    for (const glyphs of range.getClientRects()) {
      if (glyphs.width === 0 || glyphs.height === 0) continue;
      const middle = (glyphs.top + glyphs.bottom) / 2;
      const half = lineHeight < glyphs.height ? lineHeight / 2 : glyphs.height / 2;
      const r = { left: glyphs.left, right: glyphs.right, top: middle - half, bottom: middle + half };
      const text = node.data.trim().slice(0, 40);
      if (outside(r, windowBox)) faults.push(`text outside the window: ${text}`);
      // Boxes grow with their text; one that it passes sideways has cut it or run over.
      else if (r.left < box.left - 0.5 || r.right > box.right + 0.5) faults.push(`text outside its box: ${text}`);
      lines.push({ node, r, text });
    }
  }
  for (let i = 0; i < lines.length; i++) {
    for (let j = i + 1; j < lines.length; j++) {
      const a = lines[i];
      const b = lines[j];
      if (a.node === b.node) continue;
      const w = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
      const h = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
      if (w > 1 && h > 2) faults.push(`text over text: "${a.text}" and "${b.text}"`);
    }
  }
  return faults;
}

// Every text a user meets: the rendered texts, those for assistive technology, the title.
function userTexts() {
  const texts = [document.title];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    const element = node.parentElement;
    if (node.data.trim() === '' || element.closest('[aria-hidden="true"]') || element.getClientRects().length === 0) continue;
    texts.push(node.data.trim());
  }
  for (const element of document.querySelectorAll('[aria-label], [aria-description], [aria-valuetext], [title], [alt], [placeholder]')) {
    for (const name of ['aria-label', 'aria-description', 'aria-valuetext', 'title', 'alt', 'placeholder']) {
      if (element.hasAttribute(name)) texts.push(element.getAttribute(name));
    }
  }
  return texts;
}

// English that a translated page must not show: each English text, split where its
// placeholders are; names alone do not count.
const KEPT = new RegExp(`\\b(?:${NAMES.join('|')})\\b`, 'g');
const ENGLISH = [...new Set(Object.values(EN).flatMap((text) => text.split(/\{[A-Za-z0-9_]+\}/)))]
  .map((piece) => piece.trim().replace(/^[\s\p{P}]+|[\s\p{P}]+$/gu, ''))
  .filter((piece) => /\p{L}/u.test(piece.replace(KEPT, '')));

function englishLeft(texts) {
  const left = [];
  for (const text of texts) {
    for (const piece of ENGLISH) {
      // One word alone is matched as a whole text; longer pieces wherever they stand.
      const found = piece.includes(' ') ? text.includes(piece) : text.replace(/[\s\p{P}]+$/u, '') === piece;
      if (found) left.push(`"${piece}" in "${text.slice(0, 60)}"`);
    }
  }
  return left;
}

async function look(p, tag, name, shots) {
  await p.page.mouse.move(0, 0);
  const faults = await p.page.evaluate(layoutFaults);
  if (tag !== 'en') faults.push(...englishLeft(await p.page.evaluate(userTexts)).map((left) => `English left: ${left}`));
  await p.page.screenshot({ path: path.join(shots, name.replace(/[^a-z0-9]+/gi, '-') + '.png') });
  return faults.map((fault) => `${tag}, ${name}: ${fault}`);
}

for (const tag of SHIPPED) {
  test(`${tag}: every state fits the window, nothing cut, nothing scrolls, nothing left in English`, async () => {
    const shots = ensureDir(path.join(SHOTS, tag));
    const faults = [];
    for (const [name, { globals, ...script }, act] of STATES) {
      await withPage({ language: tag, globals, script }, async (p) => {
        if (act) await act(p);
        assert.equal(await p.page.evaluate(() => document.documentElement.lang), tag);
        faults.push(...(await look(p, tag, name, shots)));
      });
    }
    await withPage({ language: tag, script: { status: [STATUS.running], boot_choice: [{ ok: { pending: false } }] } }, async (p) => {
      for (const [control, failure] of FAILURES) {
        const command = control === '#open-btn' ? 'open_desktop' : 'restart_into_velmora';
        await p.script(command, { fail: failure });
        await p.click(control);
        if (command !== 'open_desktop') await p.click(control);
        assert.equal((await p.view()).message.ok, false, failure);
        faults.push(...(await look(p, tag, `failure ${FAILURES.findIndex(([, f]) => f === failure) + 1}`, shots)));
      }
    });
    assert.deepEqual(faults, []);
  });
}
