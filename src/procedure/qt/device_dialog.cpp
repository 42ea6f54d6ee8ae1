/*
 * Puts up a modal dialog on the output-device fields of a ProcessGlobals and writes the answer
 * back into them. The constructor fills the controls from the globals, and updateEnabled() keeps
 * them in step with the destination and the font box. OK runs accept(), which tries apply() on a
 * scratch object and closes the dialog only when every value fits. The functions returned by
 * qtDeviceDialog() then run apply() on the caller's globals. A cancelled dialog clears proceso and
 * changes nothing else, while an accepted one also sets the printer of the run, except for the
 * "Disco" destination.
 */
#include "procedure/qt/device_dialog.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPrinterInfo>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdint>

#include "procedure/context.h"

namespace kolva::procedure {

namespace {

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

QString trimmedRight(const std::string& text) {
    return QString::fromUtf8(host::rtrim(text).data(),
                             static_cast<qsizetype>(host::rtrim(text).size()));
}

// The comparison is exact, which is enough because the text comes from the combo box, filled from
// destinations(). For the other two entries the file field is disabled and apply() keeps the
// caller's tmpfile.
bool needsFile(const QString& destination) {
    return destination == "Disco" || destination == "MetaFile";
}

}  // namespace

// The order matters: entry 0, "Impresora", is what the constructor falls back on when the globals
// name no known destination.
const QStringList& DeviceDialogWindow::destinations() {
    static const QStringList kList{"Impresora", "Disco", "MetaFile", "Archivo"};
    return kList;
}

DeviceDialogWindow::DeviceDialogWindow(const host::ProcessGlobals& current,
                                       const QStringList& printers, const QString& defaultPrinter,
                                       QWidget* parent)
    : QDialog(parent) {
    setObjectName("deviceDialog");
    setWindowTitle("Output device");

    destination_ = new QComboBox(this);
    destination_->setObjectName("destination");
    destination_->addItems(destinations());
    const QString wanted = trimmedRight(current.destino);
    // An empty or unknown destino stays on entry 0. The search ignores case, so "DISCO" selects
    // "Disco", and apply() later writes back the spelling of the list.
    destination_->setCurrentIndex(0);
    for (int i = 0; i < destinations().size(); ++i) {
        if (destinations()[i].compare(wanted, Qt::CaseInsensitive) == 0)
            destination_->setCurrentIndex(i);
    }

    printer_ = new QComboBox(this);
    printer_->setObjectName("printer");
    printer_->addItems(printers);
    const QString previous = trimmedRight(current.genprint);
    const int previousIndex = printers.indexOf(previous);
    const int defaultIndex = printers.indexOf(defaultPrinter);
    // The printer used before wins, then the default one, then the first of the list. indexOf
    // gives -1 for a missing name, so with neither found the index is max(-1, 0) = 0.
    printer_->setCurrentIndex(previousIndex >= 0 ? previousIndex : std::max(defaultIndex, 0));
    // With no printers the combo box has no current text. The dialog can still be accepted:
    // apply() then stores an empty genprint and showDeviceDialog() leaves the printer settings
    // alone.
    if (printers.isEmpty()) {
        printer_->setPlaceholderText("(no printer)");
        printer_->setEnabled(false);
    }

    fileName_ = new QLineEdit(fromStd(std::string(host::rtrim(current.tmpfile))), this);
    fileName_->setObjectName("fileName");
    // The limit counts UTF-16 units, while apply() hands over UTF-8, which is longer for accented
    // letters. The answer of setGlobalText therefore still decides whether a name fits.
    fileName_->setMaxLength(static_cast<int>(host::kTmpfileWidth));
    browse_ = new QToolButton(this);
    browse_->setObjectName("browse");
    browse_->setText("...");
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(fileName_, 1);
    fileRow->addWidget(browse_);

    copies_ = new QSpinBox(this);
    copies_->setObjectName("copies");
    // The upper bound is what ncopias can hold, so the narrowing cast in apply() loses nothing. A
    // stored count of 0 or less is shown as 1.
    copies_->setRange(1, INT16_MAX);
    copies_->setValue(std::max<int>(current.ncopias, 1));

    auto* output = new QGroupBox("Output", this);
    auto* outputForm = new QFormLayout(output);
    outputForm->addRow("&Destination:", destination_);
    outputForm->addRow("&Printer:", printer_);
    auto* fileLabel = new QLabel("&File:", this);
    fileLabel->setBuddy(fileName_);
    outputForm->addRow(fileLabel, fileRow);
    outputForm->addRow("&Copies:", copies_);

    useFont_ = new QCheckBox("&Replace the report's fonts", this);
    useFont_->setObjectName("useFont");
    useFont_->setChecked(current.slcfont != 0);
    face_ = new QFontComboBox(this);
    face_->setObjectName("face");
    face_->setCurrentFont(
        QFont(current.typeface.empty() ? QString("Arial") : trimmedRight(current.typeface)));
    fontSize_ = new QSpinBox(this);
    fontSize_->setObjectName("fontSize");
    fontSize_->setRange(4, 72);
    fontSize_->setSuffix(" pt");
    // No size, or a negative one, starts at 8 points. The spin box pulls other values into its
    // range, so a stored 100 shows as 72, and 72 is what apply() writes if the font is used.
    fontSize_->setValue(current.fontsize > 0 ? current.fontsize : 8);
    bold_ = new QCheckBox("&Bold", this);
    bold_->setObjectName("bold");
    // The low 12 bits of fontstyle are read as a weight, and 600 or more counts as bold. The exact
    // weight does not survive the dialog: 600 ticks the box and comes back from apply() as 700.
    bold_->setChecked((current.fontstyle & 0xFFF) >= 600);
    italic_ = new QCheckBox("&Italic", this);
    italic_->setObjectName("italic");
    italic_->setChecked((current.fontstyle & kFontItalic) != 0);
    underline_ = new QCheckBox("&Underline", this);
    underline_->setObjectName("underline");
    underline_->setChecked((current.fontstyle & kFontUnderline) != 0);
    color_ = new QPushButton(this);
    color_->setObjectName("color");
    // A colour is only meaningful with a font chosen; a first choice starts automatic.
    setFontColor(current.slcfont != 0 ? current.fontcolor : -1);

    auto* font = new QGroupBox("Font", this);
    auto* fontForm = new QFormLayout(font);
    fontForm->addRow(useFont_);
    fontForm->addRow("F&ace:", face_);
    fontForm->addRow("&Size:", fontSize_);
    auto* styleRow = new QHBoxLayout;
    styleRow->addWidget(bold_);
    styleRow->addWidget(italic_);
    styleRow->addWidget(underline_);
    styleRow->addStretch(1);
    fontForm->addRow(new QLabel("Style:", this), styleRow);
    fontForm->addRow("C&olour:", color_);

    landscape_ = new QCheckBox("&Landscape", this);
    landscape_->setObjectName("landscape");
    landscape_->setChecked(current.landscape != 0);

    problem_ = new QLabel(this);
    problem_->setObjectName("problem");
    problem_->setWordWrap(true);
    problem_->setStyleSheet("color: #b00000");
    problem_->hide();

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->setObjectName("buttons");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(output);
    layout->addWidget(font);
    layout->addWidget(landscape_);
    layout->addWidget(problem_);
    layout->addWidget(buttons_);

    connect(buttons_, &QDialogButtonBox::accepted, this, &DeviceDialogWindow::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &DeviceDialogWindow::reject);
    connect(destination_, &QComboBox::currentIndexChanged, this, [this] { updateEnabled(); });
    connect(useFont_, &QCheckBox::toggled, this, [this] { updateEnabled(); });
    connect(browse_, &QToolButton::clicked, this, [this] { chooseFile(); });
    connect(color_, &QPushButton::clicked, this, [this] { chooseColor(); });
    // The signals are connected after the controls have their first values, so nothing has set the
    // enabled states yet and this call has to do it.
    updateEnabled();
    setMinimumWidth(420);
}

// The colour is an integer with red in the lowest byte, then green, then blue. A negative value
// means automatic and is stored as -1, shown with a black swatch. Example: 0xFF8000 has red 0x00,
// green 0x80 and blue 0xFF, so the button reads "#0080ff".
void DeviceDialogWindow::setFontColor(std::int32_t bgr) {
    // Bits above the three colour bytes are dropped, so a stored colour is either -1 or within
    // 0..0xFFFFFF.
    fontColor_ = bgr < 0 ? -1 : (bgr & 0xFFFFFF);
    const QColor c = fontColor_ < 0 ? QColor(Qt::black)
                                    : QColor(fontColor_ & 0xFF, (fontColor_ >> 8) & 0xFF,
                                             (fontColor_ >> 16) & 0xFF);
    color_->setText(fontColor_ < 0 ? QString("Automatic") : c.name());
    QPixmap swatch(16, 16);
    swatch.fill(c);
    color_->setIcon(QIcon(swatch));
}

// Disabling a control does not clear it, so a file name or font comes back when the user switches
// the choice on again. apply() looks at the same two conditions and ignores what is disabled.
void DeviceDialogWindow::updateEnabled() {
    const bool file = needsFile(destination_->currentText());
    fileName_->setEnabled(file);
    browse_->setEnabled(file);
    const bool font = useFont_->isChecked();
    for (QWidget* w :
         std::initializer_list<QWidget*>{face_, fontSize_, bold_, italic_, underline_, color_})
        w->setEnabled(font);
}

void DeviceDialogWindow::chooseFile() {
    const bool pdf = destination_->currentText() == "Disco";
    // For "Disco" the name is the PDF itself, so the file dialog asks before an existing file is
    // chosen. For "MetaFile" it is only the base of the page images' names, and a question about a
    // file of exactly that name would tell the user nothing.
    const QString name = QFileDialog::getSaveFileName(
        this, pdf ? "Print to file" : "Base name of the page images", fileName_->text(),
        pdf ? "PDF files (*.pdf);;All files (*)" : "All files (*)", nullptr,
        pdf ? QFileDialog::Options() : QFileDialog::DontConfirmOverwrite);
    // An empty name means the file dialog was cancelled: the field and any problem on show stay as
    // they were.
    if (name.isEmpty()) return;
    // The field takes no more than TAV:TMPFILE holds and would cut a longer name silently, which
    // would then name another file: such a name is refused and named instead.
    std::string fits;
    // Only the status is of interest here; `fits` is thrown away. The same check with the same
    // width is made again in apply().
    const Status s =
        host::setGlobalText(fits, "TAV:TMPFILE", host::kTmpfileWidth, name.toStdString());
    if (!s.ok()) {
        problem_->setText(QString::fromStdString(s.message()));
        problem_->show();
        return;
    }
    problem_->hide();
    fileName_->setText(name);
}

void DeviceDialogWindow::chooseColor() {
    const QColor start = fontColor_ < 0 ? QColor(Qt::black)
                                        : QColor(fontColor_ & 0xFF, (fontColor_ >> 8) & 0xFF,
                                                 (fontColor_ >> 16) & 0xFF);
    const QColor c = QColorDialog::getColor(start, this, "Font colour");
    // A cancelled colour dialog returns an invalid colour and the old choice stays, automatic
    // included. Picking black stores 0, which is a real colour and not the automatic -1.
    if (c.isValid()) setFontColor(c.red() | (c.green() << 8) | (c.blue() << 16));
}

// All changes are made on a copy that replaces `globals` only at the end, so an error from any
// field leaves the caller's values untouched. The method changes nothing in the dialog, which lets
// accept() run it as a trial first.
Status DeviceDialogWindow::apply(host::ProcessGlobals& globals) const {
    host::ProcessGlobals next = globals;
    // This value in proceso is what tells the caller that the dialog was accepted;
    // showDeviceDialog() clears the field on a cancel.
    KOLVA_RETURN_IF_ERROR(
        host::setGlobalText(next.proceso, "TAV:PROCESO", host::kProcesoWidth, kProcesoAccepted));
    KOLVA_RETURN_IF_ERROR(host::setGlobalText(next.destino, "TAV:DESTINO", host::kDestinoWidth,
                                              destination_->currentText().toStdString()));
    KOLVA_RETURN_IF_ERROR(host::setGlobalText(next.genprint, "TAV:GENPRINT", host::kGenprintWidth,
                                              printer_->currentText().toStdString()));
    // Without a file destination the caller's own name is kept, even if the user typed another
    // before changing the destination.
    const std::string file = needsFile(destination_->currentText())
                                 ? fileName_->text().trimmed().toStdString()
                                 : std::string(host::rtrim(globals.tmpfile));
    KOLVA_RETURN_IF_ERROR(
        host::setGlobalText(next.tmpfile, "TAV:TMPFILE", host::kTmpfileWidth, file));
    next.ncopias = static_cast<std::int16_t>(copies_->value());
    next.slcfont = useFont_->isChecked() ? 1 : 0;
    // With the box off only slcfont changes, to 0. Typeface, size, colour and style keep the
    // caller's values.
    if (useFont_->isChecked()) {
        KOLVA_RETURN_IF_ERROR(host::setGlobalText(next.typeface, "TAV:TYPEFACE",
                                                  host::kTypefaceWidth,
                                                  face_->currentFont().family().toStdString()));
        next.fontsize = fontSize_->value();
        next.fontcolor = fontColor_;
        // The style is built anew from the three boxes, so no other bit of the previous fontstyle
        // is carried over.
        next.fontstyle = (bold_->isChecked() ? 700 : 400) |
                         (italic_->isChecked() ? kFontItalic : 0) |
                         (underline_->isChecked() ? kFontUnderline : 0);
    }
    next.landscape = landscape_->isChecked() ? 1 : 0;
    globals = std::move(next);
    return Status::Ok();
}

// Overrides the closing of the dialog: QDialog::accept() is reached only when there is no problem
// to show. Otherwise the message appears, the dialog stays open and the user can correct the entry
// or cancel.
void DeviceDialogWindow::accept() {
    QString problem;
    if (needsFile(destination_->currentText()) && fileName_->text().trimmed().isEmpty()) {
        problem =
            QString("The destination \"%1\" needs a file name.").arg(destination_->currentText());
    } else {
        // The trial runs on default globals because the dialog does not hold the caller's object.
        // Only the returned status is used.
        host::ProcessGlobals scratch;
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
                      QWidget* parent) {
    // `shown` and `globals` may be the same object. That works because the constructor has read
    // all it needs before apply() writes.
    DeviceDialogWindow dialog(shown, QPrinterInfo::availablePrinterNames(),
                              QPrinterInfo::defaultPrinterName(), parent);
    // A failure of this second apply(), now on the caller's globals, is treated like a cancel.
    if (dialog.exec() != QDialog::Accepted || !dialog.apply(globals).ok()) {
        globals.proceso.clear();
        return;
    }
    // Choosing a printer in the dialog selects it on the platform, so that a printer destination
    // prints there; "Disco" selects TAV:GENPRINT itself in the printer setup and puts the one
    // selected before back afterwards.
    const QString chosen = dialog.printer()->currentText();
    // This test must come after apply(), since it reads the destination the user has just chosen.
    if (!chosen.isEmpty() && !isDiscoDestination(globals.destino)) {
        const RunContext& context = currentRunContext();
        // The printer settings of the current run context are used when it has any, otherwise
        // those shared by the process.
        report::PrinterSettings& printer =
            context.printer != nullptr ? *context.printer : processPrinterSettings();
        printer.printerName = chosen.toStdString();
    }
}

}  // namespace

host::DeviceDialog qtDeviceDialog(QWidget* parent) {
    // The returned function may be called long after this one. If the parent has been destroyed by
    // then, the QPointer is null and the dialog opens without a parent.
    QPointer<QWidget> owner(parent);
    return [owner](host::ProcessGlobals& globals) { showDeviceDialog(globals, globals, owner); };
}

// `start` is captured by value, so each call opens on the same choices whatever the globals hold
// by then. The answer is still applied on top of the globals passed in, which supply the fields
// the dialog leaves alone.
host::DeviceDialog qtDeviceDialog(const host::ProcessGlobals& start, QWidget* parent) {
    QPointer<QWidget> owner(parent);
    return
        [owner, start](host::ProcessGlobals& globals) { showDeviceDialog(start, globals, owner); };
}

}  // namespace kolva::procedure
