#pragma once

#include <functional>

namespace ravix {

class MainApp;

// What `ravix` does from its first line to its end: the application object, the command line, one
// process per member, the process-wide objects, the window and the tray, then the event loop until Exit,
// the window closed where no tray host runs, SIGTERM or SIGINT. Returns the exit status.
//
// `started` runs once, right after everything is up; programs that run the application as it is and
// look in from outside (the demo's member, the start-up benchmark) pass one.
int runApplication(int argc, char** argv, const std::function<void(MainApp&)>& started = {});

} // namespace ravix
