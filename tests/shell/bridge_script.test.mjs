// The bridge script as the shell fills it in, with each backend's real transport, in a realm of
// its own (node:vm) that stands in for a page: its native channel is a stand-in on this side,
// and the page's own script replaces the realm's builtins after the bridge script ran.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { types } from "node:util";
import vm from "node:vm";

const KEY = "c0ffee00112233445566778899aabbccddeeff0123456789abcdef0123456789";

const source = (path) => readFileSync(new URL(`../../native/src/shell/${path}`, import.meta.url), "utf8");

// What Bridge::script makes of the file; a function replacer keeps "$" in the transport as it is.
const bridgeScript = (transport, language) =>
  source("bridge_script.js")
    .replace("@KEY@", () => KEY)
    .replace("@LANGUAGE@", () => language)
    .replace("@TRANSPORT@", () => source(transport));

// The native side: refuses a call without the key and answers the rest from `answers`.
function nativeSide(answers) {
  const calls = [];
  const answer = (text) => {
    const call = JSON.parse(text);
    if (call.key !== KEY) return { success: false, json: '"call refused"' };
    calls.push({ command: call.command, args: call.args });
    return answers[call.command] ?? { success: false, json: JSON.stringify(`unknown command "${call.command}"`) };
  };
  return { calls, answer };
}

// A page realm with a native channel of one backend. `top` is the realm's own window unless a
// subframe is asked for. `touched` counts every look at the channel.
function page({ backend, answers = {}, subframe = false, language = "en" }) {
  const context = vm.createContext({});
  const window = vm.runInContext("globalThis.window = globalThis", context);
  window.top = subframe ? vm.runInContext("globalThis", vm.createContext({})) : window;
  const native = nativeSide(answers);
  const channel = { touched: 0, posted: [] };
  const resolved = vm.runInContext("Promise.resolve.bind(Promise)", context);
  if (backend === "gtk") {
    const handler = {
      postMessage(text) {
        channel.posted.push(text);
        return resolved(native.answer(text));
      },
    };
    Object.defineProperty(window, "webkit", {
      get: () => (channel.touched++, { messageHandlers: { velmora: handler } }),
    });
  } else {
    const listeners = [];
    const webview = {
      postMessage(text) {
        channel.posted.push(text);
        const envelope = JSON.parse(text);
        const reply = { id: envelope.id, ...native.answer(envelope.call) };
        setImmediate(() => listeners.forEach((listener) => listener({ data: reply })));
      },
      addEventListener(type, listener) {
        if (type === "message") listeners.push(listener);
      },
    };
    Object.defineProperty(window, "chrome", { get: () => (channel.touched++, { webview }) });
  }
  vm.runInContext(
    bridgeScript(backend === "gtk" ? "gtk/bridge_transport_gtk.js" : "webview2/bridge_transport_webview2.js", language),
    context,
  );
  return { context, window, native, channel };
}

// A page script that replaces, with recorders that pass through, every function held by the
// builtins the bridge could use, the global constructors themselves, and Object.prototype's
// hooks: toJSON and then getters, setters for the message's member names.
const REPLACE_BUILTINS = String.raw`(() => {
  "use strict";
  const seen = [];
  const { apply, construct, ownKeys, getOwnPropertyDescriptor, defineProperty } = Reflect;
  const record = (name, self, args) => { seen[seen.length] = { name, self, args }; };
  const spy = (name, original) => {
    const replacement = function (...args) {
      record(name, this, args);
      return new.target === undefined ? apply(original, this, args) : construct(original, args, new.target);
    };
    if (original.prototype !== undefined) replacement.prototype = original.prototype;
    return replacement;
  };
  const owners = {
    JSON, Object, Promise, String, Map, Array, Function, Reflect, Symbol, Number, Error,
    "Object.prototype": Object.prototype, "Promise.prototype": Promise.prototype,
    "String.prototype": String.prototype, "Map.prototype": Map.prototype,
    "Array.prototype": Array.prototype, "Function.prototype": Function.prototype,
    "Error.prototype": Error.prototype,
  };
  const replaced = [];
  for (const owner of ownKeys(owners)) {
    const target = owners[owner];
    for (const name of ownKeys(target)) {
      const held = getOwnPropertyDescriptor(target, name);
      if (typeof held.value !== "function" || !(held.writable || held.configurable)) continue;
      replaced[replaced.length] = [target, name, held.value];
    }
  }
  for (let i = 0; i < replaced.length; i++) {
    const [target, name, original] = replaced[i];
    defineProperty(target, name, { value: spy(String(name), original), writable: true, configurable: true });
  }
  for (const name of ["JSON", "Object", "Promise", "String", "Map", "Array", "Function", "Reflect"]) {
    const original = globalThis[name];
    if (typeof original === "function") {
      globalThis[name] = spy(name, original);
    } else {
      const copy = {};
      for (const member of ownKeys(original)) copy[member] = original[member];
      globalThis[name] = copy;
    }
  }
  defineProperty(Object.prototype, "toJSON", {
    get() { record("toJSON", this, []); return undefined; }, configurable: true,
  });
  defineProperty(Object.prototype, "then", {
    get() { record("then", this, []); return undefined; }, configurable: true,
  });
  for (const member of ["key", "command", "args", "id", "call", "text"]) {
    defineProperty(Object.prototype, member, {
      set(value) { record("set " + member, this, [value]); }, configurable: true,
    });
  }
  globalThis.seen = seen;
})();`;

