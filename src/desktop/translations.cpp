/*
 * Chooses the interface language from the environment and swaps the application's translators to
 * match it. The two functions share no state: the caller passes the language on, and the installed
 * translators are remembered between calls so that the next call can remove them.
 */
#include "desktop/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>
#include <functional>
#include <vector>

#include "procedure/qt/translation.h"

namespace kolva::gui {

QString faceLanguage() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        QString value = qEnvironmentVariable(name).trimmed();
        if (value.isEmpty()) continue;
        if (QLatin1String(name) == QLatin1String("LANGUAGE")) value = value.section(':', 0, 0);
        // The first variable with text decides alone: LC_ALL=C beside LANG=en_US.UTF-8 gives "es".
        return value.startsWith("en", Qt::CaseInsensitive) ? QStringLiteral("en")
                                                           : QStringLiteral("es");
    }
    return QStringLiteral("es");
}

void installTranslations(const QString& language) {
    // The application owns the translators; a QPointer turns null if it has already deleted one,
    // which prevents a second delete.
    static std::vector<QPointer<QTranslator>> installed;
    for (const QPointer<QTranslator>& t : installed) {
        if (t) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }
    installed.clear();
    QLocale::setDefault(language == "en" ? QLocale(QLocale::English, QLocale::UnitedStates)
                                         : QLocale(QLocale::Spanish, QLocale::Colombia));
    // Returning only here lets a switch to English still drop the earlier translators and set the
    // locale.
    if (language == "en") return;

    auto add = [](std::function<bool(QTranslator&)> load) {
        auto* t = new QTranslator(QCoreApplication::instance());
        if (load(*t)) {
            QCoreApplication::installTranslator(t);
            installed.emplace_back(t);
        } else {
            delete t;
        }
    };
    // Qt searches the translators installed last first, so the order of these calls sets
    // precedence.
    add([&](QTranslator& t) {
        return t.load("qtbase_" + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    });
    add([&](QTranslator& t) { return procedure::loadModuleTexts(t, language); });
    add([&](QTranslator& t) { return t.load(":/kolva/i18n/kolva_gui_" + language + ".qm"); });
}

}  // namespace kolva::gui
