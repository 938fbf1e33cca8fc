#pragma once

namespace tav {

// The application-wide style and fonts of the windows (with close fonts where the machine lacks
// the window's own), shared by the program, its tests and the screenshot tool.
void setUpLook();

} // namespace tav
