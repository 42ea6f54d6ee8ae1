/*
 * Creates the process's Qt application on demand and supplies the functions through which Qt-free
 * code reaches the windows. The start function goes through ensureQtApplication, which reuses an
 * existing application; the dialog and user interface functions build Qt objects, so start has to
 * succeed first.
 */
#include "cli/desktop.h"

#include <QApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>

#include "cli/gui/device_dialog.h"
#include "cli/gui/translations.h"
#include "cli/session.h"
#include "procedure/qt/qt_ui.h"

namespace kolva::cli {
namespace {

QtMessageHandler previousHandler = nullptr;

// Qt's notes about the session (no runtime directory, a platform plugin without a window system)
// say nothing about the statement and would spoil the one-line errors of the program.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg) return;
    if (type == QtWarningMsg &&
        (message.contains("XDG_RUNTIME_DIR") || message.contains("propagateSizeHints"))) {
        return;
    }
    if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

// Fills `owner` only when this call creates the application; if one exists already, `owner` stays
// as it was and the lifetime remains with whoever made it.
Status ensureQtApplication(std::unique_ptr<QCoreApplication>& owner, bool widgets) {
    if (QCoreApplication::instance()) {
        if (widgets && !qobject_cast<QApplication*>(QCoreApplication::instance())) {
            return Status::Unavailable("the desktop interface needs a QApplication");
        }
        return Status::Ok();
    }
    const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    if (!std::getenv("QT_QPA_PLATFORM") && !display) {
        if (widgets) {
            return Status::Unavailable(
                "--ui gui needs a display (DISPLAY is not set); use --ui cli, or set "
                "QT_QPA_PLATFORM=offscreen");
        }
        // Must precede the constructor below, which picks the platform plugin and aborts the
        // process when none can start.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    // Installed before the application is built, so that notes written during its construction are
    // filtered too.
    previousHandler = qInstallMessageHandler(quietHandler);
    // Qt keeps argc and argv for the application's lifetime.
    static int argc = 1;
    static char name[] = "kolva";
    static char* argv[] = {name, nullptr};
    if (widgets) {
        owner = std::make_unique<QApplication>(argc, argv);
    } else {
        owner = std::make_unique<QGuiApplication>(argc, argv);
    }
    return Status::Ok();
}

void installDesktopFace() {
    static const DesktopFace face{
        [](bool widgets) -> Result<std::shared_ptr<void>> {
            std::unique_ptr<QCoreApplication> app;
            KOLVA_RETURN_IF_ERROR(ensureQtApplication(app, widgets));
            // The result owns an application made here and is null when one existed before.
            return std::shared_ptr<void>(std::move(app));
        },
        [](const host::ProcessGlobals& answer) {
            gui::installTranslations(gui::faceLanguage());
            return gui::qtDeviceDialog(answer);
        },
        [] { return std::unique_ptr<procedure::UserInterface>(new procedure::QtUserInterface); },
    };
    // Only the address is handed over, hence the static object.
    setDesktopFace(&face);
}

}  // namespace kolva::cli
