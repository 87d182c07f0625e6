/*
 * Routes the program's message boxes to a modal QMessageBox. On the application's thread the box
 * is shown directly; from any other thread, showing it is queued onto that thread and the caller
 * blocks until the user answers.
 */
#include "platform/qt/QtMessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "platform/MessageBox.h"

namespace talvane {
namespace {

QMessageBox::Icon ToQtIcon(TMessageIcon icon) {
    switch (icon) {
        case TMessageIcon::Error: return QMessageBox::Critical;
        case TMessageIcon::Warning: return QMessageBox::Warning;
        case TMessageIcon::Question: return QMessageBox::Question;
        // Information, and any value outside the listed cases, falls through to the information
        // icon.
        case TMessageIcon::Information: break;
    }
    return QMessageBox::Information;
}

TMessageAnswer ShowOnThisThread(const TMessage& message) {
    const bool yesNo = message.Buttons == TMessageButtons::YesNo;
    // Owned by the active window when there is one, so it stays in front of it.
    QMessageBox box(ToQtIcon(message.Icon), QString::fromStdString(message.Caption),
                    QString::fromStdString(message.Text),
                    yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
                    QApplication::activeWindow());
    const int answer = box.exec();
    // An Ok-only box answers Ok however it was closed.
    if (!yesNo) return TMessageAnswer::Ok;
    return answer == QMessageBox::Yes ? TMessageAnswer::Yes : TMessageAnswer::No;
}

}  // namespace

void InstallQtMessageBox() {
    SetMessageBoxHandler([](const TMessage& message) {
        auto* app = QCoreApplication::instance();
        // With no application object there is no thread to hand over to, so the box runs on the
        // caller's thread.
        if (!app || QThread::currentThread() == app->thread()) return ShowOnThisThread(message);
        TMessageAnswer answer = TMessageAnswer::Ok;
        QMetaObject::invokeMethod(
            app, [&] { answer = ShowOnThisThread(message); }, Qt::BlockingQueuedConnection);
        return answer;
    });
}

}  // namespace talvane
