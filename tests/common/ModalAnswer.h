#pragma once
// Answers the next modal window of a test from a timer: a message box button by role or text, a key, or a
// plain close. Past the time limit any modal window is rejected, so a test never hangs on one.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

class ModalAnswer {
public:
    using Action = std::function<void(QWidget*)>;

    explicit ModalAnswer(Action act, int limitMs = 5000) : action(std::move(act)), limit(limitMs)
    {
        clock.start();
        timer = new QTimer;
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [this] { poll(); });
        timer->start();
    }
    ~ModalAnswer() { delete timer; }
    ModalAnswer(const ModalAnswer&) = delete;
    ModalAnswer& operator=(const ModalAnswer&) = delete;

    // Presses the first message box button of this role.
    static Action role(QMessageBox::ButtonRole r)
    {
        return [r](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w))
                for (QAbstractButton* b : box->buttons())
                    if (box->buttonRole(b) == r) {
                        b->click();
                        return;
                    }
        };
    }
    // Presses the button whose text is this (mnemonic ampersands ignored).
    static Action text(const QString& t)
    {
        return [t](QWidget* w) {
            for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
                if (b->text().remove(QLatin1Char('&')) == t) {
                    b->click();
                    return;
                }
        };
    }
    // Sends a key press and release to the modal window.
    static Action key(int k)
    {
        return [k](QWidget* w) {
            QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
            QApplication::sendEvent(w, &press);
            QApplication::sendEvent(w, &release);
        };
    }
    // Closes the window as its title bar's close control would.
    static Action close()
    {
        return [](QWidget* w) { w->close(); };
    }

    bool answered = false; // the action ran on a modal window
    bool timedOut = false; // the limit passed first
    QString title;         // of the answered window
    QString message;       // text of a message box
    std::function<void(QWidget*)> onSeen; // runs before the action, e.g. to take a picture of the box

private:
    void poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (w && !answered && w->isVisible()) {
            answered = true;
            title = w->windowTitle();
            if (auto* box = qobject_cast<QMessageBox*>(w))
                message = box->text();
            if (onSeen)
                onSeen(w);
            if (action)
                action(w);
            timer->stop();
            return;
        }
        // Past the limit every modal window that shows while this helper lives is turned away.
        if (!answered && clock.elapsed() > limit) {
            timedOut = true;
            if (w) {
                if (auto* dlg = qobject_cast<QDialog*>(w))
                    dlg->reject();
                else
                    w->close();
            }
        }
    }

    Action action;
    int limit;
    QElapsedTimer clock;
    QTimer* timer = nullptr;
};
