// The command bridge's transport in WebView2: calls go out through chrome.webview.postMessage
// as {id, call}; each reply comes back as a web message {id, success, json} and settles the
// call of that number. postMessage is bound now, so a page script replacing it later never
// sees a call.
() => {
  const webview = window.chrome.webview;
  const post = webview.postMessage.bind(webview);
  const pending = new Map();
  let last = 0;
  webview.addEventListener("message", (event) => {
    const reply = event.data;
    if (reply === null || typeof reply !== "object") return;
    const settle = pending.get(reply.id);
    if (settle === undefined) return;
    pending.delete(reply.id);
    settle({ success: reply.success === true, json: reply.json });
  });
  return (text) =>
    new Promise((resolve) => {
      last += 1;
      pending.set(last, resolve);
      post(JSON.stringify({ id: last, call: text }));
    });
}
