// The output-device dialog of the desktop face (the host's O_GETDEV): where the statement goes
// (Impresora, Disco, MetaFile, Archivo), the printer among those that CUPS offers, the output file,
// copies, an optional replacement font and the orientation. Its answer is left in the print-setup
// (TAV:) globals. The file row and a one-line hint follow the destination, and a choice that
// cannot work (a file name longer than TAV:TMPFILE holds, a printer destination without a
// printer) is named in the dialog with OK disabled, before anything runs.
#pragma once

#include <QDialog>
#include <QStringList>

#include "host/globals.h"
#include "host/status.h"
#include "procedure/routing.h"
#include "procedure/run.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFontComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace kolva::gui {

// The value left in TAV:PROCESO when the dialog is accepted.
inline constexpr const char* kProcesoAccepted = "KOLVA";

class DeviceDialogWindow : public QDialog {
    Q_OBJECT

  public:
    // The four destinations, in the order the dialog lists them.
    static const QStringList& destinations();

    // Starts from the choices in `current` (an earlier answer): its destination when it is one of
    // the four (matched ignoring case and trailing spaces, else "Impresora"), file, copies (at
    // least 1, at most what TAV:NCOPIAS holds), font and orientation; the printer is TAV:GENPRINT
    // when CUPS offers it, else the default printer. `printers` and `defaultPrinter` are what CUPS
    // offers.
    DeviceDialogWindow(const host::ProcessGlobals& current, const QStringList& printers,
                       const QString& defaultPrinter, QWidget* parent = nullptr);

    // Writes the choices into the TAV: globals of `globals`: TAV:PROCESO non-blank, TAV:DESTINO,
    // TAV:GENPRINT (the printer chosen, empty when there is none), TAV:TMPFILE, TAV:NCOPIAS,
    // TAV:SLCFONT with TAV:TYPEFACE, TAV:FONTSIZE, TAV:FONTCOLOR (0x00BBGGRR) and TAV:FONTSTYLE,
    // and TAV:LANDSCAPE. A value too long for its global is an InvalidData error naming the global;
    // `globals` is then left unchanged.
    Status apply(host::ProcessGlobals& globals) const;

    QComboBox* destination() const { return destination_; }
    QComboBox* printer() const { return printer_; }
    // The file name: the PDF for "Disco", the base name of the page images for "MetaFile"; hidden
    // for the printer destinations. It takes a name of any length: one longer than TAV:TMPFILE
    // holds is refused in words on the problem line, with OK disabled, and never cut.
    QLineEdit* fileName() const { return fileName_; }
    QLabel* fileLabel() const { return fileLabel_; }
    // Opens a file chooser for the file name; the name chosen goes into the field as it is.
    QToolButton* browse() const { return browse_; }
    // What the choice will write or print, and its text (the label may break it after a "/").
    QLabel* hint() const { return hint_; }
    QString hintText() const { return hintText_; }
    QSpinBox* copies() const { return copies_; }
    QCheckBox* useFont() const { return useFont_; }
    QFontComboBox* face() const { return face_; }
    QSpinBox* fontSize() const { return fontSize_; }
    QCheckBox* bold() const { return bold_; }
    QCheckBox* italic() const { return italic_; }
    QCheckBox* underline() const { return underline_; }
    QPushButton* colorButton() const { return color_; }
    QCheckBox* landscape() const { return landscape_; }
    QDialogButtonBox* buttons() const { return buttons_; }
    // The line that explains why OK is disabled or did not close the dialog.
    QLabel* problem() const { return problem_; }
    // The problem that keeps OK disabled now, empty when there is none.
    QString blockingProblem() const;

    // The colour chosen, 0x00BBGGRR, or -1 for the automatic colour (black on paper).
    std::int32_t fontColor() const { return fontColor_; }
    void setFontColor(std::int32_t bgr);

  public slots:
    // Closes the dialog only when the choices are complete (a file name for "Disco" and
    // "MetaFile") and fit their globals; otherwise names the problem and stays open.
    void accept() override;

  private:
    void destinationChanged();
    void updateEnabled();
    void chooseFile();
    void chooseColor();

    QComboBox* destination_ = nullptr;
    QComboBox* printer_ = nullptr;
    QLineEdit* fileName_ = nullptr;
    QLabel* fileLabel_ = nullptr;
    QToolButton* browse_ = nullptr;
    QLabel* hint_ = nullptr;
    QFormLayout* outputForm_ = nullptr;
    QString lastDestination_;
    QString hintText_;
    QSpinBox* copies_ = nullptr;
    QCheckBox* useFont_ = nullptr;
    QFontComboBox* face_ = nullptr;
    QSpinBox* fontSize_ = nullptr;
    QCheckBox* bold_ = nullptr;
    QCheckBox* italic_ = nullptr;
    QCheckBox* underline_ = nullptr;
    QPushButton* color_ = nullptr;
    QCheckBox* landscape_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    QLabel* problem_ = nullptr;
    std::int32_t fontColor_ = -1;
};

// The dialog as the host's O_GETDEV of a run: shows DeviceDialogWindow over `parent` with the
// printers of CUPS (QPrinterInfo). OK fills the run's TAV: globals and, for every destination but
// "Disco" (which selects TAV:GENPRINT itself), selects the chosen printer in the run's printer
// settings; Cancel (or closing the dialog) blanks TAV:PROCESO and changes nothing else.
procedure::DeviceDialog qtDeviceDialog(QWidget* parent = nullptr);

// The same dialog opened on the choices of `start` (an answer given beforehand, e.g. the output
// options of the command line) rather than on those the globals hold: the clerk confirms or
// changes them. OK and Cancel act on the globals as above; on Cancel the choices of `start` are
// not left anywhere.
procedure::DeviceDialog qtDeviceDialog(const host::ProcessGlobals& start,
                                       QWidget* parent = nullptr);

}  // namespace kolva::gui
