// Drives modal windows from a test: the window's exec() runs its own event loop, so the test hands
// a callback to a timer that waits for the active modal widget of the wanted type and acts on it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace kolva::procedure::testing {

// Once a modal widget of type W is active, calls `act` with it (act must close it). If none
// appears within five seconds, or `act` leaves it open, the test fails and every modal window is
// closed so that the test cannot hang.
template <class W>
void whenModal(std::function<void(W*)> act) {
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [timer, act, poll] {
        auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
        if (w != nullptr && !w->isActiveWindow() && timer->elapsed() < 1000) {
            // Keys reach shortcuts only in the active window.
            w->activateWindow();
            QTimer::singleShot(5, *poll);
            return;
        }
        if (w != nullptr) {
            act(w);
            QTimer::singleShot(2000, w, [w] {
                if (w->isVisible()) {
                    ADD_FAILURE() << "the modal window stayed open";
                    w->close();
                }
            });
            return;
        }
        if (timer->elapsed() > 5000) {
            ADD_FAILURE() << "no modal window of the expected type appeared";
            while (QWidget* m = QApplication::activeModalWidget()) m->close();
            return;
        }
        QTimer::singleShot(5, *poll);
    };
    QTimer::singleShot(0, *poll);
}

// While it lives, a modal window that stays up for five seconds (one that no whenModal call was
// waiting for, e.g. an error box after the last scripted window) fails the test and is closed,
// so that the run goes on instead of waiting for a click that never comes.
class StrayModalGuard {
  public:
    StrayModalGuard() {
        timer_.setInterval(100);
        QObject::connect(&timer_, &QTimer::timeout, [this] { check(); });
        timer_.start();
    }
    StrayModalGuard(const StrayModalGuard&) = delete;
    StrayModalGuard& operator=(const StrayModalGuard&) = delete;

  private:
    void check() {
        QWidget* m = QApplication::activeModalWidget();
        if (m != seen_) {
            seen_ = m;
            since_.start();
            return;
        }
        if (m == nullptr || since_.elapsed() < 5000) return;
        const auto* box = qobject_cast<QMessageBox*>(m);
        ADD_FAILURE() << "a modal window nobody expected stayed open: "
                      << m->metaObject()->className() << " \""
                      << (box != nullptr ? box->text() : m->windowTitle()).toStdString() << "\"";
        m->close();
        seen_ = nullptr;
    }

    QTimer timer_;
    QPointer<QWidget> seen_;
    QElapsedTimer since_;
};

}  // namespace kolva::procedure::testing
