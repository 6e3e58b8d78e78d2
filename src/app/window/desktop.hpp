// The desktop mode of the executable: builds the application context, makes
// sure it is the only running instance, starts the local store, opens the
// main window on the embedded front end and runs the GTK main loop until the
// window closes.
#pragma once

namespace orvane::app {

// Returns after the main window has closed and the main loop has ended. A
// second launch hands its arguments to the running instance and returns at
// once (the process ends with status 1 when the hand-over failed).
// Stops the process with a message on stderr when the context thread cannot
// start or the updater settings are missing (abort), or when building the
// context fails (exit status 101).
void run();

}  // namespace orvane::app
