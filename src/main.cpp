#include <X11/Xlib.h>

#include <cstdlib>

#include "platform/trace.h"
#include "startup/run.h"

// The executable's entry: everything happens in run().
int main(int argc, char** argv) {
  TOLVERA_MARK("main");
  // The shortcut reads its own X11 connection on a thread of its own.
  XInitThreads();
  std::exit(startup::run(argc, argv));
}
