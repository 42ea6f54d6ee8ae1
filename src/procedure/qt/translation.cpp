/*
 * Builds a Qt resource path from the language code and loads that translation.
 */
#include "procedure/qt/translation.h"

#include <QTranslator>

namespace kolva::procedure {

bool loadModuleTexts(QTranslator& translator, const QString& language) {
    return translator.load(QStringLiteral(":/kolva/i18n/kolva_module_%1.qm").arg(language));
}

}  // namespace kolva::procedure
