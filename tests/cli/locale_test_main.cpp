// Runs the locale tests as the desktop host runs the module: inside a QGuiApplication, which takes
// the process locale from the environment (setlocale(LC_ALL, "")). The tests are run under locales
// whose decimal point is a comma (see CMakeLists.txt); a run under any other locale proves nothing
// and fails at once.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const char* name = std::setlocale(LC_ALL, nullptr);
    const char* point = std::localeconv()->decimal_point;
    if (std::strcmp(point, ",") != 0) {
        const char* wanted = std::getenv("LC_ALL");
        std::fprintf(stderr,
                     "locale_tests: the process locale is \"%s\" (LC_ALL=%s), whose decimal point "
                     "is \"%s\", not \",\"; generate the locale (scripts/install-deps.sh)\n",
                     name ? name : "?", wanted ? wanted : "", point);
        return 1;
    }
    return RUN_ALL_TESTS();
}
