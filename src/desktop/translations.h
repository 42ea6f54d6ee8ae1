// The language of the desktop face. The face is in Spanish for this product's users, and in
// English under an English locale; Qt's own dialogs (file chooser, colour chooser, standard
// buttons) follow it. The procedure's messages are the module's own texts and are never
// translated.
#pragma once

#include <QString>

namespace kolva::gui {

// "en" when the locale of the environment is English, else "es": the first of LANGUAGE (its
// first entry), LC_ALL, LC_MESSAGES and LANG that is set and not empty decides; "C", "POSIX" or
// nothing at all gives Spanish.
QString faceLanguage();

// Installs on the application the translators for `language` ("es" or "en"): Qt's own texts
// (qtbase), the module's windows and the face's; the ones an earlier call installed are removed
// first. English, the source language, installs none. Also makes the language's locale the
// default one. A QCoreApplication must exist.
void installTranslations(const QString& language);

}  // namespace kolva::gui
