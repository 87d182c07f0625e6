// Looks at a modal window while the code under test runs its event loop
// (QDialog::exec, a message box), then closes it as a user would.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>

namespace talvane::test {

// From the next event loop on, waits (up to `timeoutMs`) for a modal window
// to be shown, passes it to `inspect`, and then rejects it if it is still
// open. The probe deletes itself when done.
inline void ProbeNextModal(std::function<void(QDialog*)> inspect, int timeoutMs = 30000) {
    auto* timer = new QTimer;
    auto* waited = new int(0);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, inspect = std::move(inspect), timeoutMs] {
        *waited += timer->interval();
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (modal && modal->isVisible()) {
            timer->stop();
            inspect(modal);
            if (modal->isVisible()) modal->reject();
        } else if (*waited < timeoutMs) {
            return;
        }
        timer->stop();
        delete waited;
        timer->deleteLater();
    });
    timer->start(20);
}

}  // namespace talvane::test
