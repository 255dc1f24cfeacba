// What the adapter's logic needs of the serial line to the host besides its
// bytes (the serial interrupt hands each one to Adapter::Reply and sends
// the reply): the line's speed. The firmware sets the UART's registers; the
// tests note what was asked and when.
#pragma once

namespace adapter {

class HostLine {
public:
    // The speed from the end of the reply now going out on (the one being
    // made, when asked from Reply), or at once when none is: fast,
    // wire::kFastBaud; otherwise 115200, the speed the adapter starts at.
    virtual void SetFast(bool fast) = 0;

protected:
    ~HostLine() = default;
};

}  // namespace adapter
