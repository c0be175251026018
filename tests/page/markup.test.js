'use strict';
// The markup and the style sheet as delivered: element tree, head, sheet rules and
// the look of every state.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { withPage, STATUS } = require('./harness');

// One line per element or non-blank text node of the live body, or of the
// body of the markup as served, before any script could touch it; attributes
// other than id and class in sorted order.
async function outline(served) {
  const lines = [];
  const walk = (node, depth) => {
    for (const child of node.childNodes) {
      const pad = '  '.repeat(depth);
      if (child.nodeType === Node.TEXT_NODE) {
        if (child.data.trim() !== '') lines.push(pad + JSON.stringify(child.data));
        continue;
      }
      if (child.nodeType !== Node.ELEMENT_NODE) continue;
      let line = child.localName;
      if (child.id) line += '#' + child.id;
      for (const name of child.classList) line += '.' + name;
      const attrs = Array.from(child.attributes)
        .filter((a) => a.name !== 'id' && a.name !== 'class')
        .map((a) => (a.value === '' ? `[${a.name}]` : `[${a.name}=${a.value}]`))
        .sort();
      if (attrs.length) line += ' ' + attrs.join(' ');
      lines.push(pad + line);
      walk(child, depth + 1);
    }
  };
  let root = document.body;
  if (served) {
    const text = await (await fetch('/index.html')).text();
    root = new DOMParser().parseFromString(text, 'text/html').body;
  }
  walk(root, 0);
  return lines.join('\n');
}

const BODY = `
div.glow
header.top
  div.brand
    span.mark
    span.brand-name
      "Velmora"
    span.brand-sub
      "Switch"
  div#status-pill.pill [data-state=checking]
    span.dot
    span#status-text [role=status]
      "Checking…"
main
  h1
    "Your Linux desktop,"
    br
    "one click away."
  p#lede.lede
    "Velmora runs inside Windows here — no reboot, nothing to close."
  p#status-detail.detail [dir=auto] [hidden]
  button#open-btn.card.primary [type=button]
    span.icon [aria-hidden=true]
      svg [fill=none] [stroke-width=1.6] [stroke=currentColor] [viewBox=0 0 24 24]
        rect [height=13] [rx=2.2] [width=19] [x=2.5] [y=4]
        path [d=M8 20.5h8M12 17v3.5]
        path [d=M7.2 8.4 9.6 10.5 7.2 12.6M11.4 12.7h3.4]
    span.card-body
      span#open-title.card-title
        "Open Velmora"
      span#open-desc.card-desc
        "A full Velmora desktop in a window beside your Windows apps."
    span.chev [aria-hidden=true]
      "›"
  button#restart-btn.card [type=button]
    span.icon [aria-hidden=true]
      svg [fill=none] [stroke-width=1.6] [stroke=currentColor] [viewBox=0 0 24 24]
        path [d=M20.5 12a8.5 8.5 0 1 1-3.1-6.55]
        path [d=M20.8 4.2v4.6h-4.6]
        path [d=M12 7.6V12l2.9 1.9]
    span.card-body
      span.card-title
        "Restart into Velmora"
      span.card-desc
        "Hands the whole laptop to Velmora. Windows apps close; you are back in about a minute."
    span.chev [aria-hidden=true]
      "›"
  div#pending-card.pending [aria-describedby=pending-desc] [aria-labelledby=pending-title] [hidden] [role=group]
    span.icon [aria-hidden=true]
      svg [fill=none] [stroke-width=1.6] [stroke=currentColor] [viewBox=0 0 24 24]
        path [d=M20.5 12a8.5 8.5 0 1 1-3.1-6.55]
        path [d=M20.8 4.2v4.6h-4.6]
        path [d=M12 7.6V12l2.9 1.9]
    span.card-body
      span#pending-title.card-title
        "Velmora starts at the next restart"
      span#pending-desc.card-desc
        "The PC starts Velmora once, then Windows again."
      span.actions
        button#pending-restart.action.main [type=button]
          "Restart now"
        button#keep-windows.action [type=button]
          "Keep starting Windows"
  div.foot-row
    button#close-link.link [hidden] [type=button]
      "Close Velmora desktop"
    span#hint.hint [role=status]
      "First launch takes about a minute."
  div#message.message [dir=auto] [hidden] [role=alert]
script [src=main.js]`.trim();

