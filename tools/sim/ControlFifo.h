// The --control FIFO: each line written to it is one more step for the
// answerer, appended to its queue.
#pragma once

#include <optional>
#include <string>

#include "Answerer.h"
#include "EventLog.h"
#include "Owned.h"

// Makes the FIFO at path (an old FIFO replaced: checked before) and opens
// it; an exit status when it cannot.
std::optional<int> MakeControlFifo(const std::string& path, OwnedPath& owned, Fd& control);

// Reads whole lines from the control FIFO and queues them as steps; fd -1:
// there is none.
class ControlReader {
public:
    ControlReader(int fd, EventLog& log, Answerer& answerer) : fd_(fd), log_(log), answerer_(answerer) {}

    int Fd() const { return fd_; }

    // Reads what is there; each whole line goes to the answerer, and a bad
    // one is logged (and said on stderr when the log is not there).
    void Read();

private:
    int fd_;
    EventLog& log_;
    Answerer& answerer_;
    std::string pending_;
};
