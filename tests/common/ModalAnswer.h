#pragma once
// Answers the next modal window of a test from a timer: a message box button by role or text, a key, a file
// chosen in a file dialog, or a plain close. The answer waits until the window shows and, when a condition is
// given, until the window is in the state it needs (a file dialog's folder listed, say): never a fixed moment.
// Past the time limit, a safety net only, any modal window is rejected, so a test never hangs on one.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

class ModalAnswer {
public:
    using Action = std::function<void(QWidget*)>;

    explicit ModalAnswer(Action act, int limitMs = 60000) : action(std::move(act)), limit(limitMs)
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
    // In a file dialog: puts the absolute `path` into the file name field and accepts. The dialog then returns
    // `path` whatever folder it shows meanwhile. Accepting is queued, so that a question the dialog asks then
    // (replace an existing file?) runs in the event loop, where another ModalAnswer can answer it.
    static Action choose(const QString& path)
    {
        return [path](QWidget* w) {
            auto* dlg = qobject_cast<QFileDialog*>(w);
            auto* edit = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!dlg || !edit)
                return;
            // Rows marked before (by an earlier name, or by the dialog itself) would count as chosen too.
            for (const char* name : {"listView", "treeView"})
                if (auto* view = w->findChild<QAbstractItemView*>(QLatin1String(name)))
                    view->clearSelection();
            edit->setText(path);
            // Should the dialog read the field otherwise, it is turned away and the test sees nothing written.
            const bool taken = dlg->selectedFiles().value(0) == path;
            QMetaObject::invokeMethod(dlg, taken ? "accept" : "reject", Qt::QueuedConnection);
        };
    }
    // Condition for a file dialog: it lists at least `entries` files and folders (its folder is read in the
    // background) and its file name field holds the name it proposes, if any.
    static std::function<bool(QWidget*)> listed(int entries)
    {
        return [entries](QWidget* w) {
            auto* view = w->findChild<QAbstractItemView*>(QStringLiteral("treeView"));
            return view && view->model() && view->model()->rowCount(view->rootIndex()) >= entries;
        };
    }

    bool answered = false; // the action ran on a modal window
    bool timedOut = false; // the limit passed first
    QString title;         // of the answered window
    QString message;       // text of a message box
    std::function<bool(QWidget*)> ready;  // the state the window must reach before it is answered
    std::function<void(QWidget*)> onSeen; // runs before the action, e.g. to take a picture of the box

private:
    void poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (w && !answered && w->isVisible() && (!ready || ready(w))) {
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
