// The output-device dialog: what OK leaves in the print-setup globals and what Cancel leaves.
#include "desktop/device_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPrinterInfo>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include "procedure/gui/modal.h"
#include "procedure/run.h"

namespace kolva::gui {
namespace {

using namespace kolva::procedure;

using procedure::testing::whenModal;

// Drives the output-device dialog as a user would and checks what it leaves in the print-setup
// globals. Most tests build a DeviceDialogWindow from a ProcessGlobals, a printer list and a
// default printer, set its widgets, then read the problem line, the hint and the state of OK. The
// globals carry the earlier answer in and, through apply(), the new answer out. The later tests
// call qtDeviceDialog(), which opens the window modally and also updates the printer settings. A
// modal call blocks until its window closes, so whenModal() must be given its action before the
// call that opens it.
const QStringList kPrinters{"oficina", "contabilidad", "pdf"};

TEST(DeviceDialog, ListsTheDestinationsAndSelectsTheDefaultPrinter) {
    host::ProcessGlobals g;
    // The default printer is the second of the three, so a dialog that simply took the first entry
    // would fail.
    DeviceDialogWindow d(g, kPrinters, "contabilidad");
    ASSERT_EQ(d.destination()->count(), 4);
    EXPECT_EQ(d.destination()->itemText(0), "Impresora");
    EXPECT_EQ(d.destination()->itemText(1), "Disco");
    EXPECT_EQ(d.destination()->itemText(2), "MetaFile");
    EXPECT_EQ(d.destination()->itemText(3), "Archivo");
    EXPECT_EQ(d.destination()->currentText(), "Impresora");
    EXPECT_EQ(d.printer()->count(), 3);
    EXPECT_EQ(d.printer()->currentText(), "contabilidad");
    EXPECT_EQ(d.copies()->value(), 1);
    EXPECT_FALSE(d.fileName()->isEnabled()) << "a printer needs no file";
    EXPECT_FALSE(d.problem()->isVisible());
    EXPECT_FALSE(d.face()->isEnabled()) << "no font chosen yet";
}

TEST(DeviceDialog, StartsFromThePreviousAnswer) {
    host::ProcessGlobals g;
    // Lower case and a trailing space, as a global may hold it, must still select the entry
    // "MetaFile".
    g.destino = "metafile ";
    g.genprint = "pdf";
    g.tmpfile = "/tmp/estado";
    g.ncopias = 3;
    g.slcfont = 1;
    g.typeface = "Courier New";
    g.fontsize = 10;
    // One number holds both the weight and the style flags: 700 is bold, and the italic flag is
    // added to it.
    g.fontstyle = 700 | kFontItalic;
    g.landscape = 1;
    DeviceDialogWindow d(g, kPrinters, "oficina");
    EXPECT_EQ(d.destination()->currentText(), "MetaFile") << "matched ignoring case and spaces";
    EXPECT_EQ(d.printer()->currentText(), "pdf");
    EXPECT_EQ(d.fileName()->text(), "/tmp/estado");
    EXPECT_TRUE(d.fileName()->isEnabled());
    EXPECT_EQ(d.copies()->value(), 3);
    EXPECT_TRUE(d.useFont()->isChecked());
    EXPECT_EQ(d.fontSize()->value(), 10);
    EXPECT_TRUE(d.bold()->isChecked());
    EXPECT_TRUE(d.italic()->isChecked());
    EXPECT_FALSE(d.underline()->isChecked());
    EXPECT_TRUE(d.landscape()->isChecked());
    // The colour was not set above, so it is still 0. Because slcfont is 1, that 0 counts as the
    // chosen colour and does not become the automatic -1.
    EXPECT_EQ(d.fontColor(), 0) << "the colour of the earlier font";

    // The other globals stay as they were. A printer name missing from the list falls back to the
    // default printer.
    g.genprint = "gone";
    DeviceDialogWindow d2(g, kPrinters, "oficina");
    EXPECT_EQ(d2.printer()->currentText(), "oficina") << "a printer no longer offered";
}

TEST(DeviceDialog, OkFillsThePrintSetupGlobals) {
    struct Case {
        const char* why;
        // Changes the widgets before OK is clicked; an empty function accepts the dialog as it
        // opens.
        std::function<void(DeviceDialogWindow&)> choose;
        // Reads the globals after apply() has run.
        std::function<void(const host::ProcessGlobals&)> check;
    };
    const Case cases[] = {
        {"the defaults print to the default printer", [](DeviceDialogWindow&) {},
         [](const host::ProcessGlobals& g) {
             EXPECT_EQ(g.destino, "Impresora");
             EXPECT_EQ(g.genprint, "oficina");
             EXPECT_EQ(g.ncopias, 1);
             EXPECT_EQ(g.slcfont, 0);
             EXPECT_EQ(g.landscape, 0);
             EXPECT_EQ(g.tmpfile, "earlier") << "a printer leaves the file name alone";
         }},
        {"Disco into a file with copies and another printer",
         [](DeviceDialogWindow& d) {
             d.destination()->setCurrentText("Disco");
             d.printer()->setCurrentText("pdf");
             d.fileName()->setText("/tmp/estado.pdf");
             d.copies()->setValue(2);
         },
         [](const host::ProcessGlobals& g) {
             EXPECT_EQ(g.destino, "Disco");
             EXPECT_EQ(g.genprint, "pdf");
             EXPECT_EQ(g.tmpfile, "/tmp/estado.pdf");
             EXPECT_EQ(g.ncopias, 2);
         }},
        {"MetaFile takes the base name of the page images",
         [](DeviceDialogWindow& d) {
             d.destination()->setCurrentText("MetaFile");
             d.fileName()->setText("  /tmp/pag  ");
         },
         [](const host::ProcessGlobals& g) {
             EXPECT_EQ(g.destino, "MetaFile");
             EXPECT_EQ(g.tmpfile, "/tmp/pag") << "surrounding spaces are not part of a name";
         }},
        {"a font and landscape",
         [](DeviceDialogWindow& d) {
             d.destination()->setCurrentText("Archivo");
             d.useFont()->setChecked(true);
             d.face()->setCurrentFont(QFont("DejaVu Sans"));
             d.fontSize()->setValue(9);
             d.bold()->setChecked(true);
             d.underline()->setChecked(true);
             d.setFontColor(0x0000FF);
             d.landscape()->setChecked(true);
         },
         [](const host::ProcessGlobals& g) {
             EXPECT_EQ(g.destino, "Archivo");
             EXPECT_EQ(g.slcfont, 1);
             // The expected name comes from QFontInfo, which gives the family the system really
             // matched, so a substituted font is allowed for.
             EXPECT_EQ(g.typeface, QFontInfo(QFont("DejaVu Sans")).family().toStdString());
             EXPECT_EQ(g.fontsize, 9);
             // Bold gives the weight 700 and underline adds its flag. Italic was not ticked, so
             // its flag must be absent.
             EXPECT_EQ(g.fontstyle, 700 | kFontUnderline);
             EXPECT_EQ(g.fontcolor, 0x0000FF) << "red as 0x00BBGGRR";
             EXPECT_EQ(g.landscape, 1);
         }},
        {"a font with no colour chosen prints in the automatic colour",
         [](DeviceDialogWindow& d) { d.useFont()->setChecked(true); },
         [](const host::ProcessGlobals& g) {
             EXPECT_EQ(g.slcfont, 1);
             // The value -1 stands for the automatic colour. It must differ from 0, which is
             // black.
             EXPECT_EQ(g.fontcolor, -1);
             // 400 is the normal weight with no style flag added.
             EXPECT_EQ(g.fontstyle, 400);
             EXPECT_EQ(g.fontsize, 8);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Fresh globals for each case, so that no font or orientation chosen in one case reaches
        // the next.
        host::ProcessGlobals g;
        // A recognisable old name, which shows whether a printer destination overwrites the file
        // name.
        g.tmpfile = "earlier";
        DeviceDialogWindow d(g, kPrinters, "oficina");
        c.choose(d);
        QTest::mouseClick(d.buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        // A refused OK would leave the result unaccepted, and the problem text then tells why.
        EXPECT_EQ(d.result(), QDialog::Accepted) << d.problem()->text().toStdString();
        // The values are checked after apply(), which reports success or failure. A failure ends
        // the test before half-filled globals are compared.
        ASSERT_TRUE(d.apply(g).ok());
        // A proceso that is not blank tells the caller that the user confirmed; Cancel leaves it
        // blank.
        EXPECT_FALSE(host::isBlank(g.proceso));
        c.check(g);
    }
}

TEST(DeviceDialog, OkStaysOpenAndNamesTheProblem) {
    struct Case {
        const char* why;
        const char* destination;
        QString file;
        const char* mention;
    };
    // A name made of three spaces counts as no name, just like an empty one.
    const Case cases[] = {
        {"Disco prints into a file, so it needs its name", "Disco", "", "needs a file name"},
        {"MetaFile needs the base name", "MetaFile", "   ", "needs a file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        host::ProcessGlobals g;
        DeviceDialogWindow d(g, kPrinters, "oficina");
        // Qt reports a child widget as visible only while its window is shown, so the checks on
        // the problem line need this call.
        d.show();
        d.destination()->setCurrentText(c.destination);
        d.fileName()->setText(c.file);
        // The click must not close the window. The user stays in it and can put the name right.
        QTest::mouseClick(d.buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(d.problem()->isVisible());
        EXPECT_TRUE(d.problem()->text().contains(c.mention)) << d.problem()->text().toStdString();
    }
}

// The files go into the folder of the name: one that is not there (or is no folder) is named
// before OK, with OK disabled, not after the preview.
TEST(DeviceDialog, AFolderThatCannotTakeTheFilesIsRefusedBeforeOk) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An ordinary file named "plain" and a folder named "sub" provide the two wrong kinds: a file
    // where a folder is needed, and a folder where a file is needed.
    QFile(dir.filePath("plain")).open(QIODevice::WriteOnly);
    QDir(dir.path()).mkdir("sub");
    struct Case {
        const char* why;
        const char* destination;
        QString file;
        const char* mention;  // nullptr: accepted
    };
    const Case cases[] = {
        {"a missing folder for the PDF", "Disco", dir.filePath("nowhere/estado.pdf"),
         "does not exist"},
        {"a missing folder for the page images", "MetaFile", dir.filePath("nowhere/deep/pag"),
         "does not exist"},
        {"a file where the folder should be", "Disco", dir.filePath("plain/estado.pdf"),
         "not a folder"},
        {"a folder where the file should be", "Disco", dir.filePath("sub"), "is a folder"},
        {"an existing folder", "Disco", dir.filePath("sub/estado.pdf"), nullptr},
        {"page images in an existing folder", "MetaFile", dir.filePath("pag"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        host::ProcessGlobals g;
        DeviceDialogWindow d(g, kPrinters, "oficina");
        d.show();
        d.destination()->setCurrentText(c.destination);
        d.fileName()->setText(c.file);
        // Nothing is clicked in this test: the button and the problem line must already follow the
        // text as it changes.
        QPushButton* ok = d.buttons()->button(QDialogButtonBox::Ok);
        if (c.mention == nullptr) {
            EXPECT_TRUE(ok->isEnabled()) << d.problem()->text().toStdString();
            EXPECT_FALSE(d.problem()->isVisible());
            continue;
        }
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_TRUE(d.problem()->isVisible());
        EXPECT_TRUE(d.problem()->text().contains(c.mention)) << d.problem()->text().toStdString();
        // Calling accept() goes around the disabled button, so the dialog has to refuse by itself
        // and not rely on the button's state.
        d.accept();
        EXPECT_TRUE(d.isVisible()) << "Enter does not close it either";
    }
}

TEST(DeviceDialog, MetaFileWithoutAPrinterSaysPrintingCannotWork) {
    host::ProcessGlobals g;
    DeviceDialogWindow d(g, {}, "");
    d.destination()->setCurrentText("MetaFile");
    d.fileName()->setText("/tmp/pag");
    const std::string hint = d.hintText().toStdString();
    // The hint shows the name the first page image will get: the base name followed by 001.wmf.
    EXPECT_NE(hint.find("/tmp/pag001.wmf"), std::string::npos) << hint;
    EXPECT_NE(hint.find("no printer"), std::string::npos) << hint;
    EXPECT_EQ(hint.find("prints on no printer"), std::string::npos) << hint;
    // With a printer the hint may promise to print on it. Without one, this wording must not
    // appear in any form.
    EXPECT_EQ(hint.find("prints on"), std::string::npos) << hint;
    // MetaFile still produces files without a printer, so OK stays available, unlike for Impresora
    // and Archivo.
    EXPECT_TRUE(d.buttons()->button(QDialogButtonBox::Ok)->isEnabled())
        << "the page images are written without a printer";
}

// An 82-character name, as a clerk types it or picks it in a deep folder.
const QString kLongName =
    "/tmp/statements/2024/payroll/fortnight/and_another_level_here/statement-V22014.pdf";

TEST(DeviceDialog, ATypedFileNameLongerThanTheGlobalIsRefusedInWordsNotCut) {
    // The messages checked below quote the number 82, so a change to the constant is noticed here
    // first.
    ASSERT_EQ(kLongName.size(), 82);
    for (const char* destination : {"Disco", "MetaFile"}) {
        SCOPED_TRACE(destination);
        host::ProcessGlobals g;
        DeviceDialogWindow d(g, kPrinters, "oficina");
        d.show();
        // MetaFile is held to the same limit as Disco, although its name is a base to which page
        // numbers are added.
        d.destination()->setCurrentText(destination);
        d.fileName()->clear();
        // Typed key by key, as a user does. A maximum length on the field would drop the keys past
        // it, and the next check would show the loss.
        QTest::keyClicks(d.fileName(), kLongName);
        EXPECT_EQ(d.fileName()->text(), kLongName) << "nothing is cut";
        EXPECT_TRUE(d.problem()->isVisible());
        const std::string said = d.problem()->text().toStdString();
        EXPECT_NE(said.find("has 82 characters"), std::string::npos) << said;
        EXPECT_NE(said.find("at most 60"), std::string::npos) << said;
        EXPECT_EQ(said.find("TAV:"), std::string::npos) << "no internal names: " << said;
        EXPECT_FALSE(d.buttons()->button(QDialogButtonBox::Ok)->isEnabled());
        d.accept();
        EXPECT_TRUE(d.isVisible()) << "Enter or a direct accept does not get past it either";

        // Shortened to 60 characters it is taken.
        d.fileName()->setText("/tmp/" + QString(51, 'a') + ".pdf");
        // The five characters of "/tmp/", the 51 letters and the four of ".pdf" make exactly 60,
        // the longest name that is accepted.
        EXPECT_FALSE(d.problem()->isVisible());
        EXPECT_TRUE(d.buttons()->button(QDialogButtonBox::Ok)->isEnabled());
    }
}

TEST(DeviceDialog, AChosenFileLongerThanTheGlobalIsShownAndRefusedLikeATypedOne) {
    host::ProcessGlobals g;
    DeviceDialogWindow d(g, kPrinters, "oficina");
    d.show();
    d.destination()->setCurrentText("Disco");
    d.fileName()->setText("/tmp/elegido.pdf");
    // The folder of the long name is created so that its length is the one thing wrong with it. A
    // missing folder would raise a different problem.
    QDir().mkpath("/tmp/statements/2024/payroll/fortnight/and_another_level_here");
    // Registered before the click, because click() does not return until the chooser has closed.
    whenModal<QFileDialog>([](QFileDialog* f) {
        // "fileNameEdit" is the object name of the name field in Qt's own file chooser. A native
        // system chooser would have no such child.
        f->findChild<QLineEdit*>("fileNameEdit")->setText(kLongName);
        // QFileDialog makes accept() protected, so it is called through QDialog, where it is
        // public. The call is virtual and still runs the chooser's own version.
        static_cast<QDialog*>(f)->accept();
    });
    d.browse()->click();
    EXPECT_EQ(d.fileName()->text(), kLongName) << "the name chosen, whole";
    EXPECT_TRUE(d.problem()->isVisible());
    EXPECT_TRUE(d.problem()->text().contains("has 82 characters"))
        << d.problem()->text().toStdString();
    EXPECT_FALSE(d.problem()->text().contains("TAV:")) << d.problem()->text().toStdString();
    EXPECT_FALSE(d.buttons()->button(QDialogButtonBox::Ok)->isEnabled());
    // Removes the folders made above before the second choice.
    QDir("/tmp/statements").removeRecursively();

    // A name that fits is taken, and the problem line goes.
    whenModal<QFileDialog>([](QFileDialog* f) {
        f->findChild<QLineEdit*>("fileNameEdit")->setText("/tmp/corto.pdf");
        static_cast<QDialog*>(f)->accept();
    });
    d.browse()->click();
    EXPECT_EQ(d.fileName()->text().toStdString(), "/tmp/corto.pdf");
    EXPECT_FALSE(d.problem()->isVisible());
    EXPECT_TRUE(d.buttons()->button(QDialogButtonBox::Ok)->isEnabled());
}

TEST(DeviceDialog, APrinterDestinationWithoutAPrinterIsRefusedBeforeOk) {
    struct Case {
        const char* destination;
        bool refused;
    };
    // Impresora and Archivo both print, so they need a printer. Disco writes a file and does not.
    const Case cases[] = {{"Impresora", true}, {"Archivo", true}, {"Disco", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        host::ProcessGlobals g;
        // An empty list and an empty default stand for a machine without printers.
        DeviceDialogWindow d(g, QStringList(), QString());
        d.show();
        d.destination()->setCurrentText(c.destination);
        d.fileName()->setText("/tmp/x.pdf");
        // The problem line and the OK button have to agree: a refusal shows the text and disables
        // the button.
        EXPECT_EQ(d.problem()->isVisible(), c.refused);
        EXPECT_EQ(d.buttons()->button(QDialogButtonBox::Ok)->isEnabled(), !c.refused);
        if (c.refused) {
            const QString said = d.problem()->text();
            EXPECT_TRUE(said.contains("no printer")) << said.toStdString();
            EXPECT_TRUE(said.contains(c.destination)) << said.toStdString();
            EXPECT_TRUE(said.contains("Disco")) << "names the way out: " << said.toStdString();
        }
    }
    // With a printer the same choice is fine.
    host::ProcessGlobals g;
    // The destination is left at its default, Impresora, which was refused above without a
    // printer.
    DeviceDialogWindow d(g, kPrinters, "oficina");
    EXPECT_FALSE(d.problem()->isVisible());
    EXPECT_TRUE(d.buttons()->button(QDialogButtonBox::Ok)->isEnabled());
}

TEST(DeviceDialog, TheFileRowAndTheHintFollowTheDestination) {
    host::ProcessGlobals g;
    DeviceDialogWindow d(g, kPrinters, "oficina");
    d.show();
    EXPECT_FALSE(d.fileName()->isVisible()) << "a printer needs no file";
    EXPECT_TRUE(d.hint()->isVisible());
    // The hint names the printer that will be used, so the user sees where the pages go before
    // confirming.
    EXPECT_TRUE(d.hintText().contains("oficina")) << d.hintText().toStdString();

    d.destination()->setCurrentText("Disco");
    d.fileName()->setText("/tmp/x.pdf");
    EXPECT_TRUE(d.fileName()->isVisible());
    EXPECT_TRUE(d.fileLabel()->text().contains("PDF")) << d.fileLabel()->text().toStdString();
    EXPECT_TRUE(d.hintText().contains("/tmp/x.pdf")) << d.hintText().toStdString();

    // MetaFile takes a base name: the ".pdf" goes, and the hint names what will be written.
    d.destination()->setCurrentText("MetaFile");
    // Switching from Disco to MetaFile turns "/tmp/x.pdf" into "/tmp/x". If the ending stayed, the
    // first image would be called x.pdf001.wmf.
    EXPECT_EQ(d.fileName()->text().toStdString(), "/tmp/x");
    EXPECT_TRUE(d.fileLabel()->text().contains("Base name")) << d.fileLabel()->text().toStdString();
    const std::string hint = d.hintText().toStdString();
    EXPECT_NE(hint.find("/tmp/x001.wmf"), std::string::npos) << hint;
    // Besides the page images, the hint names the index file, which takes the base name without a
    // page number.
    EXPECT_NE(hint.find("/tmp/x.wsy"), std::string::npos) << hint;

    // Back to Disco: a PDF again.
    d.destination()->setCurrentText("Disco");
    // Going back restores the ending, so switching to and fro loses nothing of the name.
    EXPECT_EQ(d.fileName()->text().toStdString(), "/tmp/x.pdf");

    // Archivo prints, as the hint says; the file row goes.
    d.destination()->setCurrentText("Archivo");
    EXPECT_FALSE(d.fileName()->isVisible());
    EXPECT_TRUE(d.hintText().contains("oficina")) << d.hintText().toStdString();
    // Despite its name, Archivo prints and writes no file, which the hint has to say plainly.
    EXPECT_TRUE(d.hintText().contains("no file")) << d.hintText().toStdString();
}

TEST(DeviceDialog, TheFileChooserShowsItsColumnsWhole) {
    host::ProcessGlobals g;
    DeviceDialogWindow d(g, kPrinters, "oficina");
    d.destination()->setCurrentText("Disco");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A long file name gives the name column content that a narrow column would cut off.
    QFile(dir.filePath("estado_de_cuenta_de_prueba_con_un_nombre_largo.pdf"))
        .open(QIODevice::WriteOnly);
    d.fileName()->setText(dir.filePath("nuevo.pdf"));
    // Declared outside the action so that the columns found cut can still be reported once the
    // chooser is closed.
    std::vector<std::string> cut;
    whenModal<QFileDialog>([&cut](QFileDialog* f) {
        auto* view = f->findChild<QTreeView*>("treeView");
        ASSERT_NE(view, nullptr);
        // The folder's entries arrive after the chooser opens; the file made above is one.
        ASSERT_TRUE(QTest::qWaitFor(
            [view] { return view->model()->rowCount(view->rootIndex()) >= 1; }, 10000))
            << "the chooser listed no file of the folder";
        QHeaderView* header = view->header();
        // Measures afresh at each call, because the column widths and the cell contents change
        // while the folder is being read.
        auto cutColumns = [&] {
            std::vector<std::string> found;
            for (int i = 0; i < header->count(); ++i) {
                // A hidden column shows nothing, so its width does not matter.
                if (header->isSectionHidden(i)) continue;
                const QString title = view->model()->headerData(i, Qt::Horizontal).toString();
                // The title itself needs room: a section narrower than its size hint would cut the
                // heading.
                if (header->sectionSize(i) < header->sectionSizeHint(i))
                    found.push_back(title.toStdString());
                // The cells are measured one by one, since a column may be wide enough for its
                // title and still cut the text of a row.
                for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
                    const QModelIndex cell = view->model()->index(row, i, view->rootIndex());
                    if (header->sectionSize(i) < view->sizeHintForIndex(cell).width())
                        found.push_back(title.toStdString() + " of row " + std::to_string(row));
                }
            }
            return found;
        };
        // A row's type and size come in after the row itself, and the columns are fitted to them
        // when they do: the columns must come out whole once the folder is listed.
        const bool whole = QTest::qWaitFor([&] { return (cut = cutColumns()).empty(); }, 5000);
        EXPECT_TRUE(whole);
        // Columns widened to fit could push the last one out of sight, so their total width must
        // stay within the viewport.
        EXPECT_LE(header->length(), view->viewport()->width()) << "no column beyond the view";
        // Closing the chooser lets the click that opened it return.
        f->reject();
    });
    d.browse()->click();
    // Holds the result of the last measurement. On failure it names the first column or cell that
    // was still cut.
    EXPECT_TRUE(cut.empty()) << "cut: " << (cut.empty() ? "" : cut.front());
}

TEST(DeviceDialog, TheChoosersFillTheFileAndTheColour) {
    host::ProcessGlobals g;
    DeviceDialogWindow d(g, kPrinters, "oficina");
    d.destination()->setCurrentText("Disco");
    // Choosing a file makes sense for Disco, so the browse button has to be usable there.
    ASSERT_TRUE(d.browse()->isEnabled());
    whenModal<QFileDialog>([](QFileDialog* f) {
        // The name typed into the chooser's own name field.
        auto* name = f->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText("/tmp/elegido.pdf");
        static_cast<QDialog*>(f)->accept();  // public in QDialog
    });
    d.browse()->click();
    EXPECT_EQ(d.fileName()->text(), "/tmp/elegido.pdf");

    // The second chooser is cancelled. The name taken from the first one must survive.
    whenModal<QFileDialog>([](QFileDialog* f) { f->reject(); });
    d.browse()->click();
    EXPECT_EQ(d.fileName()->text(), "/tmp/elegido.pdf") << "a cancelled chooser changes nothing";

    d.useFont()->setChecked(true);
    // Turning the font on does not choose a colour: it stays automatic until the colour chooser is
    // accepted.
    EXPECT_EQ(d.fontColor(), -1);
    whenModal<QColorDialog>([](QColorDialog* c) {
        c->setCurrentColor(QColor(0x12, 0x34, 0x56));
        c->accept();
    });
    d.colorButton()->click();
    // Red is the lowest byte: red 0x12, green 0x34 and blue 0x56 become 0x563412.
    EXPECT_EQ(d.fontColor(), 0x563412) << "0x00BBGGRR";
    // The button shows the usual red, green, blue order, the reverse of the bytes in the stored
    // number.
    EXPECT_EQ(d.colorButton()->text(), "#123456");
}

TEST(QtDeviceDialog, CancelBlanksProcesoAndChangesNothingElse) {
    host::ProcessGlobals g;
    g.proceso = "KOLVA";
    g.destino = "Disco";
    g.tmpfile = "/tmp/a.pdf";
    g.ncopias = 4;
    report::PrinterSettings printer;
    printer.printerName = "before";
    // One dialog function serves all the cases, so it must work again after an earlier cancel.
    const procedure::DeviceDialog dialog = qtDeviceDialog();
    struct Case {
        const char* why;
        // The action that closes the open dialog; dialog() blocks until it has run.
        std::function<void(DeviceDialogWindow*)> leave;
    };
    const Case cases[] = {
        {"the Cancel button",
         [](DeviceDialogWindow* d) { d->buttons()->button(QDialogButtonBox::Cancel)->click(); }},
        {"Escape", [](DeviceDialogWindow* d) { QTest::keyClick(d, Qt::Key_Escape); }},
        {"changes made before Cancel are dropped",
         [](DeviceDialogWindow* d) {
             d->destination()->setCurrentText("MetaFile");
             d->copies()->setValue(9);
             d->buttons()->button(QDialogButtonBox::Cancel)->click();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Set again on each pass, because the cancel before it blanked the field and the check
        // would then pass without proving anything.
        g.proceso = "KOLVA";
        whenModal<DeviceDialogWindow>(c.leave);
        dialog(g, printer);
        // A blank proceso is how the caller learns that the user cancelled; the remaining globals
        // keep the values set before the loop.
        EXPECT_TRUE(host::isBlank(g.proceso));
        EXPECT_EQ(g.destino, "Disco");
        EXPECT_EQ(g.tmpfile, "/tmp/a.pdf");
        EXPECT_EQ(g.ncopias, 4);
        // The printer settings are a separate object, so they are checked as well as the globals.
        EXPECT_EQ(printer.printerName, "before");
    }
}

TEST(QtDeviceDialog, OkFillsTheRunsGlobalsAndSelectsThePrinterInItsSettings) {
    struct Case {
        const char* why;
        const char* destination;
        // The printer that the settings must name after OK, which is not the chosen one in every
        // case.
        const char* selectedAfter;
    };
    const Case cases[] = {
        {"a printer destination prints on the printer chosen", "Impresora", "despacho"},
        {"MetaFile prints on the printer chosen too", "MetaFile", "despacho"},
        {"Disco selects TAV:GENPRINT itself and restores the one before", "Disco", "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        host::ProcessGlobals g;
        report::PrinterSettings printer;
        printer.printerName = "before";
        // Copied to a local pointer that the action captures by value.
        const char* destination = c.destination;
        whenModal<DeviceDialogWindow>([destination](DeviceDialogWindow* d) {
            d->printer()->addItem("despacho");  // as if CUPS offered it
            // Enabled by hand, so that the test does not depend on the machine having a printer of
            // its own.
            d->printer()->setEnabled(true);
            d->printer()->setCurrentText("despacho");
            // The destination is chosen before the name, because changing it can alter the ending
            // of a name already entered.
            d->destination()->setCurrentText(destination);
            d->fileName()->setText("/tmp/x.pdf");
            d->copies()->setValue(2);
            d->buttons()->button(QDialogButtonBox::Ok)->click();
        });
        qtDeviceDialog()(g, printer);
        EXPECT_FALSE(host::isBlank(g.proceso));
        EXPECT_EQ(g.destino, c.destination);
        EXPECT_EQ(g.ncopias, 2);
        // The printer chosen reaches genprint for all three destinations, Disco included.
        EXPECT_EQ(g.genprint, "despacho");
        // With Disco the settings still say "before", although genprint is "despacho". Impresora
        // and MetaFile put the chosen printer in the settings at once.
        EXPECT_EQ(printer.printerName, c.selectedAfter);
    }
}

TEST(QtDeviceDialog, OffersThePrintersOfCups) {
    if (qEnvironmentVariableIsEmpty("CUPS_SERVER"))
        GTEST_SKIP() << "CUPS_SERVER not set: no private CUPS daemon";
    // Other tests add and remove queues of the same daemon while this one runs: the dialog is
    // compared with a list of printers that stood still while it was open.
    QStringList printers;
    QStringList offered;
    QString selected;
    // Reads the printer list, opens the dialog, then reads the list again. Two equal lists mean
    // that nothing changed in between and the loop ends. After five unsettled rounds, the last one
    // is compared as it is.
    for (int attempt = 0; attempt < 5; ++attempt) {
        printers = QPrinterInfo::availablePrinterNames();
        if (printers.isEmpty()) GTEST_SKIP() << "the CUPS daemon offers no printer";
        // Emptied at the start of each round; otherwise the names from an earlier round would be
        // listed twice.
        offered.clear();
        // Captures by reference, because the action fills offered and selected for the checks
        // after the loop.
        whenModal<DeviceDialogWindow>([&](DeviceDialogWindow* d) {
            for (int i = 0; i < d->printer()->count(); ++i) offered << d->printer()->itemText(i);
            selected = d->printer()->currentText();
            // The dialog is used just for looking, so it is cancelled and the fresh globals are
            // thrown away.
            d->reject();
        });
        host::ProcessGlobals g;
        report::PrinterSettings printer;
        qtDeviceDialog()(g, printer);
        if (QPrinterInfo::availablePrinterNames() == printers) break;
    }
    // The order is compared too, not just which names are present.
    EXPECT_EQ(offered, printers);
    const QString def = QPrinterInfo::defaultPrinterName();
    // A system without a default printer gets the first one in the list.
    EXPECT_EQ(selected, def.isEmpty() ? printers.first() : def);
}

}  // namespace
}  // namespace kolva::gui
