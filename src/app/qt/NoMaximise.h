// The window is never maximised: it has a fixed size and no maximise button.
//
// Where Qt draws the frame itself (on Wayland, when the compositor offers no
// xdg-decoration: weston, GNOME), qtwayland's default frame shows a maximise
// button whatever the window's flags, and clicking it asks the compositor to
// maximise. Qt keeps a fixed-size window at its size even then, but the
// compositor moves a maximised window to the corner of its work area and the
// frame draws its "restore" button. Where the compositor or the X11 window
// manager draws the frame, a window whose minimum and maximum sizes are equal
// is offered no maximise, and this never comes into play.
#pragma once

class QWidget;

// From now on, whenever window's native window becomes maximised (its frame's
// button, or the compositor on its own), window asks at once to be restored;
// minimised and every other state are left alone. window owns what this
// makes.
void RefuseMaximise(QWidget* window);
