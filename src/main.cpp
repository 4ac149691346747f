// Before Xlib.h, whose Status macro would rename the platform's own.
#include "platform/application.h"
// clang-format off
#include <X11/Xlib.h>
// clang-format on

#include <cstdlib>

#include "platform/trace.h"
#include "startup/run.h"

// The executable's entry: everything happens in run().
int main(int argc, char** argv) {
  TOLVERA_MARK("main");
  // A session that logs out, a closed terminal or Ctrl+C ends the program in
  // order from its first moment, as the tray's quit does.
  platform::Application::catch_end_signals();
  // The shortcut reads its own X11 connection on a thread of its own.
  XInitThreads();
  std::exit(startup::run(argc, argv));
}
