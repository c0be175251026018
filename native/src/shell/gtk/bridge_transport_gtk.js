// The command bridge's transport in WebKitGTK: each call goes to the "velmora" script message
// handler, whose reply settles the call as {success, json}. postMessage is bound now, so a page
// script replacing it later never sees a call.
() => {
  const handler = window.webkit.messageHandlers.velmora;
  const post = handler.postMessage.bind(handler);
  return (text) => post(text);
}
