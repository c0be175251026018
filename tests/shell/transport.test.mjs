// The page side of both backends' bridge transports, each run against a stand-in for its
// native channel: WebKitGTK's script message handler and WebView2's chrome.webview.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

const transport = (path) =>
  readFileSync(new URL(`../../native/src/shell/${path}`, import.meta.url), "utf8");

// Evaluates a transport expression with `window` as given and returns its send function.
const sendOf = (source, window) =>
  new Function("window", `"use strict"; return (${source})();`)(window);

const settled = (promise) =>
  Promise.race([promise.then((value) => ({ value })), new Promise((resolve) => setImmediate(() => resolve("pending")))]);

function fakeGtk() {
  const posted = [];
  const handler = {
    postMessage(text) {
      posted.push(text);
      return Promise.resolve({ success: true, json: `"${posted.length}"` });
    },
  };
  const send = sendOf(transport("gtk/bridge_transport_gtk.js"), { webkit: { messageHandlers: { velmora: handler } } });
  return { handler, posted, send };
}

function fakeWebView() {
  const listeners = [];
  const posted = [];
  const webview = {
    postMessage(text) {
      posted.push(JSON.parse(text));
    },
    addEventListener(type, listener) {
      if (type === "message") listeners.push(listener);
    },
  };
  const reply = (data) => listeners.forEach((listener) => listener({ data }));
  const send = sendOf(transport("webview2/bridge_transport_webview2.js"), { chrome: { webview } });
  return { webview, posted, reply, send };
}

test("GTK: each call goes to the handler as it is and settles with the handler's reply", async () => {
  const { posted, send } = fakeGtk();
  assert.deepEqual(await send('{"command":"status"}'), { success: true, json: '"1"' });
  assert.deepEqual(await send("{}"), { success: true, json: '"2"' });
  assert.deepEqual(posted, ['{"command":"status"}', "{}"]);
});

test("WebView2: each call goes out with its own number and settles with its own reply", async () => {
  const { posted, reply, send } = fakeWebView();
  const first = send('{"command":"status"}');
  const second = send('{"command":"close_desktop"}');
  assert.deepEqual(posted, [
    { id: 1, call: '{"command":"status"}' },
    { id: 2, call: '{"command":"close_desktop"}' },
  ]);
  reply({ id: 2, success: false, json: '"no"' });
  reply({ id: 1, success: true, json: '{"installed":true}' });
  assert.deepEqual(await second, { success: false, json: '"no"' });
  assert.deepEqual(await first, { success: true, json: '{"installed":true}' });
});

test("WebView2: replies that belong to no open call change nothing", async () => {
  const { reply, send } = fakeWebView();
  const call = send("{}");
  for (const stray of [null, "text", 7, { id: 9, success: true, json: "1" }, { id: "1", success: true, json: "1" }]) {
    reply(stray);
  }
  assert.equal(await settled(call), "pending");
  reply({ id: 1, success: "yes", json: "2" });
  assert.deepEqual(await call, { success: false, json: "2" });
  // The call is answered; a second reply of the same number finds nothing to settle.
  reply({ id: 1, success: true, json: "3" });
  assert.deepEqual(await call, { success: false, json: "2" });
});

test("a postMessage replaced by the page later never sees a call, in either backend", async () => {
  const gtk = fakeGtk();
  const gtkStolen = [];
  gtk.handler.postMessage = (text) => gtkStolen.push(text);
  await gtk.send("{}");
  assert.equal(gtk.posted.length, 1);
  assert.deepEqual(gtkStolen, []);

  const webview2 = fakeWebView();
  const stolen = [];
  webview2.webview.postMessage = (text) => stolen.push(text);
  webview2.send("{}");
  assert.equal(webview2.posted.length, 1);
  assert.deepEqual(stolen, []);
});