test('the markup is the launcher tree with its ids, classes, texts and icons', async () => {
  // Status held: the script has run but nothing has been rendered yet.
  await withPage({}, async ({ page }) => {
    assert.equal(await page.evaluate(outline, false), BODY);
    // The live regions are there from the start, so that their first change is announced.
    assert.equal(await page.evaluate(outline, true), BODY);
    const head = await page.evaluate(async () => ({
      lang: document.documentElement.lang,
      // Hidden as served, shown once the script has put the texts in.
      hidden: document.documentElement.hidden,
      servedHidden: new DOMParser()
        .parseFromString(await (await fetch('/index.html')).text(), 'text/html')
        .documentElement.hasAttribute('hidden'),
      charset: document.characterSet,
      viewport: document.querySelector('meta[name=viewport]').content,
      title: document.title,
      sheets: Array.from(document.querySelectorAll('link[rel=stylesheet]'), (l) => l.getAttribute('href')),
      headScripts: document.head.querySelectorAll('script').length,
      images: document.querySelectorAll('img, picture, object, embed, iframe').length,
      lastOfBody: document.body.lastElementChild.outerHTML,
    }));
    assert.deepEqual(head, {
      lang: 'en',
      hidden: false,
      servedHidden: true,
      charset: 'UTF-8',
      viewport: 'width=device-width, initial-scale=1.0',
      title: 'Velmora Switch',
      sheets: ['style.css'],
      headScripts: 0,
      images: 0,
      lastOfBody: '<script src="main.js"></script>',
    });
  });
});

test('the style sheet has the colour tokens and no media query, font face, import or image', async () => {
  await withPage({}, async ({ page }) => {
    const sheet = await page.evaluate(() => {
      const kinds = new Set();
      let urls = 0;
      for (const rule of document.styleSheets[0].cssRules) {
        kinds.add(rule.constructor.name);
        if (/url\(/.test(rule.cssText)) urls++;
      }
      const root = getComputedStyle(document.documentElement);
      const tokens = {};
      for (const name of ['--bg', '--card', '--card-hi', '--line', '--line-hi', '--text', '--muted', '--accent', '--accent-2', '--danger']) {
        tokens[name] = root.getPropertyValue(name).trim();
      }
      return { sheets: document.styleSheets.length, kinds: [...kinds], urls, tokens };
    });
    assert.deepEqual(sheet, {
      sheets: 1,
      kinds: ['CSSStyleRule'],
      urls: 0,
      tokens: {
        '--bg': '#0a0e13',
        '--card': '#111823',
        '--card-hi': '#16202c',
        '--line': 'rgba(255, 255, 255, 0.08)',
        '--line-hi': 'rgba(89, 214, 232, 0.45)',
        '--text': '#e9f0f7',
        '--muted': '#90a0b4',
        '--accent': '#4fd6e8',
        '--accent-2': '#37d39a',
        '--danger': '#f2777a',
      },
    });
  });
});

// Computed style of `selector` for the listed properties.
function styleOf(page, selector, props) {
  return page.evaluate(
    ([sel, names]) => {
      const style = getComputedStyle(document.querySelector(sel));
      return Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n)]));
    },
    [selector, props],
  );
}

const FONT = '"Segoe UI Variable Display", "Segoe UI", system-ui, sans-serif';

