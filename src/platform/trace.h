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

// trace_page.js, compiled in: page-world marks of every bridge call and answer,
// and the idle round trips that time the bridge.
extern const char kTracePageScript[];
}  // namespace platform
#define TOLVERA_MARK(...) ::platform::trace(__VA_ARGS__)
#else
#define TOLVERA_MARK(...) ((void)0)
#endif
