/*
 * Builds small shell widgets and compares their geometry, texts and single pixels with literal
 * numbers. The window tests go through build(), which takes a window from empty to finished, and
 * then click, drag or rebuild it. The question box blocks its caller, so its answer is set up
 * before the box opens. The painted widgets are grabbed into an image before and after a flag
 * changes.
 */
#include "IconButton.h"
#include "Localize.h"
#include "ModalAnswer.h"
#include "ShellTestUtil.h"
#include "Widgets.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

struct CountingWindow : velk::LightWindow {
    int closes = 0;
    void closeClicked() override { ++closes; }
};

// clearAll() comes first so that a second call on the same window can install a new layout, which
// Qt refuses while the old one is still there. The body keeps its size in plain pixels whatever
// the scale, so only the frame around it grows.
void build(velk::LightWindow& w, double scale, int contentHeight)
{
    w.scale = scale;
    w.clearAll();
    QVBoxLayout* layout = w.frameLayout("Result");
    auto* body = new QWidget(&w);
    body->setFixedSize(200, contentHeight);
    layout->addWidget(body);
    w.addClose(scale);
    w.finish();
}

} // namespace

TEST(LightWindow, FrameLayoutAndCloseButtonFollowTheScale)
{
    velk::LightWindow w;
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
    build(w, 2.0, 100);
    const QMargins m = w.layout()->contentsMargins();
    // At scale 2 these are 20, 29, 20 and 18 units, and the spacing below is 10 units.
    EXPECT_EQ(m, QMargins(40, 58, 40, 36));
    EXPECT_EQ(w.layout()->spacing(), 20);
    auto* title = qobject_cast<QLabel*>(w.layout()->itemAt(0)->widget());
    ASSERT_TRUE(title);
    EXPECT_EQ(title->objectName(), "title");
    EXPECT_EQ(title->text(), "Result");
    ASSERT_TRUE(w.closeButton);
    EXPECT_EQ(w.closeButton->size(), QSize(52, 52));
    EXPECT_EQ(w.closeButton->style, velk::IconButton::RoundRed);
    EXPECT_EQ(w.size(), w.sizeHint());
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    // Straddles the frame's top edge, 21 scale units in from the right.
    EXPECT_EQ(w.closeButton->pos(), QPoint(int(w.width() - 42 - 52), 26 - 26 + 1));
}

TEST(LightWindow, CloseButtonKeepsItsPlaceAfterResizeAndClearAllForgetsIt)
{
    velk::LightWindow w;
    build(w, 1.0, 100);
    const int right = w.width() - w.closeButton->x();
    build(w, 1.0, 300); // rebuild, taller
    EXPECT_EQ(w.width() - w.closeButton->x(), right);
    EXPECT_EQ(w.closeButton->y(), 13 - 13 + 1);
    w.clearAll();
    EXPECT_EQ(w.closeButton, nullptr);
    EXPECT_EQ(w.layout(), nullptr);
    // No event loop runs between clearAll() and this check, so widgets merely marked with
    // deleteLater() would still be listed as children.
    EXPECT_TRUE(w.findChildren<QWidget*>().isEmpty());
    w.resize(500, 500);
    w.placeClose(); // no button: nothing to do, no crash
}

TEST(LightWindow, CloseClickCallsTheVirtualAndDefaultHides)
{
    CountingWindow counting;
    build(counting, 1.0, 50);
    counting.closeButton->click();
    EXPECT_EQ(counting.closes, 1);

    velk::LightWindow plain;
    build(plain, 1.0, 50);
    // Has to be shown first, or the final check would hold without the click doing anything.
    plain.show();
    ASSERT_TRUE(plain.isVisible());
    plain.closeButton->click();
    EXPECT_FALSE(plain.isVisible());
}

TEST(LightWindow, DraggedByItsBody)
{
    velk::LightWindow w;
    build(w, 1.0, 100);
    w.move(100, 100);
    w.show();
    press(&w, QPointF(50, 80));
    EXPECT_TRUE(w.dragging);
    drag(&w, QPointF(80, 100));
    // The pointer went from (50, 80) to (80, 100), so the window moves by (30, 20) from (100,
    // 100).
    EXPECT_EQ(w.pos(), QPoint(130, 120));
    release(&w, QPointF(80, 100));
    EXPECT_FALSE(w.dragging);
    hover(&w, QPointF(10, 10));
    EXPECT_EQ(w.pos(), QPoint(130, 120));
}

