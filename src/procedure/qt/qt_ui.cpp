#include "procedure/qt/qt_ui.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>

#include "procedure/qt/preview_window.h"
#include "procedure/qt/progress_window.h"

namespace kolva::procedure {

namespace {

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void showBox(QWidget* parent, QMessageBox::Icon icon, std::string_view text) {
    QMessageBox box(icon, QString(), fromUtf8(text), QMessageBox::Ok, parent);
    // Left to guess, Qt would take a text that begins like a tag for HTML.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

}  // namespace

QtUserInterface::QtUserInterface(QWidget* parent) : parent_(parent) {}

QtUserInterface::~QtUserInterface() = default;

void QtUserInterface::message(std::string_view text) {
    showBox(parent_, QMessageBox::Question, text);
}

StopChoice QtUserInterface::stop(std::string_view text) {
    QMessageBox box(QMessageBox::Critical, QString(), fromUtf8(text), QMessageBox::NoButton,
                    parent_);
    // The driver's message quotes the statement and its values: never read as HTML.
    box.setTextFormat(Qt::PlainText);
    QPushButton* end = box.addButton("End the program", QMessageBox::DestructiveRole);
    end->setObjectName("endProgram");
    QPushButton* goOn = box.addButton("Go on", QMessageBox::RejectRole);
    goOn->setObjectName("goOn");
    box.setDefaultButton(end);
    box.setEscapeButton(goOn);
    box.exec();
    return box.clickedButton() == end ? StopChoice::kEnd : StopChoice::kGoOn;
}

void QtUserInterface::setClipboard(std::string_view text) {
    QGuiApplication::clipboard()->setText(fromUtf8(text));
}

void QtUserInterface::warning(std::string_view text) {
    showBox(parent_, QMessageBox::Warning, text);
}

void QtUserInterface::error(std::string_view text) {
    showBox(parent_, QMessageBox::Critical, text);
}

void QtUserInterface::openProgress() {
    closeProgress();
    progress_ = std::make_unique<ProgressWindow>();
    progress_->open();
}

void QtUserInterface::setProgressTitle(std::string_view title) {
    if (progress_) progress_->setTitle(fromUtf8(title));
}

void QtUserInterface::setProgressUserString(std::string_view text) {
    if (progress_) progress_->setUserString(fromUtf8(text));
}

void QtUserInterface::redrawProgress(std::uint8_t thermometer) {
    if (progress_) progress_->redraw(thermometer);
}

void QtUserInterface::closeProgress() {
    if (progress_) {
        progress_->release();
        progress_.reset();
    }
}

bool QtUserInterface::preview(const report::Document& document) {
    PreviewWindow window(document, parent_);
    return window.exec() == QDialog::Accepted;
}

}  // namespace kolva::procedure
