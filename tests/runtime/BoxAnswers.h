#pragma once
// Answers modal message boxes from a timer: finds the active modal box, notes what it showed and clicks the
// next planned answer. A box without a planned answer is noted and rejected, so a test never hangs.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <deque>
#include <vector>

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;     // texts, in the box's order
    QString defaultButton;   // text of the default button
    QString checkText;       // empty without a checkbox
    bool unplanned = false;
};

class BoxAnswers {
public:
    struct Plan {
        QMessageBox::StandardButton button;
        bool tick = false;
    };

    BoxAnswers()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
    }

    void answer(QMessageBox::StandardButton b, bool tick = false) { plans.push_back({b, tick}); }

    // When set, every box is also saved as <shots><n>.png for a look at it.
    QString shots;
    std::deque<Plan> plans;
    std::vector<SeenBox> seen;
    QTimer timer;

private:
    void poll()
    {
        auto* mb = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!mb || mb == last)
            return;
        last = mb;
        SeenBox s;
        s.title = mb->windowTitle();
        s.text = mb->text();
        s.icon = mb->icon();
        for (QAbstractButton* b : mb->buttons())
            s.buttons << b->text();
        if (mb->defaultButton())
            s.defaultButton = mb->defaultButton()->text();
        if (mb->checkBox())
            s.checkText = mb->checkBox()->text();
        if (!shots.isEmpty())
            mb->grab().save(shots + QString::number(seen.size()) + QStringLiteral(".png"));
        if (plans.empty()) {
            s.unplanned = true;
            seen.push_back(s);
            mb->reject();
            return;
        }
        const Plan p = plans.front();
        plans.pop_front();
        seen.push_back(s);
        if (p.tick && mb->checkBox())
            mb->checkBox()->setChecked(true);
        if (QAbstractButton* b = mb->button(p.button))
            b->click();
        else
            mb->reject();
    }
    QPointer<QMessageBox> last;
};
