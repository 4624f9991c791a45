#pragma once

// The ends of the program that the user did not choose in its window: SIGTERM (logout,
// shutdown, systemctl stop), SIGHUP (the session or the terminal that started it went away)
// and SIGINT (Ctrl+C in that terminal). Each closes the main window without a veto, so that
// the program leaves through its normal exit: the runs are stopped, the settings saved, and
// every find the work folders recorded is kept for the next start, which says where, as a
// kill would leave it (only the user's own choice to leave lets finds go).
//
// The toolkit's signal handler only writes to its wake-up pipe (a self-pipe read in the GUI
// loop); everything else runs in the GUI loop. Questions open over the frame are answered
// Cancel first, and the frame is closed only once the code that asked them has returned.
class SessionEndSignals {
public:
    // Installs the handlers on the application object (which must exist). False when one
    // could not be installed.
    static bool install();
    // Gives the signals their default action again.
    static void uninstall();
    // What a signal does in the GUI loop (also for a test that plays the signal's part).
    static void endSession();
    // Whether a signal has closed the main window (or ended the loop without one).
    static bool hasEnded();
};
