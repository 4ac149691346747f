// Page-world marks of every bridge call and answer, written as console messages;
// a few seconds after the main page's load, round trips of a command that no
// handler knows (answered at once with an error) time the bridge when idle.
(() => {
  const now = () => (performance.timeOrigin + performance.now()).toFixed(3);
  const mark = (what) => (e) =>
    console.log(`trace ${now()} page ${what} ${String(e.detail).slice(0, 50)}`);
  document.addEventListener('__bridge_call', mark('call'));
  document.addEventListener('__bridge_reply', mark('answer'));
  console.log(`trace ${now()} page script start`);
  document.addEventListener('DOMContentLoaded', mark('DOMContentLoaded'));
  if (location.pathname !== '/index.html') return;
  window.addEventListener('load', () =>
    setTimeout(async () => {
      for (let i = 0; i < 100; i++) {
        const start = performance.now();
        await window.__SHELL__.invoke('trace_ping').catch(() => {});
        console.log(`trace ${now()} page ping ${(performance.now() - start).toFixed(3)}`);
        await new Promise((r) => setTimeout(r, i % 25 === 24 ? 2000 : 50));
      }
    }, 3000),
  );
})();
