// The language of the face: Spanish by default and English under an English locale, the module's
// windows and Qt's own dialogs with it, the procedure's messages never translated; and every text
// of the face has its Spanish translation.
#include "desktop/translations.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include "desktop/device_dialog.h"
#include "desktop/loan_browser.h"
#include "procedure/gui/modal.h"
#include "procedure/qt/preview_window.h"
#include "procedure/qt/progress_window.h"
#include "procedure/qt/qt_ui.h"

namespace kolva::gui {
namespace {

using procedure::testing::whenModal;

// Puts the locale variables back as they were.
class LocaleEnvironment {
  public:
    // Remembers the values at construction, so an object must exist before the first call to
    // set().
    LocaleEnvironment() {
        for (const char* n : kNames) saved_.emplace_back(n, qgetenv(n));
    }
    ~LocaleEnvironment() {
        for (const auto& [name, value] : saved_) {
            // A null value means the variable was not set. It is removed again, because setting it
            // to an empty text would leave the environment different from before.
            if (value.isNull()) {
                qunsetenv(name);
            } else {
                qputenv(name, value);
            }
        }
    }
    // Clears the four variables first, so a case sees just the values it lists and nothing from
    // the case before it or from the machine running the test. It does not restore anything; the
    // destructor does.
    static void set(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const char* n : kNames) qunsetenv(n);
        for (const auto& [name, value] : values) qputenv(name, value);
    }

  private:
    // The names are string literals, so the pointers kept in saved_ stay valid for the whole run.
    static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::pair<const char*, QByteArray>> saved_;
};

TEST(FaceLanguage, IsSpanishUnlessTheLocaleIsEnglish) {
    // Lives until the test ends, so the environment is restored even if the test leaves early.
    const LocaleEnvironment keep;
    struct Case {
        const char* why;
        std::initializer_list<std::pair<const char*, const char*>> env;
        const char* language;
    };
    // The last three cases set two variables that disagree, to show which one wins over LANG. In
    // "en:es" the first language of the list decides, so the answer is "en" despite a Spanish
    // LANG.
    const Case cases[] = {
        {"nothing set", {}, "es"},
        {"the C locale", {{"LANG", "C.UTF-8"}}, "es"},
        {"a Spanish locale", {{"LANG", "es_CO.UTF-8"}}, "es"},
        {"an English locale", {{"LANG", "en_US.UTF-8"}}, "en"},
        {"another language keeps the product's", {{"LANG", "fr_FR.UTF-8"}}, "es"},
        {"LC_ALL before LANG", {{"LC_ALL", "en_GB.UTF-8"}, {"LANG", "es_ES.UTF-8"}}, "en"},
        {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "es_MX"}, {"LANG", "en_US"}}, "es"},
        {"LANGUAGE's first entry first", {{"LANGUAGE", "en:es"}, {"LANG", "es_CO"}}, "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        LocaleEnvironment::set(c.env);
        EXPECT_EQ(faceLanguage().toStdString(), c.language);
    }
}

