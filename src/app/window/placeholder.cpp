// Replaced by the window shell.
