/*
 * Shows the output-device dialog and turns its widgets into the TAV: globals. The constructor
 * loads the given globals into the widgets and only then connects the signals. From there each
 * change of destination, printer, file name or font switch leads to updateEnabled, which rebuilds
 * the hint and lets blockingProblem decide whether OK is enabled. accept checks once more, with a
 * trial run of apply, before it closes the dialog. The qtDeviceDialog functions wrap all this in a
 * callback that writes the answer into the caller's globals, or blanks TAV:PROCESO on cancel.
 */
#include "desktop/device_dialog.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPrinterInfo>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <cstdint>

#include "procedure/run.h"

namespace kolva::gui {

using procedure::isDiscoDestination;
using procedure::kFontItalic;
using procedure::kFontUnderline;

namespace {

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

QString trimmedRight(const std::string& text) {
    // The trimmed text is passed with its length, because the blanks cut off still follow it in
    // memory and no zero marks its end.
    return QString::fromUtf8(host::rtrim(text).data(),
                             static_cast<qsizetype>(host::rtrim(text).size()));
}

bool needsFile(const QString& destination) {
    return destination == "Disco" || destination == "MetaFile";
}

// The printer destinations print and nothing else: without a printer they cannot work.
bool needsPrinter(const QString& destination) {
    return destination == "Impresora" || destination == "Archivo";
}

// Characters as TAV:TMPFILE counts them (code points, not UTF-16 units).
qsizetype characters(const QString& text) { return text.toUcs4().size(); }

bool endsWithPdf(const QString& name) { return name.endsWith(".pdf", Qt::CaseInsensitive); }

}  // namespace

// These are the values stored in TAV:DESTINO and compared throughout the dialog, so they are not
// translated. The first entry is the one chosen when the current destination is unknown.
const QStringList& DeviceDialogWindow::destinations() {
    static const QStringList kList{"Impresora", "Disco", "MetaFile", "Archivo"};
    return kList;
}

// All widgets are created and filled before any signal is connected. Connecting earlier would run
// updateEnabled while some of the widgets it reads do not exist yet.
DeviceDialogWindow::DeviceDialogWindow(const host::ProcessGlobals& current,
                                       const QStringList& printers, const QString& defaultPrinter,
                                       QWidget* parent)
    : QDialog(parent) {
    setObjectName("deviceDialog");
    setWindowTitle(tr("Output device"));

    destination_ = new QComboBox(this);
    destination_->setObjectName("destination");
    destination_->addItems(destinations());
    const QString wanted = trimmedRight(current.destino);
    destination_->setCurrentIndex(0);
    for (int i = 0; i < destinations().size(); ++i) {
        // The case is ignored, so "disco" selects "Disco", and apply() later stores the spelling
        // of the list.
        if (destinations()[i].compare(wanted, Qt::CaseInsensitive) == 0)
            destination_->setCurrentIndex(i);
    }

    printer_ = new QComboBox(this);
    printer_->setObjectName("printer");
    printer_->addItems(printers);
    const QString previous = trimmedRight(current.genprint);
    const int previousIndex = printers.indexOf(previous);
    const int defaultIndex = printers.indexOf(defaultPrinter);
    // The order of preference is the printer used before, then the system's default, then the
    // first in the list. indexOf gives -1 for a name not found, which max turns into 0. With an
    // empty list there is no current entry, so currentText() is empty, and the rest of the dialog
    // reads that as having no printer.
    printer_->setCurrentIndex(previousIndex >= 0 ? previousIndex : std::max(defaultIndex, 0));
    if (printers.isEmpty()) {
        printer_->setPlaceholderText(tr("(no printer)"));
        printer_->setEnabled(false);
    }

    fileName_ = new QLineEdit(fromStd(std::string(host::rtrim(current.tmpfile))), this);
    fileName_->setObjectName("fileName");
    browse_ = new QToolButton(this);
    browse_->setObjectName("browse");
    browse_->setText(QStringLiteral("..."));
    browse_->setToolTip(tr("Choose the file"));
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(fileName_, 1);
    fileRow->addWidget(browse_);

    copies_ = new QSpinBox(this);
    copies_->setObjectName("copies");
    // The upper limit is that of the 16-bit TAV:NCOPIAS, which makes the narrowing cast in apply()
    // lossless.
    copies_->setRange(1, INT16_MAX);
    // A count of zero or less, as in globals not yet filled, is shown as one copy.
    copies_->setValue(std::max<int>(current.ncopias, 1));

    auto* output = new QGroupBox(tr("Output"), this);
    outputForm_ = new QFormLayout(output);
    outputForm_->addRow(tr("&Destination:"), destination_);
    outputForm_->addRow(tr("&Printer:"), printer_);
    fileLabel_ = new QLabel(this);
    fileLabel_->setObjectName("fileLabel");
    // The row's field is a layout, so the form cannot link the label to the edit by itself. The
    // buddy makes the label's shortcut key move to the file name.
    fileLabel_->setBuddy(fileName_);
    outputForm_->addRow(fileLabel_, fileRow);
    outputForm_->addRow(tr("&Copies:"), copies_);
    hint_ = new QLabel(this);
    hint_->setObjectName("hint");
    hint_->setWordWrap(true);
    hint_->setTextFormat(Qt::PlainText);
    // Up to three lines of a long path without jumping the rows below.
    hint_->setMinimumHeight(hint_->fontMetrics().lineSpacing() * 3);
    hint_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    useFont_ = new QCheckBox(tr("&Replace the report's fonts"), this);
    useFont_->setObjectName("useFont");
    useFont_->setChecked(current.slcfont != 0);
    face_ = new QFontComboBox(this);
    face_->setObjectName("face");
    face_->setCurrentFont(
        QFont(current.typeface.empty() ? QString("Arial") : trimmedRight(current.typeface)));
    fontSize_ = new QSpinBox(this);
    fontSize_->setObjectName("fontSize");
    fontSize_->setRange(4, 72);
    fontSize_->setSuffix(tr(" pt"));
    // An unset size becomes 8. The spin box keeps other values within its range, so a stored size
    // of 100 is shown, and later saved, as 72.
    fontSize_->setValue(current.fontsize > 0 ? current.fontsize : 8);
    bold_ = new QCheckBox(tr("&Bold"), this);
    bold_->setObjectName("bold");
    // The low 12 bits hold the weight and the flags are tested separately. A weight of 600 or more
    // ticks the box: 700 does, 400 and 0 do not.
    bold_->setChecked((current.fontstyle & 0xFFF) >= 600);
    italic_ = new QCheckBox(tr("&Italic"), this);
    italic_->setObjectName("italic");
    italic_->setChecked((current.fontstyle & kFontItalic) != 0);
    underline_ = new QCheckBox(tr("&Underline"), this);
    underline_->setObjectName("underline");
    underline_->setChecked((current.fontstyle & kFontUnderline) != 0);
    color_ = new QPushButton(this);
    color_->setObjectName("color");
    // A colour is only meaningful with a font chosen; a first choice starts automatic.
    setFontColor(current.slcfont != 0 ? current.fontcolor : -1);

    auto* font = new QGroupBox(tr("Font"), this);
    auto* fontForm = new QFormLayout(font);
    fontForm->addRow(useFont_);
    fontForm->addRow(tr("F&ace:"), face_);
    fontForm->addRow(tr("&Size:"), fontSize_);
    auto* styleRow = new QHBoxLayout;
    styleRow->addWidget(bold_);
    styleRow->addWidget(italic_);
    styleRow->addWidget(underline_);
    styleRow->addStretch(1);
    fontForm->addRow(new QLabel(tr("Style:"), this), styleRow);
    fontForm->addRow(tr("C&olour:"), color_);

    landscape_ = new QCheckBox(tr("&Landscape"), this);
    landscape_->setObjectName("landscape");
    landscape_->setChecked(current.landscape != 0);

    problem_ = new QLabel(this);
    problem_->setObjectName("problem");
    problem_->setWordWrap(true);
    problem_->setTextFormat(Qt::PlainText);
    problem_->setMinimumHeight(problem_->fontMetrics().lineSpacing() * 3);
    problem_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    problem_->setStyleSheet("color: #b00000");
    problem_->hide();

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->setObjectName("buttons");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(output);
    layout->addWidget(hint_);
    layout->addWidget(font);
    layout->addWidget(landscape_);
    layout->addWidget(problem_);
    layout->addWidget(buttons_);

    connect(buttons_, &QDialogButtonBox::accepted, this, &DeviceDialogWindow::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &DeviceDialogWindow::reject);
    connect(destination_, &QComboBox::currentIndexChanged, this, [this] { destinationChanged(); });
    connect(printer_, &QComboBox::currentIndexChanged, this, [this] { updateEnabled(); });
    connect(fileName_, &QLineEdit::textChanged, this, [this] { updateEnabled(); });
    connect(useFont_, &QCheckBox::toggled, this, [this] { updateEnabled(); });
    connect(browse_, &QToolButton::clicked, this, [this] { chooseFile(); });
    connect(color_, &QPushButton::clicked, this, [this] { chooseColor(); });
    // Must hold the starting destination before the first change, which destinationChanged
    // compares with it.
    lastDestination_ = destination_->currentText();
    // Filling the widgets triggered nothing, so the hint, the labels and the state of OK are set
    // here for the first time.
    updateEnabled();
    setMinimumWidth(500);
}

// Takes a colour as 0x00BBGGRR, with red in the lowest byte. Any negative value becomes -1,
// automatic, and bits above the 24 of the colour are dropped. For example, 0x0000FF is pure red
// and the button shows #ff0000; automatic is drawn with a black swatch.
void DeviceDialogWindow::setFontColor(std::int32_t bgr) {
    fontColor_ = bgr < 0 ? -1 : (bgr & 0xFFFFFF);
    const QColor c = fontColor_ < 0 ? QColor(Qt::black)
                                    : QColor(fontColor_ & 0xFF, (fontColor_ >> 8) & 0xFF,
                                             (fontColor_ >> 16) & 0xFF);
    color_->setText(fontColor_ < 0 ? tr("Automatic") : c.name());
    QPixmap swatch(16, 16);
    swatch.fill(c);
    color_->setIcon(QIcon(swatch));
}

void DeviceDialogWindow::destinationChanged() {
    // The name proposed follows the destination: a PDF for "Disco", a base name without an
    // extension for "MetaFile" (its page images are base001.wmf, … and base.wsy).
    const QString now = destination_->currentText();
    const QString name = fileName_->text().trimmed();
    // An empty name stays empty, so that the placeholder shows the form expected.
    if (!name.isEmpty() && now != lastDestination_) {
        if (now == "MetaFile" && endsWithPdf(name)) {
            // Cuts the four characters of ".pdf": "demo.pdf" becomes "demo", and going back to
            // Disco makes it "demo.pdf" again. Another extension is kept, so "demo.txt" becomes
            // "demo.txt.pdf" on Disco.
            fileName_->setText(name.left(name.size() - 4));
        } else if (now == "Disco" && !endsWithPdf(name)) {
            fileName_->setText(name + ".pdf");
        }
    }
    lastDestination_ = now;
    // Needed even when setText has already caused an update, because often the name does not
    // change while the destination does.
    updateEnabled();
}

// Returns the first reason why the current choices cannot work, or an empty string when nothing
// blocks them. An empty file name is not reported here, so the dialog does not open with an error;
// accept() asks for it instead. The checks look at the disk each time, so the answer can change
// between two calls with the same name.
QString DeviceDialogWindow::blockingProblem() const {
    const QString destination = destination_->currentText();
    if (needsFile(destination)) {
        const QString name = fileName_->text().trimmed();
        const qsizetype n = characters(name);
        if (n > static_cast<qsizetype>(host::kTmpfileWidth)) {
            return tr("The file name has %1 characters; a statement file name can have at most "
                      "%2 — choose a shorter folder or name.")
                .arg(n)
                .arg(host::kTmpfileWidth);
        }
        if (!name.isEmpty()) {
            // The files are written into the folder of the name, which must be there: the run
            // would otherwise end only after the preview, with nothing written.
            const QFileInfo file(name);
            // A relative name is resolved against the current directory of the process: for
            // "demo.pdf" the folder checked is that directory.
            const QFileInfo folder(file.absolutePath());
            if (!folder.exists()) {
                return tr("The folder %1 does not exist. Choose an existing folder with the "
                          "\"...\" button, or create it first.")
                    .arg(QDir::toNativeSeparators(folder.filePath()));
            }
            if (!folder.isDir()) {
                return tr("%1 is a file, not a folder. Choose a folder for the statement.")
                    .arg(QDir::toNativeSeparators(folder.filePath()));
            }
            // The name itself may be an existing folder, for instance when only the folder was
            // typed.
            if (file.isDir()) {
                return tr("%1 is a folder. Add the name of the file to write in it.")
                    .arg(QDir::toNativeSeparators(file.filePath()));
            }
            if (!folder.isWritable()) {
                return tr("You may not write in the folder %1. Choose another folder.")
                    .arg(QDir::toNativeSeparators(folder.filePath()));
            }
        }
    }
    // MetaFile is let through without a printer, since its page images are written before the
    // preview and need none.
    if (needsPrinter(destination) && printer_->currentText().isEmpty()) {
        return tr("There is no printer to print on, and \"%1\" prints. Choose \"Disco\" to write "
                  "a PDF, or set up a printer first.")
            .arg(destination);
    }
    return QString();
}

// Derives the whole state of the dialog from what the widgets hold now, so it can be called after
// any change and in any order. It must not change the destination, printer, file name or font
// switch, whose signals call it.
void DeviceDialogWindow::updateEnabled() {
    const QString destination = destination_->currentText();
    const bool file = needsFile(destination);
    // Hides the label together with the edit and the browse button, as they form one row.
    outputForm_->setRowVisible(fileLabel_, file);
    fileName_->setEnabled(file);
    browse_->setEnabled(file);
    fileLabel_->setText(destination == "MetaFile" ? tr("&Base name:") : tr("PDF &file:"));
    fileName_->setPlaceholderText(destination == "MetaFile" ? tr("folder/name, without extension")
                                                            : tr("folder/name.pdf"));

    const QString printer = printer_->currentText();
    const QString name = fileName_->text().trimmed();
    QString hint;
    if (destination == "Disco") {
        hint = name.isEmpty()
                   ? tr("Writes the statement as a PDF file when Print is pressed in "
                        "the preview.")
                   : tr("Writes the PDF %1 when Print is pressed in the preview.").arg(name);
    } else if (destination == "MetaFile") {
        if (name.isEmpty()) {
            hint =
                tr("Writes one page image per page and their index file now, before the "
                   "preview.");
        } else if (printer.isEmpty()) {
            // All values go into a single arg() call, which replaces the markers in one pass. With
            // chained calls, a "%2" inside a file name would be taken for a marker.
            hint = tr("Writes the page images %1, %2, … and their index %3 now. There is no "
                      "printer, so Print in the preview cannot print them.")
                       .arg(name + "001.wmf", name + "002.wmf", name + ".wsy");
        } else {
            hint = tr("Writes the page images %1, %2, … and their index %3 now; Print in the "
                      "preview prints on %4.")
                       .arg(name + "001.wmf", name + "002.wmf", name + ".wsy", printer);
        }
    } else if (!printer.isEmpty()) {
        // With no printer the hint stays empty, and the problem text below explains what to do.
        hint = destination == "Archivo"
                   ? tr("Prints on %1 when Print is pressed in the preview, as \"Impresora\" "
                        "does; no file is written.")
                         .arg(printer)
                   : tr("Prints on %1 when Print is pressed in the preview.").arg(printer);
    }
    // The plain text is kept apart from the label's, which receives invisible break characters.
    hintText_ = hint;
    // A path has no spaces to break at: it may break after each "/" (a zero-width space).
    hint_->setText(QString(hint).replace('/', QStringLiteral("/\u200B")));

    const QString problem = blockingProblem();
    problem_->setText(problem);
    problem_->setVisible(!problem.isEmpty());
    // OK follows the problem text exactly, so a disabled button always has its reason shown.
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());