test('page frame: fixed dark screen, nothing scrolls or can be selected, one font stack', async () => {
  await withPage({}, async ({ page }) => {
    const frame = ['margin-top', 'overflow-x', 'overflow-y', 'user-select', 'font-family', 'background-color', 'color'];
    const expected = {
      'margin-top': '0px',
      'overflow-x': 'hidden',
      'overflow-y': 'hidden',
      'user-select': 'none',
      'font-family': FONT,
      'background-color': 'rgb(10, 14, 19)',
      color: 'rgb(233, 240, 247)',
    };
    assert.deepEqual(await styleOf(page, 'html', frame), expected);
    assert.deepEqual(await styleOf(page, 'body', frame), expected);
    assert.deepEqual(await styleOf(page, 'body', ['padding', 'display', 'flex-direction', 'height']), {
      padding: '22px 24px 18px',
      display: 'flex',
      'flex-direction': 'column',
      height: '560px',
    });
    // The cards and the close link take the page font, not the button default.
    for (const sel of ['#open-btn', '#restart-btn', '#close-link']) {
      assert.equal((await styleOf(page, sel, ['font-family']))['font-family'], FONT, sel);
    }
    // Rendered capitals, stored "Switch"; the headline breaks after its comma.
    const texts = await page.evaluate(() => ({
      sub: [document.querySelector('.brand-sub').innerText, document.querySelector('.brand-sub').textContent],
      h1: document.querySelector('h1').innerText,
    }));
    assert.deepEqual(texts, { sub: ['SWITCH', 'Switch'], h1: 'Your Linux desktop,\none click away.' });
    // Content that does not fit is clipped: a tall message brings no scroll bar.
    const clipped = await page.evaluate(() => {
      const message = document.getElementById('message');
      message.textContent = 'x '.repeat(3000);
      message.hidden = false;
      const root = document.documentElement;
      return { clientW: root.clientWidth, clientH: root.clientHeight, taller: document.body.scrollHeight > root.clientHeight };
    });
    assert.deepEqual(clipped, { clientW: 580, clientH: 560, taller: true });
  });
});

test('pill look per state: label colour, dot colour and glow', async () => {
  const cases = [
    ['checking', 'rgb(144, 160, 180)', 'rgb(144, 160, 180)', 'none'],
    ['ready', 'rgb(187, 255, 238)', 'rgb(55, 211, 154)', 'rgb(55, 211, 154) 0px 0px 8px 0px'],
    ['running', 'rgb(207, 234, 243)', 'rgb(79, 214, 232)', 'rgb(79, 214, 232) 0px 0px 8px 0px'],
    ['missing', 'rgb(247, 199, 200)', 'rgb(242, 119, 122)', 'none'],
  ];
  await withPage({}, async ({ page }) => {
    for (const [state, label, dot, glow] of cases) {
      const seen = await page.evaluate((s) => {
        document.getElementById('status-pill').setAttribute('data-state', s);
        const dotStyle = getComputedStyle(document.querySelector('.pill .dot'));
        return [
          getComputedStyle(document.getElementById('status-text')).color,
          dotStyle.backgroundColor,
          dotStyle.boxShadow,
          dotStyle.width,
          dotStyle.borderRadius,
        ];
      }, state);
      assert.deepEqual(seen, [label, dot, glow, '6px', '50%'], state);
    }
    // Read from the sheet: as an item of the header's flex row the computed value is blockified to flex.
    const pillDisplay = await page.evaluate(
      () => Array.from(document.styleSheets[0].cssRules).find((r) => r.selectorText === '.pill').style.display,
    );
    assert.equal(pillDisplay, 'inline-flex');
    assert.deepEqual(await styleOf(page, '#status-pill', ['border-top', 'border-radius', 'padding', 'font-size', 'background-color']), {
      'border-top': '1px solid rgba(255, 255, 255, 0.08)',
      'border-radius': '999px',
      padding: '5px 11px',
      'font-size': '12px',
      'background-color': 'rgba(255, 255, 255, 0.02)',
    });
  });
});

// Jumps every running CSS transition to its end.
function finishTransitions(page) {
  return page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
}

