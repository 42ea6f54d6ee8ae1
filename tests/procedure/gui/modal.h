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
#include <utility>

namespace kolva::procedure::testing {

namespace detail {

template <class W>
struct ModalWait {
    QElapsedTimer timer;
    std::function<void(W*)> act;
};

// One look for the modal widget. Each timer shot owns the wait until it has run, and a look that
// schedules no further one lets it go, so nothing outlives the wait.
template <class W>
void pollModal(const std::shared_ptr<ModalWait<W>>& wait) {
    const auto again = [wait] { pollModal(wait); };
    auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
    if (w != nullptr && !w->isActiveWindow() && wait->timer.elapsed() < 1000) {
        // Keys reach shortcuts only in the active window.
        w->activateWindow();
        QTimer::singleShot(5, again);
        return;
    }
    if (w != nullptr) {
        wait->act(w);
        QTimer::singleShot(2000, w, [w] {
            if (w->isVisible()) {
                ADD_FAILURE() << "the modal window stayed open";
                w->close();
            }
        });
        return;
    }
    if (wait->timer.elapsed() > 5000) {
        ADD_FAILURE() << "no modal window of the expected type appeared";
        while (QWidget* m = QApplication::activeModalWidget()) m->close();
        return;
    }
    QTimer::singleShot(5, again);
}

}  // namespace detail

// Once a modal widget of type W is active, calls `act` with it (act must close it). If none
// appears within five seconds, or `act` leaves it open, the test fails and every modal window is
// closed so that the test cannot hang.
template <class W>
void whenModal(std::function<void(W*)> act) {
    auto wait = std::make_shared<detail::ModalWait<W>>();
    wait->timer.start();
    wait->act = std::move(act);
    QTimer::singleShot(0, [wait] { detail::pollModal(wait); });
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
