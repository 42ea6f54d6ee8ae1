// The texts of the module's windows in the languages it ships: the source texts are English, and
// the library carries their Spanish translation. The host chooses the language and installs the
// translator; the procedure's messages are never translated.
#pragma once

#include <QString>

class QTranslator;

namespace kolva::procedure {

// Loads the module's texts for `language` (an ISO 639 code such as "es") into `translator`; false
// when the module has no translation for it (English, the source language, needs none).
bool loadModuleTexts(QTranslator& translator, const QString& language);

}  // namespace kolva::procedure
