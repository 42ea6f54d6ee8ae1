// Drives modal windows from a test: the window's exec() runs its own event loop, so the test hands
// a callback to a timer that waits for the active modal widget of the wanted type and acts on it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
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

}  // namespace kolva::procedure::testing
