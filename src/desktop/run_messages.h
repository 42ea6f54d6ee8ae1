// What the desktop tells the clerk when a run fails or writes files: the failures of the system
// (a missing folder, no right to write, a full disk) and of printing in the face's own words,
// the system's text kept as the detail; and which page images a MetaFile run wrote.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "host/globals.h"
#include "procedure/qt/qt_ui.h"
#include "procedure/run.h"

namespace kolva::gui {

struct ClerkMessage {
    QString text;    // in the face's language
    QString detail;  // the failure as the system wrote it; empty when `text` is that text itself
};

// `failure` in the clerk's words, for a run with the print setup `globals`: a file that could not
// be written for a missing folder, a lacking right or a full disk (recognised by the system's own
// text for the error, in any language), and a printer that is missing, not selected, stopped or
// refusing jobs. Any other failure is kept as it is (the procedure's texts never change).
ClerkMessage clerkWords(const QString& failure, const host::ProcessGlobals& globals);

// A database of `url` that could not be opened for `problem` (the host's words), said in the
// clerk's: no such file (with how to make one), a file that is no kolva database (a table missing)
// or no SQLite database at all. Any other problem is kept as it is.
ClerkMessage databaseWords(const QString& url, const QString& problem);

// The page images of base name `base` (base001.wmf, base002.wmf, …, with their index base.wsy)
// written at `since` or later, in page order; empty when the index is not among them.
QStringList writtenPageImages(const QString& base, const QDateTime& since);

// The procedure's desktop interface as the desktop face shows it: an error is said in the clerk's
// words (clerkWords), with the system's text under "Show details", and after the page images of a
// MetaFile run were written the box says so before it says that printing failed.
//
// What the clerk chose (the destination and its file) it learns from the run's output-device
// dialog, wrapped by noted(); the latest interface made on a thread is that thread's, for a dialog
// wrapped by notedByThisThread().
class DesktopUserInterface : public procedure::QtUserInterface {
  public:
    explicit DesktopUserInterface(QWidget* parent = nullptr);
    ~DesktopUserInterface() override;
    DesktopUserInterface(const DesktopUserInterface&) = delete;
    DesktopUserInterface& operator=(const DesktopUserInterface&) = delete;

    // `dialog`, whose answer this interface also keeps (answer()).
    procedure::DeviceDialog noted(procedure::DeviceDialog dialog);
    // `dialog`, whose answer the desktop interface of the calling thread keeps when the dialog
    // runs (none: nothing is kept).
    static procedure::DeviceDialog notedByThisThread(procedure::DeviceDialog dialog);
    // The print setup the run's dialog left, and whether it ran.
    const host::ProcessGlobals& answer() const { return answer_; }
    bool answered() const { return answered_; }

    void openProgress() override;
    void error(std::string_view text) override;

    // The last error as shown (its text and detail); empty before any.
    const ClerkMessage& lastError() const { return lastError_; }
    // When the run began (the progress window opened).
    const QDateTime& runStart() const { return runStart_; }

  private:
    QWidget* parent_;
    DesktopUserInterface* previous_;  // the thread's interface before this one
    host::ProcessGlobals answer_;
    bool answered_ = false;
    ClerkMessage lastError_;
    QDateTime runStart_;
};

}  // namespace kolva::gui
