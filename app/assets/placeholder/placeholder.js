// Stands in for the front end until it is built: one command, one event listener.
(function () {
  const params = new URLSearchParams(location.search);
  if (params.get("token")) sessionStorage.setItem("kelvaroToken", params.get("token"));
  const token = sessionStorage.getItem("kelvaroToken") || "";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelvaro;

  function call(cmd, args) {
    // The window answers with the envelope's text.
    if (handler) return handler.postMessage({ cmd, args }).then((text) => JSON.parse(text));
    return fetch("/ipc/" + cmd, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Kelvaro-Token": token },
      body: JSON.stringify(args),
    }).then((r) => r.json());
  }

  function listen(name, fn) {
    if (handler) {
      (window.__kelvaro.listeners[name] = window.__kelvaro.listeners[name] || []).push(fn);
    } else {
      const source = new EventSource("/events?token=" + encodeURIComponent(token));
      source.addEventListener(name, (e) => fn(JSON.parse(e.data)));
    }
  }

  const answer = document.getElementById("answer");
  call("requirements", {}).then(
    (envelope) => { answer.textContent = JSON.stringify(envelope); },
    (error) => { answer.textContent = "échec : " + String(error); });
  listen("activity", (payload) => {
    document.getElementById("event").textContent = "activity " + JSON.stringify(payload);
  });
})();
