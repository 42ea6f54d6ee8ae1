/*
 * Turns the failures of a run, or of opening a database, into sentences for the clerk, and shows
 * the run's failures in a message box. Failures arrive as plain text, so they are matched against
 * the system's error texts and the wording of the layers below; what matches nothing passes
 * through unchanged. An interface keeps the print setup its wrapped dialog left and the time the
 * progress window opened. error() uses both: the setup gives the destination and file, the time
 * tells this run's page images from older ones.
 */
#include "desktop/run_messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>

#include "host/database.h"
#include "procedure/routing.h"

namespace kolva::gui {

namespace {

// lupdate files the texts of the free functions here under the namespace and those of the class's
// members under the class: both are looked up.
QString tr(const char* text) {
    const QString mine = QCoreApplication::translate("kolva::gui::DesktopUserInterface", text);
    // translate() hands back the source text when it finds no translation, so an unchanged text
    // sends the lookup on to the namespace.
    if (mine != QLatin1String(text)) return mine;
    return QCoreApplication::translate("kolva::gui", text);
}

QString trimmedRight(const std::string& text) {
    const std::string_view t = host::rtrim(text);
    return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
}

enum class Cause { kNone, kMissingFolder, kNoRight, kDiskFull };

// The system's text for `error` in the process's language, as the layers below quote it.
bool quotes(const QString& failure, int error) {
    const QString text = QString::fromLocal8Bit(std::strerror(error));
    // Every string contains the empty one, so without the first test an error number with no text
    // would match any failure.
    return !text.isEmpty() && failure.contains(text, Qt::CaseInsensitive);
}

// The first match wins. A used-up quota counts as a full disk, a read-only file system as a
// lacking right, and a path that runs through something other than a folder as a missing folder.
Cause causeOf(const QString& failure) {
    for (int e : {ENOSPC, EDQUOT}) {
        if (quotes(failure, e)) return Cause::kDiskFull;
    }
    for (int e : {EACCES, EPERM, EROFS}) {
        if (quotes(failure, e)) return Cause::kNoRight;
    }
    for (int e : {ENOENT, ENOTDIR}) {
        if (quotes(failure, e)) return Cause::kMissingFolder;
    }
    return Cause::kNone;
}

// A failure of printing as the report layer words it, in the face's language; empty when it is
// none of the common ones.
QString printerWords(const QString& failure) {
    if (failure.startsWith("no printer is selected")) {
        return tr(
            "No printer is selected and the system has no default printer. Choose a "
            "printer in the output-device dialog, or \"Disco\" for a PDF.");
    }
    // The first group is the printer's name, the second its state: printer "Office" is stopped
    // gives Office and "is stopped". The comparisons below must spell the states as this pattern
    // does; the last return takes the one left over.
    static const QRegularExpression printer(
        "printer \"([^\"]*)\" (not found|is not accepting "
        "jobs|is stopped)");
    const QRegularExpressionMatch m = printer.match(failure);
    if (!m.hasMatch()) return {};
    if (m.captured(2) == "not found") return tr("The printer %1 was not found.").arg(m.captured(1));
    if (m.captured(2) == "is stopped") return tr("The printer %1 is stopped.").arg(m.captured(1));
    return tr("The printer %1 is not accepting jobs.").arg(m.captured(1));
}

}  // namespace

ClerkMessage clerkWords(const QString& failure, const host::ProcessGlobals& globals) {
    // The system's texts are read as a file failure only when the run writes to a file whose name
    // is known; on a real printer the same words need not concern `tmpfile`.
    const bool files = procedure::isDiscoDestination(globals.destino) ||
                       procedure::isMetaFileDestination(globals.destino);
    const QString file = trimmedRight(globals.tmpfile);
    const QString folder = QDir::toNativeSeparators(QFileInfo(file).absolutePath());
    const Cause cause = files && !file.isEmpty() ? causeOf(failure) : Cause::kNone;
    switch (cause) {
        case Cause::kMissingFolder:
            // Both values go into one arg() call, which fills the places in a single pass, so a
            // "%2" inside a folder's name stays as it is.
            return {tr("The folder %1 does not exist, so %2 could not be written. Choose an "
                       "existing folder and print again.")
                        .arg(folder, QDir::toNativeSeparators(file)),
                    failure};
        case Cause::kNoRight:
            return {tr("You may not write in the folder %1, so %2 could not be written. Choose "
                       "another folder, or ask for the right to write there.")
                        .arg(folder, QDir::toNativeSeparators(file)),
                    failure};
        case Cause::kDiskFull:
            return {tr("The disk of the folder %1 is full, so %2 could not be written. Free some "
                       "space or choose another disk, and print again. Nothing was left half "
                       "written.")
                        .arg(folder, QDir::toNativeSeparators(file)),
                    failure};
        case Cause::kNone:
            break;
    }
    const QString printing = printerWords(failure);
    if (!printing.isEmpty()) return {printing, failure};
    return {failure, {}};
}

ClerkMessage databaseWords(const QString& url, const QString& problem) {
    const bool server = url.startsWith("postgresql://") || url.startsWith("postgres://");
    QString file = url;
    if (file.startsWith("sqlite:")) file.remove(0, 7);
    // Tested before the problem's wording, so a missing file is reported as missing whatever the
    // host said. A server has no file to look for, and an empty path falls through to the tests
    // below.
    if (!server && !file.isEmpty() && !QFileInfo::exists(file)) {
        return {tr("There is no database file %1. Choose another, or create it with \"kolva init "
                   "--db %1\".")
                    .arg(QDir::toNativeSeparators(file)),
                problem};
    }
    static const QRegularExpression missing("table (\\w+) is missing from the database");
    const QRegularExpressionMatch m = missing.match(problem);
    const QString name = server ? QString::fromStdString(host::displayUrl(url.toStdString()))
                                : QDir::toNativeSeparators(file);
    if (m.hasMatch()) {
        return {tr("%1 is not a kolva database: its table %2 is missing. \"kolva init --db %1\" "
                   "adds the tables.")
                    .arg(name, m.captured(1)),
                problem};
    }
    if (!server && problem.contains("file is not a database")) {
        return {tr("%1 is not an SQLite database.").arg(name), problem};
    }
    return {problem, {}};
}

QStringList writtenPageImages(const QString& base, const QDateTime& since) {
    const QFileInfo index(base + ".wsy");
    if (!index.exists() || index.lastModified() < since) return {};
    QStringList pages;
    for (int page = 1;; ++page) {
        // Pads to at least three digits: page 7 of base "loan" is "loan007.wmf", page 1000 is
        // "loan1000.wmf".
        const QString name = base + QString("%1.wmf").arg(page, 3, 10, QChar('0'));
        const QFileInfo image(name);
        // The first gap or older image ends the list. When a run writes three pages over an
        // earlier run's five, 004 is older than `since` and the list stops at 003.
        if (!image.exists() || image.lastModified() < since) break;
        pages << name;
    }
    return pages;
}

namespace {
// Head of a chain through previous_: the latest interface made on this thread, or null.
thread_local DesktopUserInterface* threadInterface = nullptr;
}  // namespace

DesktopUserInterface::DesktopUserInterface(QWidget* parent)
    : QtUserInterface(parent), parent_(parent), previous_(threadInterface) {
    threadInterface = this;
}

DesktopUserInterface::~DesktopUserInterface() {
    // The one before comes back only when this is still the latest, so interfaces on a thread must
    // be nested: the last made goes first, and on the thread that made it.
    if (threadInterface == this) threadInterface = previous_;
}

procedure::DeviceDialog DesktopUserInterface::noted(procedure::DeviceDialog dialog) {
    // The wrapper holds `this`, so it must not run once the interface is gone. The setup is copied
    // after the dialog returns, to include what it changed; with an empty `dialog` the incoming
    // setup counts as the answer.
    return [this, dialog = std::move(dialog)](host::ProcessGlobals& globals,
                                              report::PrinterSettings& printer) {
        if (dialog) dialog(globals, printer);
        answer_ = globals;
        answered_ = true;
    };
}

procedure::DeviceDialog DesktopUserInterface::notedByThisThread(procedure::DeviceDialog dialog) {
    return [dialog = std::move(dialog)](host::ProcessGlobals& globals,
                                        report::PrinterSettings& printer) {
        if (dialog) dialog(globals, printer);
        // Looked up when the dialog runs, not when it is wrapped, so the interface may be made
        // after the wrapping.
        if (threadInterface != nullptr) {
            threadInterface->answer_ = globals;
            threadInterface->answered_ = true;
        }
    };
}

void DesktopUserInterface::openProgress() {
    // File times may be coarser than the clock: a second of slack.
    runStart_ = QDateTime::currentDateTime().addSecs(-1);
    QtUserInterface::openProgress();
}

void DesktopUserInterface::error(std::string_view text) {
    const host::ProcessGlobals glo = answered_ ? answer_ : host::globals().snapshot();
    const QString failure = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    ClerkMessage said = clerkWords(failure, glo);
    // runStart_ is invalid until openProgress() has run, so an earlier error claims no page
    // images.
    if (procedure::isMetaFileDestination(glo.destino) && runStart_.isValid()) {
        const QString base = trimmedRight(glo.tmpfile);
        const QStringList pages = writtenPageImages(base, runStart_);
        if (!pages.isEmpty()) {
            said.text = tr("The page images %1 to %2 and their index %3 were written.")
                            .arg(pages.front(), pages.back(), base + ".wsy") +
                        "\n\n" + tr("Printing failed: %1").arg(said.text);
        }
    }
    // Kept before exec(), which blocks until the box is closed, so lastError() is already right
    // while the box is open.
    lastError_ = said;
    QMessageBox box(QMessageBox::Critical, tr("The statement was not completed"), said.text,
                    QMessageBox::Ok, parent_);
    box.setObjectName("runError");
    // Keeps a "<" in a path or system text from being read as markup.
    box.setTextFormat(Qt::PlainText);
    if (!said.detail.isEmpty()) box.setDetailedText(said.detail);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

}  // namespace kolva::gui