TEST(Translations, SpanishTranslatesTheFaceTheModuleAndQtButNotTheProceduresMessages) {
    // Installed before any window is made, because a text is looked up when it is asked for and a
    // window built earlier would keep its old words.
    installTranslations("es");
    {
        // A browser without a database is enough here, and it brings up the message about no
        // database being open, which is checked too.
        LoanBrowser browser(nullptr, [](procedure::UserInterface&, const procedure::DeviceDialog&) {
            return procedure::RunOutcome{};
        });
        EXPECT_EQ(browser.printButton()->text().toStdString(), "&Imprimir estado de cuenta...");
        EXPECT_EQ(browser.action("quit")->text().toStdString(), "&Salir");
        EXPECT_EQ(browser.databaseProblem()->text().toStdString(),
                  "No hay ninguna base de datos abierta.");

        host::ProcessGlobals g;
        DeviceDialogWindow dialog(g, {"oficina"}, "oficina");
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Dispositivo de salida");
        EXPECT_EQ(dialog.buttons()->button(QDialogButtonBox::Cancel)->text().toStdString(),
                  "Cancelar")
            << "Qt's own buttons";
        EXPECT_EQ(dialog.destination()->itemText(0).toStdString(), "Impresora")
            << "the destinations are the values of TAV:DESTINO";

        report::Document doc;
        procedure::PreviewWindow preview(doc);
        EXPECT_EQ(preview.windowTitle().toStdString(), "Vista previa");
        EXPECT_EQ(preview.action("print")->text().toStdString(), "Imprimir");
        procedure::ProgressWindow progress;
        EXPECT_EQ(progress.windowTitle().toStdString(), "Progress...")
            << "the module's resource title, replaced when the window opens";

        QString text, title;
        // The handler is set up before the message is raised: a modal box holds the caller until
        // it is closed, so the handler must read the box and close it from inside.
        whenModal<QMessageBox>([&](QMessageBox* box) {
            text = box->text();
            title = box->windowTitle();
            box->accept();
        });
        procedure::QtUserInterface ui;
        ui.message("Clase de Prestamo no encontrado");
        EXPECT_EQ(text.toStdString(), "Clase de Prestamo no encontrado");
        EXPECT_TRUE(title.isEmpty());

        // The module's own box titles and buttons are in the face's language too.
        whenModal<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle();
            box->accept();
        });
        // The error's own text does not matter here; the title around it does. The variable title
        // is used again for each box.
        ui.error("x");
        EXPECT_EQ(title.toStdString(), "El estado de cuenta no se completó");
        whenModal<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle();
            box->accept();
        });
        ui.warning("x");
        EXPECT_EQ(title.toStdString(), "Aviso");
        QStringList buttons;
        whenModal<QMessageBox>([&](QMessageBox* box) {
            // Collects the words on the buttons and then closes the box through the button's
            // object name, which stays the same whatever the language.
            for (QAbstractButton* b : box->buttons()) buttons << b->text();
            box->findChild<QPushButton*>("goOn")->click();
        });
        ui.stop("Error de SQL");
        EXPECT_TRUE(buttons.contains("Terminar el programa")) << buttons.join("|").toStdString();
        EXPECT_TRUE(buttons.contains("Continuar")) << buttons.join("|").toStdString();
    }
    // Changes language within the same process. The Spanish windows are gone by now, and the new
    // ones must be in English, down to Qt's own Cancel button.
    installTranslations("en");
    LoanBrowser browser(nullptr, [](procedure::UserInterface&, const procedure::DeviceDialog&) {
        return procedure::RunOutcome{};
    });
    EXPECT_EQ(browser.printButton()->text().toStdString(), "&Print statement...");
    host::ProcessGlobals g;
    DeviceDialogWindow dialog(g, {"oficina"}, "oficina");
    EXPECT_EQ(dialog.buttons()->button(QDialogButtonBox::Cancel)->text().toStdString(), "Cancel");
}

TEST(Translations, EveryTextHasItsSpanishTranslation) {
    // Reads the translation sources from the source tree and counts pieces of text in them,
    // without parsing the XML.
    for (const char* file : {KOLVA_SOURCE_DIR "/src/desktop/i18n/kolva_gui_es.ts",
                             KOLVA_SOURCE_DIR "/src/procedure/qt/i18n/kolva_module_es.ts"}) {
        SCOPED_TRACE(file);
        QFile ts(file);
        ASSERT_TRUE(ts.open(QIODevice::ReadOnly));
        const QString xml = QString::fromUtf8(ts.readAll());
        // A file with hardly any messages would pass the checks for zero below, so a minimum is
        // asked for first.
        EXPECT_GT(xml.count("<message>"), 10);
        EXPECT_EQ(xml.count("type=\"unfinished\""), 0) << "untranslated texts";
        // These two marks belong to entries whose source text is no longer in the program; none
        // may be left behind.
        EXPECT_EQ(xml.count("type=\"vanished\"") + xml.count("type=\"obsolete\""), 0);
    }
}

}  // namespace
}  // namespace kolva::gui