test('card looks: rest, hover, keyboard focus and disabled', async () => {
  const props = ['background-color', 'background-image', 'border-top-color', 'transform', 'opacity', 'cursor'];
  const GRADIENT = 'linear-gradient(135deg, rgba(79, 214, 232, 0.1), rgba(55, 211, 154, 0.05))';
  const restRestart = {
    'background-color': 'rgb(17, 24, 35)',
    'background-image': 'none',
    'border-top-color': 'rgba(255, 255, 255, 0.08)',
    transform: 'none',
    opacity: '1',
    cursor: 'pointer',
  };
  const restOpen = {
    ...restRestart,
    'background-color': 'rgba(0, 0, 0, 0)',
    'background-image': GRADIENT,
    'border-top-color': 'rgba(79, 214, 232, 0.28)',
  };
  const lifted = 'matrix(1, 0, 0, 1, 0, -1)';
  await withPage({}, async ({ page }) => {
    assert.deepEqual(await styleOf(page, '#restart-btn', props), restRestart);
    assert.deepEqual(await styleOf(page, '#open-btn', props), restOpen);

    await page.hover('#restart-btn');
    await finishTransitions(page);
    assert.deepEqual(await styleOf(page, '#restart-btn', props), {
      ...restRestart,
      'background-color': 'rgb(22, 32, 44)',
      'border-top-color': 'rgba(89, 214, 232, 0.45)',
      transform: lifted,
    });

    await page.hover('#open-btn');
    await finishTransitions(page);
    assert.deepEqual(await styleOf(page, '#open-btn', props), { ...restOpen, transform: lifted });

    await page.mouse.move(0, 0);
    await page.keyboard.press('Tab');
    await finishTransitions(page);
    assert.deepEqual(await styleOf(page, '#open-btn', ['outline', 'outline-offset']), {
      outline: 'rgb(79, 214, 232) solid 2px',
      'outline-offset': '2px',
    });

    await page.evaluate(() => {
      document.activeElement.blur();
      document.getElementById('restart-btn').disabled = true;
    });
    await finishTransitions(page);
    assert.deepEqual(await styleOf(page, '#restart-btn', props), { ...restRestart, opacity: '0.55', cursor: 'progress' });

    const inner = await page.evaluate(() => {
      const box = (sel) => {
        const r = document.querySelector(sel).getBoundingClientRect();
        return [r.width, r.height];
      };
      const bg = (sel) => getComputedStyle(document.querySelector(sel)).backgroundColor;
      return {
        icon: box('#open-btn .icon'),
        drawing: box('#open-btn .icon svg'),
        openIcon: bg('#open-btn .icon'),
        restartIcon: bg('#restart-btn .icon'),
        stroke: getComputedStyle(document.querySelector('#restart-btn .icon')).color,
      };
    });
    assert.deepEqual(inner, {
      icon: [40, 40],
      drawing: [21, 21],
      openIcon: 'rgba(79, 214, 232, 0.16)',
      restartIcon: 'rgba(79, 214, 232, 0.1)',
      stroke: 'rgb(79, 214, 232)',
    });
  });
});

test('foot row: the hint alone at the left, or the close link left and the hint right', async () => {
  const foot = () => {
    const row = document.querySelector('.foot-row').getBoundingClientRect();
    const hint = document.getElementById('hint').getBoundingClientRect();
    const link = document.getElementById('close-link').getBoundingClientRect();
    return { rowH: row.height, hintLeft: hint.left - row.left, hintRight: row.right - hint.right, linkLeft: link.left - row.left };
  };
  await withPage({ script: { status: [STATUS.ready] } }, async ({ page }) => {
    const alone = await page.evaluate(foot);
    assert.equal(alone.hintLeft, 0);
    assert.ok(alone.rowH >= 18, `row height ${alone.rowH}`);
  });
  await withPage({ script: { status: [STATUS.running] } }, async ({ page }) => {
    const both = await page.evaluate(foot);
    assert.equal(both.linkLeft, 0);
    assert.equal(both.hintRight, 0);
    assert.ok(both.rowH >= 18, `row height ${both.rowH}`);
    assert.deepEqual(await styleOf(page, '#close-link', ['color', 'font-size', 'text-decoration-line', 'text-underline-offset', 'background-color', 'border-top-width', 'padding']), {
      color: 'rgb(79, 214, 232)',
      'font-size': '12px',
      'text-decoration-line': 'underline',
      'text-underline-offset': '3px',
      'background-color': 'rgba(0, 0, 0, 0)',
      'border-top-width': '0px',
      padding: '0px',
    });
  });
});

