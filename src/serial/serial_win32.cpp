// placeholder, replaced by the termios implementation