    // The font widgets keep their values while disabled, so clearing the box and ticking it again
    // loses nothing.
    const bool font = useFont_->isChecked();
    for (QWidget* w :
         std::initializer_list<QWidget*>{face_, fontSize_, bold_, italic_, underline_, color_})
        w->setEnabled(font);
}

void DeviceDialogWindow::chooseFile() {
    const bool pdf = destination_->currentText() == "Disco";
    QFileDialog chooser(this, pdf ? tr("Print to file") : tr("Base name of the page images"),
                        fileName_->text().trimmed(),
                        pdf ? tr("PDF files (*.pdf);;All files (*)") : tr("All files (*)"));
    chooser.setObjectName("fileChooser");
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    // The column setup further down looks for a child widget of Qt's own dialog, which a native
    // one does not have.
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    // The base name is not itself a file that gets written; base001.wmf and its companions are. A
    // question about overwriting it would concern the wrong file.
    if (!pdf) chooser.setOption(QFileDialog::DontConfirmOverwrite);
    // A name typed without an extension gets one: "demo" is returned as "demo.pdf".
    if (pdf) chooser.setDefaultSuffix("pdf");
    chooser.setViewMode(QFileDialog::Detail);
    // Room for the columns: the name takes what is left, size, kind and date their contents.
    chooser.resize(880, 540);
    // The view is found by the name Qt gives it, so a null result is allowed for and merely leaves
    // the columns as they are.
    if (auto* view = chooser.findChild<QTreeView*>("treeView")) {
        QHeaderView* header = view->header();
        header->setStretchLastSection(false);
        header->setMinimumSectionSize(90);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    // Cancelling leaves the name in the field untouched.
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return;
    // The name goes into the field as chosen; the field says when it is too long.
    fileName_->setText(chooser.selectedFiles().first());
}

void DeviceDialogWindow::chooseColor() {
    const QColor start = fontColor_ < 0 ? QColor(Qt::black)
                                        : QColor(fontColor_ & 0xFF, (fontColor_ >> 8) & 0xFF,
                                                 (fontColor_ >> 16) & 0xFF);
    const QColor c = QColorDialog::getColor(start, this, tr("Font colour"));
    // Cancelling gives an invalid colour, and the current one stays. Otherwise the parts are
    // packed with red lowest: red 255, green 128, blue 0 gives 0x0080FF. Once a colour is picked
    // here, nothing in the dialog returns it to automatic.
    if (c.isValid()) setFontColor(c.red() | (c.green() << 8) | (c.blue() << 16));
}

// Fills a copy and replaces `globals` only at the end, so a value too long for its global returns
// an error and leaves the caller's globals as they were. It does not repeat the checks of
// blockingProblem.
Status DeviceDialogWindow::apply(host::ProcessGlobals& globals) const {
    host::ProcessGlobals next = globals;
    KOLVA_RETURN_IF_ERROR(
        host::setGlobalText(next.proceso, "TAV:PROCESO", host::kProcesoWidth, kProcesoAccepted));
    KOLVA_RETURN_IF_ERROR(host::setGlobalText(next.destino, "TAV:DESTINO", host::kDestinoWidth,
                                              destination_->currentText().toStdString()));
    KOLVA_RETURN_IF_ERROR(host::setGlobalText(next.genprint, "TAV:GENPRINT", host::kGenprintWidth,
                                              printer_->currentText().toStdString()));
    // For a destination that writes no file the earlier TAV:TMPFILE is kept, and whatever the
    // hidden field holds is ignored.
    const std::string file = needsFile(destination_->currentText())
                                 ? fileName_->text().trimmed().toStdString()
                                 : std::string(host::rtrim(globals.tmpfile));
    KOLVA_RETURN_IF_ERROR(
        host::setGlobalText(next.tmpfile, "TAV:TMPFILE", host::kTmpfileWidth, file));
    next.ncopias = static_cast<std::int16_t>(copies_->value());
    next.slcfont = useFont_->isChecked() ? 1 : 0;
    // Without a chosen font only TAV:SLCFONT is cleared; face, size, colour and style keep their
    // former values.
    if (useFont_->isChecked()) {
        KOLVA_RETURN_IF_ERROR(host::setGlobalText(next.typeface, "TAV:TYPEFACE",
                                                  host::kTypefaceWidth,
                                                  face_->currentFont().family().toStdString()));
        next.fontsize = fontSize_->value();
        next.fontcolor = fontColor_;
        // The weight is reduced to two values: a stored 600 comes back as 700, and a stored 300 as
        // 400. The italic and underline flags are added to it in the form the constructor reads.
        next.fontstyle = (bold_->isChecked() ? 700 : 400) |
                         (italic_->isChecked() ? kFontItalic : 0) |
                         (underline_->isChecked() ? kFontUnderline : 0);
    }
    next.landscape = landscape_->isChecked() ? 1 : 0;
    globals = std::move(next);
    return Status::Ok();
}

// Closes the dialog only when the choices can be stored; otherwise it shows the reason and stays
// open.
void DeviceDialogWindow::accept() {
    QString problem = blockingProblem();
    if (!problem.isEmpty()) {
        // OK is disabled then; Enter or a direct call lands here.
    } else if (needsFile(destination_->currentText()) && fileName_->text().trimmed().isEmpty()) {
        problem = tr("The destination \"%1\" needs a file name.").arg(destination_->currentText());
    } else {
        host::ProcessGlobals scratch;
        // A trial run on throwaway globals, for its error message alone. A value too long for its
        // global, such as a printer's name, is thus reported while the clerk can still change it.
        const Status s = apply(scratch);
        if (!s.ok()) problem = QString::fromStdString(s.message());
    }
    if (!problem.isEmpty()) {
        problem_->setText(problem);
        problem_->show();
        return;
    }
    QDialog::accept();
}

namespace {

// Shows the dialog on the choices of `shown` and leaves its answer in `globals`.
void showDeviceDialog(const host::ProcessGlobals& shown, host::ProcessGlobals& globals,
                      report::PrinterSettings& printer, QWidget* parent) {
    // The printers are listed anew at each showing, so one added since the last time appears.
    DeviceDialogWindow dialog(shown, QPrinterInfo::availablePrinterNames(),
                              QPrinterInfo::defaultPrinterName(), parent);
    // A failure to store the answer counts as a cancel: blank TAV:PROCESO tells the caller that
    // nothing was accepted. The other globals stay as they were.
    if (dialog.exec() != QDialog::Accepted || !dialog.apply(globals).ok()) {
        globals.proceso.clear();
        return;
    }
    // Choosing a printer in the dialog selects it on the platform, so that a printer destination
    // prints there; "Disco" selects TAV:GENPRINT itself in the printer setup and puts the one
    // selected before back afterwards.
    const QString chosen = dialog.printer()->currentText();
    if (!chosen.isEmpty() && !isDiscoDestination(globals.destino)) {
        printer.printerName = chosen.toStdString();
    }
}

}  // namespace

// The callback may run long after it was made. QPointer turns null if the parent window has been
// destroyed by then, and the dialog opens without a parent.
procedure::DeviceDialog qtDeviceDialog(QWidget* parent) {
    QPointer<QWidget> owner(parent);
    return [owner](host::ProcessGlobals& globals, report::PrinterSettings& printer) {
        // The same globals serve as source and target. This works because the constructor has
        // copied them into the widgets before apply() writes the answer.
        showDeviceDialog(globals, globals, printer, owner);
    };
}

procedure::DeviceDialog qtDeviceDialog(const host::ProcessGlobals& start, QWidget* parent) {
    QPointer<QWidget> owner(parent);
    // `start` is captured by value, so each showing begins from these choices and not from the
    // previous answer. For a destination without a file, the name kept is that of `globals`, not
    // that of `start`.
    return [owner, start](host::ProcessGlobals& globals, report::PrinterSettings& printer) {
        showDeviceDialog(start, globals, printer, owner);
    };
}

}  // namespace kolva::gui
