// The serve loop: waits on the line, the control FIFO and the line's opens,
// hands each to the answerer in the order that keeps the simulator honest
// (an open before the bytes sent after it, a FIFO step before the poll it
// answers), and lets the answerer catch up with the wall clock in between.
#pragma once

#include <signal.h>

#include <optional>

#include "Answerer.h"
#include "ControlFifo.h"
#include "Line.h"

// Signals are blocked except inside ppoll, so a stop request can never slip in
// between the check and the wait. Returns the mask to wait with.
sigset_t CatchStopSignals();

// When a run ends: a stop signal (caught only while waiting, see
// CatchStopSignals) or the deadline.
struct StopWhen {
    sigset_t waitMask;
    std::optional<double> deadline;
};

// Serves the line and reads control lines until a stop signal, the deadline
// or a hang-up of the --tty. The answerer catches up before each look at the
// line.
int Serve(Line& line, Answerer& answerer, ControlReader& reader, const StopWhen& stop);