test('message box: red look when shown, green with the ok class', async () => {
  const props = ['border-top-color', 'background-color', 'color', 'font-size', 'padding', 'border-radius', 'margin-top'];
  const red = {
    'border-top-color': 'rgba(242, 119, 122, 0.35)',
    'background-color': 'rgba(242, 119, 122, 0.08)',
    color: 'rgb(255, 217, 218)',
    'font-size': '12.5px',
    padding: '9px 12px',
    'border-radius': '11px',
    'margin-top': '4px',
  };
  await withPage({}, async ({ page }) => {
    assert.equal(await page.evaluate(() => document.getElementById('message').getBoundingClientRect().height), 0);
    await page.evaluate(() => {
      const message = document.getElementById('message');
      message.textContent = 'x';
      message.hidden = false;
    });
    assert.deepEqual(await styleOf(page, '#message', props), red);
    await page.evaluate(() => document.getElementById('message').classList.add('ok'));
    assert.deepEqual(await styleOf(page, '#message', props), {
      ...red,
      'border-top-color': 'rgba(55, 211, 154, 0.35)',
      'background-color': 'rgba(55, 211, 154, 0.08)',
      color: 'rgb(213, 247, 230)',
    });
  });
});

test('message box: line breaks show and a long token wraps inside the box', async () => {
  const token = 'C:\\Users\\Public\\AppData\\Local\\Packages\\' + '{3f2504e0-4f89-11d3-9a0c-0305e82c3301}'.repeat(10);
  const cases = [
    ['line feed', '\n'],
    ['carriage return and line feed, as Windows writes', '\r\n'],
  ];
  for (const [name, eol] of cases) {
    const text = 'Could not start the Velmora desktop: the path was not found.' + eol + 'Path: ' + token.slice(0, 400);
    assert.equal(token.slice(0, 400).length, 400);
    await withPage({ script: { status: [STATUS.ready], open_desktop: [{ fail: text }] } }, async ({ page }) => {
      await page.click('#open-btn');
      const seen = await page.evaluate(() => {
        const message = document.getElementById('message');
        const node = message.firstChild;
        const box = message.getBoundingClientRect();
        const style = getComputedStyle(message);
        const inner = {
          left: box.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft),
          right: box.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight),
        };
        const range = document.createRange();
        const charTop = (index) => {
          range.setStart(node, index);
          range.setEnd(node, index + 1);
          return range.getBoundingClientRect().top;
        };
        range.selectNodeContents(message);
        const lines = Array.from(range.getClientRects());
        const root = document.documentElement;
        return {
          secondLineBelow: charTop(node.data.indexOf('Path:')) > charTop(0),
          lineBoxes: lines.length,
          outside: lines.filter((r) => r.left < inner.left - 0.5 || r.right > inner.right + 0.5).length,
          boxInWindow: box.left >= 0 && box.right <= window.innerWidth,
          boxScrolls: message.scrollWidth > message.clientWidth,
          page: [root.scrollWidth, root.clientWidth],
        };
      });
      assert.deepEqual(
        { ...seen, lineBoxes: seen.lineBoxes > 3 },
        { secondLineBelow: true, lineBoxes: true, outside: 0, boxInWindow: true, boxScrolls: false, page: [580, 580] },
        name,
      );
    });
  }
});

test('close link: a target of at least 24 × 24 px that looks and sits as its plain text did', async () => {
  await withPage({ script: { status: [STATUS.running] } }, async ({ page }) => {
    const measure = () => {
      const rect = (element) => {
        const r = element.getBoundingClientRect();
        return { x: r.x, y: r.y, w: r.width, h: r.height };
      };
      const link = document.getElementById('close-link');
      const text = document.createRange();
      text.selectNodeContents(link);
      return {
        target: rect(link),
        text: rect(text),
        row: rect(document.querySelector('.foot-row')),
        hint: rect(document.getElementById('hint')),
      };
    };
    const now = await page.evaluate(measure);
    assert.ok(now.target.w >= 24 && now.target.h >= 24, JSON.stringify(now.target));
    // The link as a bare line of text, as it was drawn before it had a target of its own.
    await page.evaluate(() => {
      const link = document.getElementById('close-link');
      link.style.minWidth = '0';
      link.style.minHeight = '0';
      link.style.margin = '0';
    });
    const bare = await page.evaluate(measure);
    assert.ok(bare.target.h < 24, 'the bare text is the small target');
    assert.deepEqual({ text: now.text, row: now.row, hint: now.hint }, { text: bare.text, row: bare.row, hint: bare.hint });
  });
});
