#pragma once

#include <QPalette>

namespace tav {

// The application-wide style and fonts of the windows (with close fonts where the machine lacks
// the window's own), shared by the program, its tests and the screenshot tool.
void setUpLook();

// The main window's own face: light throughout (white ground, black text, the blue of its title,
// progress line and link), whatever palette the desktop gives the application, so that no text of
// it stands light on white or dark on dark. Every text of it reads at 4.5:1 or more, also disabled.
QPalette lightFace();

} // namespace tav
