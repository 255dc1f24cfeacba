// Which PointerSink the Linux program injects through.
//
// uinput first: a virtual mouse works on X11, Wayland and the console alike,
// and the X server (when there is one) still tells the pointer position.
// Without uinput, XTest on the X display. With neither the program cannot act
// as a mouse and start-up fails. TARVIK_SINK=uinput or =xtest forces one.
//
// In a Wayland session (WAYLAND_DISPLAY set) an X display is XWayland: its
// pointer position is right only over X windows, and XTest there does not move
// the desktop's pointer. So there uinput is the only sink (XTest only when
// forced) and the position is not read from X at all.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "X11Sink.h"
#include "relay/PointerRelay.h"

struct SinkFactories {
    // Returns nothing and sets error when /dev/uinput cannot be used.
    std::function<std::unique_ptr<PointerSink>(std::string& error)> uinput;
    // Returns nothing and sets error when no X display opens (or, with
    // needXTest, it has no XTest).
    std::function<std::unique_ptr<XServer>(bool needXTest, std::string& error)> x11;
};

// The real factories: UinputSink::Create and XDisplay::Open.
SinkFactories SystemSinkFactories();

// forced is TARVIK_SINK's value ("" when unset); wayland tells a Wayland
// session. Returns nothing, with the user-facing reason in error, when no
// sink can be had.
std::unique_ptr<PointerSink> ChoosePointerSink(const std::string& forced, bool wayland,
                                               const SinkFactories& factories, std::string& error);
