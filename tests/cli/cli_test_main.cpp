// Runs the kolva program's tests inside one QApplication, on the offscreen platform unless the
// caller chose another: the in-process runs of the desktop interface need it, and a command finds
// it instead of making its own.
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
