// The page side of the command bridge, run at the start of a document before any page script
// (WebView2 runs it in every frame). Everything it uses at call time is taken now, so a page
// script that replaces a builtin later never sees the key: the key lives only in this closure's
// strings and never in an object that page code could be handed (a toJSON, a getter, a
// replaced JSON.stringify). Both globals hold the same frozen invoke; every failure reaches the
// page as a plain string. The shell's global also says which language the program chose for
// this run, so that the page speaks it from its first frame.
(() => {
  "use strict";
  // Only the window's top-level document gets a bridge. `window` and `top` are unforgeable, so
  // no script of a parent page can make a subframe pass.
  const frame = window;
  if (frame !== frame.top) return;

  const key = "@KEY@";
  const language = "@LANGUAGE@";
  const { parse, stringify } = JSON;
  const { defineProperty, freeze } = Object;
  const PromiseOf = Promise;
  const textOf = String;
  const then = Function.prototype.call.bind(Promise.prototype.then);
  const send = (@TRANSPORT@)();

  const describe = (error) =>
    typeof error === "string"
      ? error
      : textOf(error && error.message !== undefined ? error.message : error);

  const invoke = (command, args) =>
    new PromiseOf((resolve, reject) => {
      const fail = (error) => reject(describe(error));
      try {
        const commandText = stringify(textOf(command));
        // No arguments, or nothing JSON can hold (a function), travel as null.
        const argsText = stringify(args);
        const message =
          '{"key":"' + key + '","command":' + commandText +
          ',"args":' + (argsText === undefined ? "null" : argsText) + "}";
        then(
          send(message),
          (reply) => {
            try {
              const value = parse(reply.json);
              if (reply.success) resolve(value);
              else reject(textOf(value));
            } catch (error) {
              fail(error);
            }
          },
          fail,
        );
      } catch (error) {
        fail(error);
      }
    });

  const define = (name, value) =>
    defineProperty(frame, name, { value: freeze(value), writable: false, configurable: false });
  define("__velmoraBridge", { invoke });
  define("velmoraShell", { core: freeze({ invoke }), language });
})();
