// The process's Qt application, made in one place for every window: the module's own, the Qt face
// of the C interface and the desktop program.
#pragma once

#include "host/status.h"

namespace kolva::procedure {

// Makes sure the process has a QApplication. An application made before (by the host, a test) is
// used as it is: Unavailable when it is not a QApplication. A new one runs on the offscreen
// platform when no display is set (DISPLAY, WAYLAND_DISPLAY) and QT_QPA_PLATFORM is unset,
// leaving the environment alone, and is kept until the process ends: other threads may be
// printing with it, and Qt's own state goes away with the process. Safe to call from any thread;
// the first call makes the application on its thread.
Status ensureQtApplication();

// True when a display is set for Qt: DISPLAY or WAYLAND_DISPLAY.
bool hasDisplay();

}  // namespace kolva::procedure
