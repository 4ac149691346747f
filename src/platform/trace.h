#pragma once

// Start-up marks for profiling: with -DTOLVERA_TRACE=ON, TOLVERA_MARK(what[, detail])
// writes "trace <wall-clock ms since the epoch> <what>" to the standard error
// stream (the pages' marks use the same clock); otherwise it compiles to nothing,
// its arguments unevaluated.
#ifdef TOLVERA_TRACE
#include <cstdio>
#include <ctime>

namespace platform {
inline void trace(const char* what, const char* detail = "") {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::fprintf(stderr, "trace %.3f %s%s%.60s\n",
               double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6, what, *detail ? " " : "",
               detail);
}

// Page-world marks of every bridge call and answer, written as console messages;
// a few seconds after the main page's load, round trips of a command that no
// handler knows (answered at once with an error) time the bridge when idle.
inline constexpr const char* kTracePageScript = R"JS((() => {
  const now = () => (performance.timeOrigin + performance.now()).toFixed(3);
  const mark = (what) => (e) => console.log(`trace ${now()} page ${what} ${String(e.detail).slice(0, 50)}`);
  document.addEventListener('__bridge_call', mark('call'));
  document.addEventListener('__bridge_reply', mark('answer'));
  console.log(`trace ${now()} page script start`);
  document.addEventListener('DOMContentLoaded', mark('DOMContentLoaded'));
  if (location.pathname !== '/index.html') return;
  window.addEventListener('load', () => setTimeout(async () => {
    for (let i = 0; i < 100; i++) {
      const start = performance.now();
      await window.__SHELL__.invoke('trace_ping').catch(() => {});
      console.log(`trace ${now()} page ping ${(performance.now() - start).toFixed(3)}`);
      await new Promise((r) => setTimeout(r, i % 25 === 24 ? 2000 : 50));
    }
  }, 3000));
})();)JS";
}  // namespace platform
#define TOLVERA_MARK(...) ::platform::trace(__VA_ARGS__)
#else
#define TOLVERA_MARK(...) ((void)0)
#endif