TEST(AskYesNo, AnswersByButtonKeyAndClose)
{
    struct Case {
        const char* name;
        ModalAnswer::Action action;
        bool expect;
    };
    const Case cases[] = {
        {"yes", ModalAnswer::role(QMessageBox::YesRole), true},
        {"no", ModalAnswer::role(QMessageBox::NoRole), false},
        {"escape", ModalAnswer::key(Qt::Key_Escape), false},
        {"close", ModalAnswer::close(), false},
        {"enter takes the default No", ModalAnswer::key(Qt::Key_Return), false},
    };
    for (const Case& c : cases) {
        ModalAnswer answer(c.action);
        // Filled while the box is open, since askYesNo() returns only after it has been answered.
        QString yesText, noText, sheet;
        answer.onSeen = [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_TRUE(box);
            yesText = box->button(QMessageBox::Yes)->text();
            noText = box->button(QMessageBox::No)->text();
            sheet = box->styleSheet();
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            EXPECT_EQ(box->icon(), QMessageBox::Question);
        };
        EXPECT_EQ(velk::askYesNo(nullptr, "Move", "Move the tool?"), c.expect) << c.name;
        // Four of the five cases expect false, which a call that never opened a box could return
        // as well.
        EXPECT_TRUE(answer.answered) << c.name;
        EXPECT_EQ(answer.title, "Move");
        EXPECT_EQ(answer.message, "Move the tool?");
        EXPECT_EQ(yesText, velk::L("Yes"));
        EXPECT_EQ(noText, velk::L("No"));
        EXPECT_EQ(sheet, velk::messageBoxSheet());
    }
}

TEST(Cell, KeepsBadgeAndButtonInTheirCornersAndDrawsGridLines)
{
    auto* cell = new velk::Cell;
    cell->badge = new QWidget(cell);
    cell->badge->setFixedSize(16, 16);
    cell->button = new velk::IconButton(velk::Icon::Speaker, velk::IconButton::FlatToggle, cell);
    cell->button->setFixedSize(24, 24);
    cell->resize(200, 80);
    // Qt holds back the resize event of a hidden widget until it is shown, so the positions are
    // read only after this.
    cell->show();
    EXPECT_EQ(cell->badge->pos(), QPoint(200 - 16 - 4, 4));
    EXPECT_EQ(cell->button->pos(), QPoint(200 - 24 - 4, 80 - 24 - 4));

    QImage img = grabImage(cell);
    // Column 199 and row 79 are the last ones of the 200 by 80 cell, where the grid lines lie; the
    // middle stays transparent.
    EXPECT_GT(qAlpha(img.pixel(199, 40)), 0);
    EXPECT_GT(qAlpha(img.pixel(100, 79)), 0);
    EXPECT_EQ(qAlpha(img.pixel(100, 40)), 0);
    cell->lastColumn = true;
    cell->lastRow = true;
    img = grabImage(cell);
    EXPECT_EQ(qAlpha(img.pixel(199, 40)), 0);
    EXPECT_EQ(qAlpha(img.pixel(100, 79)), 0);
    delete cell;
}

TEST(CheckBadge, GreenWithTickOrEmptyRing)
{
    velk::CheckBadge badge;
    badge.resize(32, 32);
    QImage img = grabImage(&badge);
    EXPECT_EQ(qAlpha(img.pixel(16, 4)), 0); // ring only: inside stays empty
    EXPECT_EQ(qAlpha(img.pixel(16, 16)), 0);
    badge.checked = true;
    img = grabImage(&badge);
    EXPECT_EQ(img.pixel(16, 6), 0xFF16A34Au);
    // The tick is placed in a 30 by 30 square inset by 1, so this is pixel (14, 21), from 14.2 and
    // 21.4 cut to whole numbers.
    EXPECT_EQ(img.pixel(int(1 + 0.44 * 30), int(1 + 0.68 * 30)), 0xFFFFFFFFu); // on the tick
}
