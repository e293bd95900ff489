#pragma once

// The desktop's message boxes at the program's DPI, the program's own and those the toolkit
// shows itself (the file chooser's): the toolkit lays a box out with a few fixed pixels of its
// own (a gap after the icon, a margin before the text) and wraps its text at a width in the
// screen's pixels, both of which are taken here as 96-DPI pixels and scaled. It lays a box out
// again on every layout request, so the rule holds for the box's whole life, not only as it shows.
// Call once, after the application object exists; the program style does.
void InstallMessageBoxScaling();
