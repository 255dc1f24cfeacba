// The signals that end Tarvik on Linux, for the window and --no-window alike:
// SIGINT (Ctrl-C), SIGTERM (kill, the service manager), SIGHUP (the terminal
// that started it closed) and SIGQUIT (Ctrl-\). Each ends the run as closing
// the window does: held buttons released, the port closed, exit status 0.
//
// They are blocked and read from a descriptor instead of caught, so a signal
// is taken between two ticks, never inside one, and nothing runs in a signal
// handler.
#pragma once

// Blocks the four signals in the calling thread (and in every thread it
// starts afterwards: call it before any other thread exists) and returns a
// descriptor that turns readable while one is pending. -1 if no descriptor
// can be had; the signals then keep their default action.
int StopOnTerminationSignals();

// Takes one pending signal off fd, so that fd stops being readable when no
// other is pending. The signal's number, or 0 when none was pending.
int TakeTerminationSignal(int fd);
