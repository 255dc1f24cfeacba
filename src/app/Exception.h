// The program's one kind of error: it ends start-up, and its message is shown
// to the user (in a message box, or on stderr without a window).
#pragma once

#include <stdexcept>

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
