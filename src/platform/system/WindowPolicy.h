#pragma once

// Whether the application's top-level windows show in the taskbar (the Linux counterpart of
// hiding the application's Dock icon).

namespace kelvara {

// Applies to the top-level windows that exist now; does nothing before the GUI application or
// any window exists. Windows made later follow only when this is called again.
void setWindowsSkipTaskbar(bool skip);

} // namespace kelvara