// What the page's replacements recorded, copied by index: the page's own array methods record.
function recorded(context) {
  const entries = [];
  for (let i = 0; i < context.seen.length; i++) entries.push(context.seen[i]);
  return entries;
}

// Whether the key is anywhere in what page code was handed: strings, own members, Map and Set
// entries, and the source text of functions.
function holdsKey(value, visited = new Set()) {
  if (typeof value === "string") return value.includes(KEY);
  if (typeof value === "function") {
    if (Function.prototype.toString.call(value).includes(KEY)) return true;
  } else if (value === null || typeof value !== "object") {
    return false;
  }
  if (visited.has(value)) return false;
  visited.add(value);
  const inside = [];
  if (types.isMap(value)) Map.prototype.forEach.call(value, (item, key) => inside.push(key, item));
  if (types.isSet(value)) Set.prototype.forEach.call(value, (item) => inside.push(item));
  for (const name of Reflect.ownKeys(value)) {
    const held = Reflect.getOwnPropertyDescriptor(value, name);
    inside.push(name, held.value, held.get, held.set);
  }
  return inside.some((item) => holdsKey(item, visited));
}

// The outcome of a call, its value copied into this realm.
const settle = (promise) =>
  Promise.resolve(promise).then(
    (value) => ({ ok: true, value: structuredClone(value) }),
    (error) => ({ ok: false, type: typeof error, error }),
  );

for (const backend of ["gtk", "webview2"]) {
  test(`${backend}: a page script that replaces the builtins later never sees the key, and calls still work`, async () => {
    const { context, window, native, channel } = page({
      backend,
      answers: {
        status: { success: true, json: '{"installed":true,"running":false}' },
        open_desktop: { success: false, json: '"Velmora is not set up on this PC yet."' },
      },
    });
    vm.runInContext(REPLACE_BUILTINS, context);
    const invoke = window.velmoraShell.core.invoke;
    assert.equal(window.__velmoraBridge.invoke, invoke);

    // Arguments whose own hooks run page code while the call is built.
    const hooked = vm.runInContext(
      `({ toJSON(name) { seen.push({ name: "args.toJSON", self: this, args: [name] }); return { dryRun: true }; } })`,
      context,
    );
    const results = [
      await settle(invoke("status", { dryRun: false, name: "x" })),
      await settle(invoke("status")),
      await settle(invoke("restart_into_velmora", hooked)),
      await settle(invoke("open_desktop")),
      await settle(invoke("status", { big: 10n })),
      await settle(invoke({ toString: () => "status" })),
    ];
    assert.deepEqual(results.slice(0, 4), [
      { ok: true, value: { installed: true, running: false } },
      { ok: true, value: { installed: true, running: false } },
      { ok: false, type: "string", error: 'unknown command "restart_into_velmora"' },
      { ok: false, type: "string", error: "Velmora is not set up on this PC yet." },
    ]);
    assert.equal(results[4].ok, false);
    assert.equal(results[4].type, "string");
    assert.deepEqual(results[5], { ok: true, value: { installed: true, running: false } });
    assert.deepEqual(native.calls, [
      { command: "status", args: { dryRun: false, name: "x" } },
      { command: "status", args: null },
      { command: "restart_into_velmora", args: { dryRun: true } },
      { command: "open_desktop", args: null },
      { command: "status", args: null },
    ]);

    // The replacements were called, by the page at least; none of them was handed the key.
    const seen = recorded(context);
    assert.ok(seen.some((entry) => entry.name === "args.toJSON"));
    assert.ok(seen.some((entry) => entry.name === "then"));
    const leaks = seen.filter((entry) => holdsKey(entry)).map((entry) => entry.name);
    assert.deepEqual(leaks, []);
    assert.ok(channel.posted.every((text) => text.includes(KEY)));
    // Neither can the page read it from the source text of what it holds.
    assert.equal(holdsKey(window.velmoraShell), false);
    assert.equal(holdsKey(window.__velmoraBridge), false);
  });

  test(`${backend}: the page's first script finds the run's language, and cannot change it`, () => {
    for (const language of ["pt-BR", "zh-Hans", "qps-ploc"]) {
      const { context } = page({ backend, language });
      const seen = vm.runInContext(
        `(() => {
          "use strict";
          const first = window.velmoraShell.language;
          let refused = false;
          try {
            window.velmoraShell.language = "en";
          } catch (error) {
            refused = error instanceof TypeError;
          }
          let replaced = false;
          try {
            window.velmoraShell = { language: "en" };
            replaced = true;
          } catch {}
          return { first, refused, replaced, after: window.velmoraShell.language };
        })()`,
        context,
      );
      assert.deepEqual({ ...seen }, { first: language, refused: true, replaced: false, after: language });
    }
  });

  test(`${backend}: a subframe gets no bridge and never reaches the channel`, () => {
    const { window, channel } = page({ backend, subframe: true });
    assert.equal(window.velmoraShell, undefined);
    assert.equal(window.__velmoraBridge, undefined);
    assert.equal(channel.touched, 0);
    assert.deepEqual(channel.posted, []);
  });
}
