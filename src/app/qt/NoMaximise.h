// The window is never maximised: it has a fixed size and no maximise button.
//
// Where Qt draws the frame itself (on Wayland, when the compositor offers no
// xdg-decoration: weston, GNOME), qtwayland's default frame shows a maximise
// button whatever the window's flags, and a click on it asks the compositor
// to maximise. On weston that ends the program: Qt keeps a fixed-size window
// at its size, and weston closes the connection of a client whose maximised
// window does not fill the size it configured ("xdg_surface geometry does not
// match the configured maximized state"). Where the compositor or the X11
// window manager draws the frame, a window whose minimum and maximum sizes
// are equal is offered no maximise, and this never comes into play.
#pragma once

class QWidget;

// From now on, whenever window's native window becomes maximised, window
// takes it back at once: a request its own frame has just made is withdrawn
// before the compositor has answered it (on weston nothing is configured,
// shown or moved), and a maximised state the compositor gives is asked back
// to normal. Minimised and every other state are left alone. window owns
// what this makes.
void RefuseMaximise(QWidget* window);
