// Which PointerSink the Linux program injects through.
//
// In an X11 session (an X display that opens and has XTest, and no Wayland
// session), XTest, whatever /dev/uinput allows: the server moves the pointer
// by exactly the pixels asked for, without pointer acceleration, and has
// moved it before it answers the next request, so the position read after a
// move is the moved one.
//
// Where there is no X server to talk to, the uinput mouse: the console and a
// Wayland session. (The program without a window takes the uinput mouse
// without asking here; see Headless.h.) In a Wayland session an
// X display is XWayland: its pointer position is right only over X windows,
// and XTest there does not move the desktop's pointer, so there the position
// is not read from X at all. The desktop's own pointer acceleration applies
// to the uinput mouse. The uinput mouse is also used on an X display without
// XTest; then see UinputOnX for what is done about acceleration and position.
//
// TARVIK_SINK=uinput or =xtest forces one. With no sink the program cannot act
// as a mouse and start-up fails.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/Made.h"
#include "relay/PointerRelay.h"
#include "sinks/UinputSink.h"
#include "sinks/X11Sink.h"

struct SinkFactories {
    // The uinput mouse, or why /dev/uinput cannot be used.
    std::function<Made<UinputSink>()> uinput;
    // The X display, or why none opens (or, with needXTest, why it has no
    // XTest).
    std::function<Made<XServer>(bool needXTest)> x11;
};

// The real factories: UinputSink::Create and XDisplay::Open.
SinkFactories SystemSinkFactories();

// Where the program runs, as far as the sink goes.
enum class Session {
    Desktop,  // an X11 session or the console: X when $DISPLAY opens
    Wayland,  // WAYLAND_DISPLAY is set; an X display is XWayland
};

// forced is TARVIK_SINK's value ("" when unset). The user-facing reason
// instead when no sink can be had.
Made<PointerSink> ChoosePointerSink(const std::string& forced, Session session, const SinkFactories& factories);

// The window's form: wayland tells a Wayland session from the rest.
Made<PointerSink> ChoosePointerSink(const std::string& forced, bool wayland, const SinkFactories& factories);
