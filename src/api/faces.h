// The faces a library host can choose for KOLVA besides its own callbacks, and the Qt application
// that the report needs. The Qt face is reached only through loadQtFace, so that it can live in a
// library of its own that is loaded when chosen.
#pragma once

#include <memory>

#include "host/globals.h"
#include "host/status.h"
#include "procedure/ui.h"

namespace kolva::api {

struct Face {
    std::unique_ptr<procedure::UserInterface> ui;
    host::DeviceDialog deviceDialog;  // the host's O_GETDEV for this face
    bool widgets = false;             // the face shows windows: it needs a QApplication
};

// The Qt face: message boxes, the progress window, the output-device dialog and the preview.
// Unavailable, naming why, when it cannot work on this thread: the process has a Qt application
// that is not a QApplication, the calling thread is not the application's, or there is no
// application yet and nothing to make one on (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset).
Result<Face> loadQtFace();

// Makes sure the process has a Qt application for the report's fonts: a QApplication when
// `widgets` is set, else a QGuiApplication. An application the host made is used as it is
// (Unavailable when `widgets` is set and it is not a QApplication). A new one runs on the
// offscreen platform when no display is set and QT_QPA_PLATFORM is unset, and is kept until the
// process ends.
Status ensureApplication(bool widgets);

}  // namespace kolva::api
