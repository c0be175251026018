// The WebView2 transport of the command bridge, run against a stand-in for chrome.webview.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

const source = readFileSync(
  new URL("../../native/src/shell/webview2/bridge_transport_webview2.js", import.meta.url),
  "utf8",
);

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
  const send = new Function("window", `"use strict"; return (${source})();`)({ chrome: { webview } });
  return { webview, posted, reply, send };
}

const settled = (promise) =>
  Promise.race([promise.then((value) => ({ value })), new Promise((resolve) => setImmediate(() => resolve("pending")))]);

test("each call goes out with its own number and settles with its own reply", async () => {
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

test("replies that belong to no open call change nothing", async () => {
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

test("a postMessage replaced by the page later never sees a call", () => {
  const { webview, posted, send } = fakeWebView();
  const stolen = [];
  webview.postMessage = (text) => stolen.push(text);
  send("{}");
  assert.equal(posted.length, 1);
  assert.deepEqual(stolen, []);
});
