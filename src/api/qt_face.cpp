// The Qt face of the library, in a module of its own (libkolva-qt.so) that the library loads when a
// host chooses the face (kolva_set_ui with KOLVA_UI_QT): a host that prints without windows maps
// no Qt.
#include <QApplication>
#include <QThread>
#include <QWidget>
#include <cstdlib>

#include "api/faces.h"
#include "procedure/qt/application.h"
#include "procedure/qt/qt_ui.h"
#include "procedure/terminal_ui.h"

namespace kolva::api {

namespace {

// True when a window can be shown here: the process has a QApplication and this is its thread.
bool windowsPossible() {
    QCoreApplication* app = QCoreApplication::instance();
    return qobject_cast<QApplication*>(app) && app->thread() == QThread::currentThread();
}

// The Qt face as KOLVA gets it. The QApplication is made at the start of a run, so what comes
// before it (no database on the thread, a Qt application of the wrong kind made meanwhile) is
// told on the terminal rather than in a window that cannot exist.
class GuardedQtFace final : public procedure::UserInterface {
  public:
    void message(std::string_view text) override { face().message(text); }
    procedure::StopChoice stop(std::string_view text) override { return face().stop(text); }
    void setClipboard(std::string_view text) override { face().setClipboard(text); }
    void warning(std::string_view text) override { face().warning(text); }
    void error(std::string_view text) override { face().error(text); }
    void openProgress() override { face().openProgress(); }
    void setProgressTitle(std::string_view title) override { face().setProgressTitle(title); }
    void setProgressUserString(std::string_view text) override {
        face().setProgressUserString(text);
    }
    void redrawProgress(std::uint8_t thermometer) override { face().redrawProgress(thermometer); }
    void closeProgress() override { face().closeProgress(); }
    bool preview(const report::Document& document) override { return face().preview(document); }

  private:
    procedure::UserInterface& face() {
        if (!windowsPossible()) return terminal_;
        if (!qt_) qt_ = std::make_unique<procedure::QtUserInterface>();
        return *qt_;
    }

    std::unique_ptr<procedure::QtUserInterface> qt_;
    procedure::TerminalUserInterface terminal_;
};

}  // namespace

static Result<Face> loadQtFace() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (!qobject_cast<QApplication*>(app)) {
            return Status::Unavailable(
                "the Qt face needs a QApplication; the host's Qt application cannot show windows");
        }
        if (app->thread() != QThread::currentThread()) {
            return Status::Unavailable(
                "the Qt face shows windows only on the thread of the Qt application");
        }
    } else if (!procedure::hasDisplay() && !std::getenv("QT_QPA_PLATFORM")) {
        return Status::Unavailable(
            "the Qt face needs a display (DISPLAY is not set; QT_QPA_PLATFORM=offscreen runs it "
            "without one)");
    }
    Face face;
    face.ui = std::make_unique<GuardedQtFace>();
    // The output-device dialog is the host's (its print-setup library): the face shows the
    // module's own windows and takes the TAV: globals as the host set them.
    face.widgets = true;
    return face;
}

}  // namespace kolva::api

// The entry point of the module libkolva-qt.so: the face, for the library that loads it.
extern "C" __attribute__((visibility("default"))) const kolva::api::QtFace* kolva_qt_face() {
    static const kolva::api::QtFace face{&kolva::api::loadQtFace,
                                         &kolva::procedure::ensureQtApplication};
    return &face;
}
