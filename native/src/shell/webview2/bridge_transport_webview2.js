// The command bridge's transport in WebView2: calls go out through chrome.webview.postMessage
// as {id, call}; each reply comes back as a web message {id, success, json} and settles the
// call of that number. Everything used at call time is taken now, so a page script replacing
// postMessage, JSON.stringify or Promise later never sees a call.
() => {
  const webview = window.chrome.webview;
  const post = webview.postMessage.bind(webview);
  const { stringify } = JSON;
  const PromiseOf = Promise;
  // Open calls by number; without a prototype, no page script can reach into it.
  const pending = Object.create(null);
  let last = 0;
  webview.addEventListener("message", (event) => {
    const reply = event.data;
    if (reply === null || typeof reply !== "object") return;
    const id = reply.id;
    if (typeof id !== "number") return;
    const settle = pending[id];
    if (settle === undefined) return;
    delete pending[id];
    settle({ success: reply.success === true, json: reply.json });
  });
  // The call's text holds the key, so it goes into the envelope as a string only.
  return (text) =>
    new PromiseOf((resolve) => {
      last += 1;
      pending[last] = resolve;
      post('{"id":' + last + ',"call":' + stringify(text) + "}");
    });
}
