// The faces a library host can choose for KOLVA besides its own callbacks.
#pragma once

#include <memory>

#include "host/status.h"
#include "procedure/run.h"
#include "procedure/ui.h"

namespace kolva::api {

struct Face {
    std::unique_ptr<procedure::UserInterface> ui;
    procedure::DeviceDialog deviceDialog;  // the host's O_GETDEV for this face
    bool widgets = false;                  // the face shows windows: it needs a QApplication
};

// The Qt face: message boxes, the progress window, the output-device dialog and the preview. It
// lives in the module libkolva-qt.so (qt_face.cpp, with Qt and the module's windows), which the
// library loads the first time a host asks for the face; the module's entry point kolva_qt_face
// returns it.
struct QtFace {
    // The face for the calling thread. Unavailable, naming why, when it cannot work on this
    // thread: the process has a Qt application that is not a QApplication, the calling thread is
    // not the application's, or there is no application yet and nothing to make one on (DISPLAY,
    // WAYLAND_DISPLAY and QT_QPA_PLATFORM unset).
    Result<Face> (*load)();
    // Makes sure the process has a QApplication for the face's windows. An application the host
    // made is used as it is (Unavailable when it is not a QApplication). A new one runs on the
    // offscreen platform when no display is set and QT_QPA_PLATFORM is unset, and is kept until
    // the process ends.
    Status (*ensureApplication)();
};

// The Qt face, loading its module at the first call; Unavailable naming why when it cannot be
// loaded (looked up as host/module_loader.h says).
Result<const QtFace*> qtFace();

}  // namespace kolva::api
