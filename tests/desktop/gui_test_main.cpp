// Runs the desktop program's tests inside one QApplication, on the offscreen platform unless the
// caller chose another (screens and windows then need no display), with the desktop face
// installed as kolva-desktop installs it, so that `print --ui gui` runs in-process.
#include <gtest/gtest.h>

#include <QApplication>

#include "cli/desktop.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kolva::cli::installDesktopFace();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
