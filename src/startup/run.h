#pragma once

namespace startup {

// Start-up: assembles the application with its services and runs it; returns the exit status.
int run(int argc, char** argv);

// True when some argument, the program's name included, is exactly "--hidden".
bool hidden_flag(int argc, char** argv);

}  // namespace startup
