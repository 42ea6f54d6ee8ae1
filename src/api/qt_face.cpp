#include <QApplication>
#include <QThread>
#include <cstdlib>
#include <mutex>

#include "api/faces.h"
#include "procedure/qt/device_dialog.h"
#include "procedure/qt/qt_ui.h"

namespace kolva::api {

namespace {

bool hasDisplay() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

}  // namespace

Result<Face> loadQtFace() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (!qobject_cast<QApplication*>(app)) {
            return Status::Unavailable(
                "the Qt face needs a QApplication; the host's Qt application cannot show windows");
        }
        if (app->thread() != QThread::currentThread()) {
            return Status::Unavailable(
                "the Qt face shows windows only on the thread of the Qt application");
        }
    } else if (!hasDisplay() && !std::getenv("QT_QPA_PLATFORM")) {
        return Status::Unavailable(
            "the Qt face needs a display (DISPLAY is not set; QT_QPA_PLATFORM=offscreen runs it "
            "without one)");
    }
    Face face;
    face.ui = std::make_unique<procedure::QtUserInterface>();
    face.deviceDialog = procedure::qtDeviceDialog();
    face.widgets = true;
    return face;
}

Status ensureApplication(bool widgets) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (widgets && !qobject_cast<QApplication*>(app)) {
            return Status::Unavailable("the Qt face needs a QApplication");
        }
        if (!qobject_cast<QGuiApplication*>(app)) {
            return Status::Unavailable(
                "KOLVA needs a QGuiApplication for the report's fonts; the host made a "
                "QCoreApplication");
        }
        return Status::Ok();
    }
    // Qt keeps argc and argv for the application's lifetime. Without a display the offscreen
    // platform is chosen by argument, leaving the host's environment alone.
    static int argc = 1;
    static char name[] = "kolva", option[] = "-platform", offscreen[] = "offscreen";
    static char* argv[] = {name, option, offscreen, nullptr};
    if (!hasDisplay() && !std::getenv("QT_QPA_PLATFORM")) argc = 3;
    // Kept until the process ends: other threads may be printing with it, and Qt's own state
    // goes away with the process.
    if (widgets) {
        new QApplication(argc, argv);
    } else {
        new QGuiApplication(argc, argv);
    }
    return Status::Ok();
}

}  // namespace kolva::api
