#include "procedure/qt/application.h"

#include <QApplication>
#include <cstdlib>
#include <mutex>

namespace kolva::procedure {

bool hasDisplay() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

Status ensureQtApplication() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (!qobject_cast<QApplication*>(app)) {
            return Status::Unavailable("the Qt face needs a QApplication");
        }
        return Status::Ok();
    }
    // Qt keeps argc and argv for the application's lifetime. Without a display the offscreen
    // platform is chosen by argument.
    static int argc = 1;
    static char name[] = "kolva", option[] = "-platform", offscreen[] = "offscreen";
    static char* argv[] = {name, option, offscreen, nullptr};
    if (!hasDisplay() && !std::getenv("QT_QPA_PLATFORM")) argc = 3;
    new QApplication(argc, argv);
    return Status::Ok();
}

}  // namespace kolva::procedure
