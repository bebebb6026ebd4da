/*
 * Runs a menu window, its transport row, the timeline, the transport keys and the corner anchoring
 * through a small menu with adjustable content. Tests change the fields of TestMenu and call
 * rebuild() where the change has to reach the widgets, then send synthetic mouse and wheel events
 * or call the key filter directly. Expected geometry is computed with the same scale and the same
 * cutting to whole pixels as the window is meant to use. The anchor functions are tried first with
 * plain rectangles and then through a real menu on each of the three screens.
 */
#include "IconButton.h"
#include "IconButtons.h"
#include "Locale.h"
#include "Localize.h"
#include "MenuWindow.h"
#include "ShellTestUtil.h"
#include "Style.h"

#include <QKeyEvent>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using velk::Anchor;

namespace {

// A menu whose content the tests steer. The rows and the enabled state of the transport are taken
// up in build(), so changing rows, or dur to or from 0, shows only after rebuild(); duration() and
// stepFps() hand out the current values at any time.
struct TestMenu : velk::TransportMenu {
    double dur = 10;
    double fps = 30;
    int rows = 1;
    bool allowClose = true;
    int closeAsks = 0;
    int changes = 0;
    // Points at the label of the latest build. A rebuild() replaces it, so the pointer must be
    // read again afterwards, as with the buttons.
    QLabel* growing = nullptr;

    TestMenu()
    {
        onChange = [this] { ++changes; };
        // Called here and not left to a base constructor, from which the virtual call would not
        // reach this build().
        rebuild();
    }
    void build() override
    {
        const double s = scaleNow();
        // The chrome comes first because it returns the layout that takes the content.
        // finishBuild() follows when all content is in, and updateTransport() runs last, when the
        // widgets of the transport row exist.
        QVBoxLayout* content = buildChrome(s);
        for (int i = 0; i < rows; ++i) {
            auto* row = new QLabel(QStringLiteral("Row %1").arg(i + 1), this);
            row->setFixedHeight(int(40 * s));
            content->addWidget(row);
        }
        growing = new QLabel("x", this);
        content->addWidget(growing);
        content->addWidget(sep(s));
        // The last argument enables the row, so a menu without a duration gets a disabled play
        // button and timeline.
        content->addLayout(buildTransportRow(s, 180, dur > 0));
        finishBuild();
        updateTransport();
    }
    QString title() const override { return "Menu"; }
    double duration() const override { return dur; }
    double stepFps() const override { return fps; }
    bool confirmClose() override
    {
        // Counted before the answer, so refused attempts are included.
        ++closeAsks;
        return allowClose;
    }
};

QKeyEvent keyPress(int key)
{
    return QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier);
}

} // namespace

TEST(MenuWindow, ChromeSizesAndPlacesItsButtons)
{
    TestMenu m;
    const double s = velk::U(m.screen());
    ASSERT_GT(s, 0);
    ASSERT_TRUE(m.closeButton && m.minimizeButton && m.gripButton && m.settingsButton && m.dividersButton);
    EXPECT_EQ(m.backButton, nullptr);
    // Sizes are cut, not rounded: at a scale of 1.25, 22 units are 27.5 and give 27 pixels.
    EXPECT_EQ(m.closeButton->size(), QSize(int(26 * s), int(26 * s)));
    EXPECT_EQ(m.minimizeButton->size(), QSize(int(22 * s), int(22 * s)));
    EXPECT_EQ(m.gripButton->size(), QSize(int(54 * s), int(16 * s)));
    EXPECT_TRUE(m.gripButton->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(m.dividersButton->isCheckable());
    const QMargins margins = m.layout()->contentsMargins();
    // The sum is cut once, not each part: at a scale of 1.25, 46 + 15 units give 76.25 and so 76,
    // while separate cutting would give 57 + 18 = 75.
    EXPECT_EQ(margins, QMargins(int(18 * s), int(46 * s + 15 * s), int(18 * s), int(15 * s + 16 * s)));

    const int W = m.width(), H = m.height();
    // y0 and y1 are the top and bottom edges of the frame, 15 units inside the window. The buttons
    // are centred on these lines, hence the half heights subtracted below.
    const int y0 = int(15 * s), y1 = int(H - 15 * s);
    // Left edge of the close button; the minimize button is placed from it, 8 units further left.
    const int cx = int(W - 21 * s - m.closeButton->width());
    EXPECT_EQ(m.closeButton->pos(), QPoint(cx, y0 - m.closeButton->height() / 2));
    EXPECT_EQ(m.minimizeButton->pos(), QPoint(cx - int(8 * s) - m.minimizeButton->width(),
                                              y0 - m.minimizeButton->height() / 2));
    // The sum is the middle of the frame, which is W / 2, since the frame is inset by 3 units on
    // both sides.
    EXPECT_EQ(m.gripButton->pos(), QPoint(int(0.5 * (W - 6 * s) + 3 * s) - m.gripButton->width() / 2,
                                          y0 - m.gripButton->height() / 2));
    EXPECT_EQ(m.settingsButton->geometry().center().x() / 2, (m.closeButton->geometry().center().x()) / 2);
    EXPECT_EQ(m.settingsButton->y(), y1 - m.settingsButton->height() / 2);
    EXPECT_EQ(m.dividersButton->y(), y1 - m.dividersButton->height() / 2);
    EXPECT_EQ(m.frameRect(), QRectF(3 * s, 15 * s, W - 6 * s, H - 30 * s));
    EXPECT_EQ(m.gripRect(), m.gripButton->geometry());
}

TEST(MenuWindow, DividerFlagSurvivesRebuildAndBackHidesTheToggle)
{
    TestMenu m;
    bool told = false;
    m.onDividers = [&](bool on) { told = on; };
    m.dividersButton->click();
    EXPECT_TRUE(m.dividersOn);
    EXPECT_TRUE(told);
    m.rebuild();
    // The button is a new one after the rebuild; its state comes from dividersOn, which the window
    // keeps.
    EXPECT_TRUE(m.dividersButton->isChecked());

    int backs = 0;
    m.addBack(1.0, [&] { ++backs; });
    ASSERT_TRUE(m.backButton);
    // The menu is not shown in this test, so isVisible() would be false in any case. isHidden()
    // tells that the toggle itself was hidden.
    EXPECT_TRUE(m.dividersButton->isHidden());
    m.backButton->click();
    EXPECT_EQ(backs, 1);
    m.rebuild();
    // The back button belongs to one build only; whoever still needs it has to call addBack()
    // again after a rebuild.
    EXPECT_EQ(m.backButton, nullptr);
}

TEST(MenuWindow, WheelStepsDropTheRemainder)
{
    TestMenu m;
    QList<int> steps;
    m.onWheel = [&](int step) { steps.append(step); };
    // 240 is two notches of 120, yet the menu makes one step of it and sets its sum back to 0.
    wheel(&m, QPointF(10, 10), 240);
    EXPECT_EQ(steps, QList<int>({1}));
    EXPECT_EQ(m.wheelAcc, 0);
    // Half a notch only adds up; the second half completes 120 and makes the step.
    wheel(&m, QPointF(10, 10), 60);
    EXPECT_EQ(steps.size(), 1);
    wheel(&m, QPointF(10, 10), 60);
    EXPECT_EQ(steps, QList<int>({1, 1}));
    // One short of a notch, so nothing happens until the -1 below completes -120.
    wheel(&m, QPointF(10, 10), -119);
    EXPECT_EQ(steps.size(), 2);
    wheel(&m, QPointF(10, 10), -1);
    EXPECT_EQ(steps, QList<int>({1, 1, -1}));
}

TEST(Timeline, WheelKeepsTheRemainderAndPressSeeks)
{
    velk::Timeline t;
    t.resize(200, 20);
    QList<int> steps;
    QList<double> seeks;
    t.onStep = [&](int n) { steps.append(n); };
    t.onSeek = [&](double at) { seeks.append(at); };
    // Unlike the menu, the timeline makes one step for each full 120, so 240 gives two.
    wheel(&t, QPointF(5, 5), 240);
    EXPECT_EQ(steps, QList<int>({1, 1}));
    // 150 gives one step and leaves 30. The -270 that follows brings the sum to -240, which is two
    // steps back and nothing left.
    wheel(&t, QPointF(5, 5), 150);
    EXPECT_EQ(steps.size(), 3);
    EXPECT_EQ(t.wheelAcc, 30);
    wheel(&t, QPointF(5, 5), -270);
    EXPECT_EQ(steps, QList<int>({1, 1, 1, -1, -1}));
    EXPECT_EQ(t.wheelAcc, 0);

    press(&t, QPointF(100, 10)); // no duration: nothing
    EXPECT_TRUE(seeks.isEmpty());
    // With H = 20 the track starts at 0.3 * 20 = 6 and is 200 - 12 = 188 wide. The press at x =
    // 100 is therefore (100 - 6) / 188, one half, and seeks to 4 of 8 seconds.
    t.duration = 8;
    press(&t, QPointF(6, 10));          // track start (0.3 H)
    drag(&t, QPointF(100, 10));         // middle
    drag(&t, QPointF(500, 10));         // past the end
    press(&t, QPointF(100, 10), Qt::RightButton);
    // Three seeks from four events: the right button must not seek. The assertion also guards the
    // indexing below.
    ASSERT_EQ(seeks.size(), 3);
    EXPECT_DOUBLE_EQ(seeks[0], 0);
    EXPECT_DOUBLE_EQ(seeks[1], 8 * (100 - 6) / 188.0);
    EXPECT_DOUBLE_EQ(seeks[2], 8);
}

TEST(TransportMenu, FrameStepsRoundAndClamp)
{
    TestMenu m;
    struct Case {
        double from;
        int n;
        double to;
    };
    // The position is first rounded to a whole frame, then moved by n and clamped: 1.02 * 30 =
    // 30.6 becomes frame 31, and one step forward is 32. From 9.99, frame 300 + 5 lies past the
    // end and gives 10. A step of 0 still snaps, 1.5 to frame 2.
    for (const Case c : {Case{1.02, 1, 32 / 30.0}, Case{1.02, -1, 30 / 30.0}, Case{0.01, -3, 0}, Case{9.99, 5, 10},
                         Case{0.05, 0, 2 / 30.0}}) {
        m.pos = c.from;
        // Set before each case because step() has to stop the playback.
        m.playing = true;
        const int before = m.changes;
        m.step(c.n);
        EXPECT_DOUBLE_EQ(m.pos, c.to) << c.from << " " << c.n;
        EXPECT_FALSE(m.playing);
        EXPECT_EQ(m.changes, before + 1);
    }
}

TEST(TransportMenu, PlayFromTheEndStartsAtZeroAndLabelsFollow)
{
    TestMenu m;
    // Half a microsecond before the end already counts as the end, so playing starts again at 0.
    m.pos = 10 - 5e-7;
    m.togglePlay();
    EXPECT_TRUE(m.playing);
    EXPECT_EQ(m.pos, 0);
    // The button shows what a click will do, not the current state.
    EXPECT_EQ(m.playButton->icon, velk::Icon::Pause);
    EXPECT_EQ(m.playButton->toolTip(), velk::L("Pause (Space)"));
    m.togglePlay();
    EXPECT_FALSE(m.playing);
    EXPECT_EQ(m.playButton->icon, velk::Icon::Play);
    m.pos = 5;
    m.togglePlay();
    EXPECT_EQ(m.pos, 5); // not at the end: continues
    m.seek(3.5);
    EXPECT_TRUE(m.playing); // seek keeps the playback state
    EXPECT_EQ(m.timeLabel->text(), velk::fmtTime(3.5) + " / " + velk::fmtTime(10));
    EXPECT_EQ(m.timeline->pos, 3.5);
    EXPECT_EQ(m.timeline->duration, 10);
    // A position past the duration is clamped to 10.
    m.seek(99);
    EXPECT_EQ(m.pos, 10);
}

TEST(TransportMenu, TransportRowButtonsAndTimelineDriveThePosition)
{
    TestMenu m;
    auto buttons = iconButtons(&m);
    velk::IconButton* toStart = nullptr;
    velk::IconButton* forward = nullptr;
    // The menu is searched by icon for these two buttons, which are matched on what they show and
    // not on their order in the row.
    for (auto* b : buttons) {
        if (b->icon == velk::Icon::ToStart)
            toStart = b;
        if (b->icon == velk::Icon::FrameForward)
            forward = b;
    }
    ASSERT_TRUE(toStart && forward);
    m.pos = 4;
    m.playing = true;
    forward->click();
    // 4 seconds are frame 120 at 30 frames per second, so one step forward is frame 121.
    EXPECT_DOUBLE_EQ(m.pos, 121 / 30.0);
    m.playing = true;
    toStart->click();
    EXPECT_EQ(m.pos, 0);
    EXPECT_FALSE(m.playing);
    m.playing = true;
    // The callbacks are called directly, without mouse events. A seek from the timeline stops the
    // playback, whereas seek() on the menu keeps it running.
    m.timeline->onSeek(7.25);
    EXPECT_EQ(m.pos, 7.25);
    EXPECT_FALSE(m.playing);
    m.timeline->onStep(-1);
    // 7.25 * 30 = 217.5 rounds up to 218, so one step back lands on frame 217.
    EXPECT_DOUBLE_EQ(m.pos, (std::round(7.25 * 30) - 1) / 30);
}

TEST(TransportMenu, WithoutDurationNothingMovesButSpaceIsConsumed)
{
    TestMenu m;
    m.dur = 0;
    // Needed because build() decides by dur whether the row is enabled.
    m.rebuild();
    EXPECT_FALSE(m.playButton->isEnabled());
    EXPECT_FALSE(m.timeline->isEnabled());
    m.step(1);
    m.togglePlay();
    EXPECT_EQ(m.pos, 0);
    EXPECT_FALSE(m.playing);
    EXPECT_EQ(m.changes, 0);

    velk::TransportKeys keys;
    keys.menu = &m;
    QKeyEvent space = keyPress(Qt::Key_Space);
    // True means the key goes no further, even though there is nothing to play.
    EXPECT_TRUE(keys.eventFilter(&m, &space));
    EXPECT_FALSE(m.playing);
}

TEST(TransportKeys, StepAndPlayOnlyForTheViewAndMenu)
{
    TestMenu m;
    QWidget view;
    QWidget other;
    auto* childOfView = new QWidget(&view);
    velk::TransportKeys keys;
    keys.view = &view;
    keys.menu = &m;
    m.pos = 1;
    QKeyEvent right = keyPress(Qt::Key_Right), left = keyPress(Qt::Key_Left), space = keyPress(Qt::Key_Space),
              up = keyPress(Qt::Key_Up);
    // The filter is called directly, with the first argument in the role of the receiver. A child
    // of the view counts as the view, so the key works wherever the focus is inside it.
    EXPECT_TRUE(keys.eventFilter(childOfView, &right));
    EXPECT_DOUBLE_EQ(m.pos, 31 / 30.0);
    EXPECT_TRUE(keys.eventFilter(&m, &left));
    EXPECT_DOUBLE_EQ(m.pos, 1);
    EXPECT_TRUE(keys.eventFilter(&view, &space));
    EXPECT_TRUE(m.playing);
    // False lets the event go on to its receiver. That holds for other keys, for widgets outside
    // the view and the menu, and for key releases.
    EXPECT_FALSE(keys.eventFilter(&m, &up));
    EXPECT_FALSE(keys.eventFilter(&other, &right));
    QKeyEvent releaseRight(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
    EXPECT_FALSE(keys.eventFilter(&m, &releaseRight));
}

TEST(TransportKeys, FocusedSpinBoxKeepsItsArrowKeys)
{
    TestMenu m;
    auto* spin = new QSpinBox(&m);
    m.layout()->addWidget(spin);
    spin->setRange(0, 100);
    spin->setValue(50);
    m.show();
    // Without an active window there is no focus widget to send the keys to.
    QApplication::setActiveWindow(&m);
    spin->setFocus();
    settle();
    ASSERT_TRUE(QApplication::focusWidget() == spin || QApplication::focusWidget() == spin->focusProxy()
                || QApplication::focusWidget()->parentWidget() == spin);
    velk::TransportKeys keys;
    keys.menu = &m;
    // On the application the filter sees the events of every widget in this thread, the spin box
    // included, as it would in real use.
    qApp->installEventFilter(&keys);
    m.pos = 2;
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QKeyEvent right = keyPress(Qt::Key_Right);
    QApplication::sendEvent(QApplication::focusWidget(), &up);
    QApplication::sendEvent(QApplication::focusWidget(), &right);
    qApp->removeEventFilter(&keys);
    // Up has to reach the spin box, 50 to 51, and Right must not step the menu, so its position
    // stays at 2.
    EXPECT_EQ(spin->value(), 51);
    EXPECT_EQ(m.pos, 2);
    m.hide();
}

TEST(Anchor, NearestCornerOfTheScreen)
{
    const QRect main(0, 0, 1920, 1080), left(-1920, 0, 1920, 1080), uhd(1920, 0, 3840, 2160);
    struct Case {
        QRect window, screen;
        bool right, bottom;
        int x, y;
    };
    // An anchor holds the point of the corner itself. On the right that is x + width, 1500 + 300 =
    // 1800, which is one more than QRect::right(); at the bottom likewise 800 + 200 = 1000.
    // Without a screen the result is the bottom-right corner.
    const Case cases[] = {
        {QRect(100, 100, 300, 200), main, false, false, 100, 100},
        {QRect(1500, 50, 300, 200), main, true, false, 1800, 50},
        {QRect(100, 800, 300, 200), main, false, true, 100, 1000},
        {QRect(1500, 800, 300, 200), main, true, true, 1800, 1000},
        {QRect(-1800, 700, 300, 200), left, false, true, -1800, 900},
        {QRect(-500, 100, 300, 200), left, true, false, -200, 100},
        {QRect(5000, 1800, 400, 300), uhd, true, true, 5400, 2100},
        {QRect(10, 10, 20, 20), QRect(), true, true, 30, 30},
    };
    for (const Case& c : cases) {
        const Anchor a = velk::nearestCorner(c.window, c.screen);
        EXPECT_TRUE(a.anchored);
        EXPECT_EQ(a.right, c.right) << c.window.x();
        EXPECT_EQ(a.bottom, c.bottom) << c.window.x();
        EXPECT_EQ(QPoint(a.x, a.y), QPoint(c.x, c.y)) << c.window.x();
        // The same window size comes back to the same place.
        if (c.screen.contains(c.window)) {
            EXPECT_EQ(velk::anchoredPos(a, c.window.size(), c.screen), c.window.topLeft());
        }
    }
}

TEST(Anchor, TallerWindowGrowsAwayFromTheCornerAndStaysOnScreen)
{
    const QRect G(-1920, 0, 1920, 1080);
    // Anchored at its bottom, the window goes upwards from y = 1000: 1000 - 400 = 600, with x
    // unchanged. The top-right anchor below extends to the left instead, -20 - 300 = -320.
    Anchor bottomLeft{true, false, true, -1800, 1000};
    EXPECT_EQ(velk::anchoredPos(bottomLeft, QSize(300, 400), G), QPoint(-1800, 600));
    Anchor topRight{true, true, false, -20, 50};
    EXPECT_EQ(velk::anchoredPos(topRight, QSize(300, 400), G), QPoint(-320, 50));
    // Sticking out at the right or bottom: pushed back.
    Anchor outside{true, false, false, -100, 900};
    // The screen ends at x = 0 and y = 1080. The window would reach 200 and 1300, so it is moved
    // back by 200 and by 220.
    EXPECT_EQ(velk::anchoredPos(outside, QSize(300, 400), G), QPoint(-300, 680));
    // Larger than the screen: the left and top edges win.
    EXPECT_EQ(velk::anchoredPos(bottomLeft, QSize(2500, 1500), G), QPoint(-1920, 0));
    // No screen: no pushing.
    EXPECT_EQ(velk::anchoredPos(outside, QSize(300, 400), QRect()), QPoint(-100, 900));
}

TEST(MenuWindow, RebuildKeepsTheNearestCornerOnRealScreens)
{
    for (QScreen* sc : {screenMain(), screenLeft(), screenUhd()}) {
        const QRect G = sc->geometry();
        TestMenu m;
        m.setScreen(sc);
        m.move(G.topLeft());
        // Built again after the move to the screen, since the scale of the content comes from the
        // screen the menu is on.
        m.rebuild();
        m.show();
        // Lower left quarter: the bottom-left corner stays while the window grows.
        m.placeAt(QPoint(G.left() + 100, G.bottom() - 100 - m.height()));
        const QPoint bottomLeft = m.geometry().bottomLeft();
        const int before = m.height();
        m.rows = 4;
        m.rebuild();
        EXPECT_GT(m.height(), before);
        // Both sides come from QRect::bottomLeft(), whose bottom is the last row inside, so the
        // comparison is exact to the pixel.
        EXPECT_EQ(m.geometry().bottomLeft(), bottomLeft) << qPrintable(sc->name());
        EXPECT_TRUE(m.isVisible());

        // Moved so that it sticks out at the bottom, where no screen is: the rebuild pushes it back.
        m.move(G.left() + 50, G.bottom() - m.height() / 2);
        m.rebuild();
        EXPECT_EQ(m.geometry().bottom(), G.bottom()) << qPrintable(sc->name());
        EXPECT_EQ(m.x(), G.left() + 50);

        // Taller than the screen: its top edge stays on the screen's.
        m.rows = G.height() / int(40 * velk::U(sc)) + 2;
        // The division drops less than one row, so two more rows pass the height of the screen on
        // their own. At a scale of 1 that would be 1080 / 40 + 2 = 29 rows, 1160 pixels.
        m.rebuild();
        EXPECT_GT(m.height(), G.height());
        EXPECT_EQ(m.y(), G.top()) << qPrintable(sc->name());
        m.hide();
    }
}

TEST(MenuWindow, DraggedByTheGripOnly)
{
    TestMenu m;
    m.setScreen(screenMain());
    m.rebuild();
    m.show();
    // placeAt() sets an anchor, which a later press on the grip has to clear, as the user then
    // chooses the place.
    m.placeAt(QPoint(500, 300));
    ASSERT_TRUE(m.anchor.anchored);
    press(&m, QPointF(5, m.height() / 2)); // body: nothing
    EXPECT_FALSE(m.dragging);
    const QPointF grip = QRectF(m.gripRect()).center();
    // The grip lets the mouse through to the window, which shows the size-all cursor over it.
    hover(&m, grip);
    EXPECT_EQ(m.cursor().shape(), Qt::SizeAllCursor);
    hover(&m, QPointF(5, m.height() / 2));
    EXPECT_EQ(m.cursor().shape(), Qt::ArrowCursor);
    press(&m, grip);
    EXPECT_TRUE(m.dragging);
    EXPECT_FALSE(m.anchor.anchored);
    drag(&m, grip + QPointF(40, -30));
    // The transport menu has a playback position named pos that hides QWidget::pos(), hence the
    // qualified call. The window follows the mouse by (40, -30) from (500, 300).
    EXPECT_EQ(m.QWidget::pos(), QPoint(540, 270));
    release(&m, grip + QPointF(40, -30));
    EXPECT_FALSE(m.dragging);
    m.hide();
}

TEST(MenuWindow, ContentThatGrowsResizesTheFixedWindow)
{
    TestMenu m;
    const QSize before = m.size();
    m.growing->setText("a much longer text that needs a much wider window than before\nand two lines");
    // The new size hint reaches the window only through posted layout events, which have to run
    // first.
    settle();
    EXPECT_EQ(m.size(), m.sizeHint());
    EXPECT_GT(m.width(), before.width());
    // Equal limits mean that the window is still fixed after the resize.
    EXPECT_EQ(m.minimumSize(), m.maximumSize());
}

TEST(MenuWindow, CloseAsksFirst)
{
    TestMenu m;
    m.show();
    m.allowClose = false;
    EXPECT_FALSE(m.close());
    EXPECT_TRUE(m.isVisible());
    // The button takes the same way as close() and asks too, which makes the second of the two
    // counted questions.
    m.closeButton->click();
    EXPECT_EQ(m.closeAsks, 2);
    m.allowClose = true;
    EXPECT_TRUE(m.close());
    EXPECT_EQ(m.closeAsks, 3);
}

TEST(TransportMenu, PlayClockAdvancesAndStopsAtTheEnd)
{
    TestMenu m;
    // No rebuild is needed: the row was built as enabled with 10 seconds, and the clock reads
    // duration() anew.
    m.dur = 0.1;
    int ticks = 0;
    m.startPlayClock([&] { ++ticks; });
    m.togglePlay();
    ASSERT_TRUE(m.playing);
    QElapsedTimer t;
    t.start();
    // The time limit keeps a clock that never stops from hanging the test; the wait of at most 20
    // ms avoids a busy loop.
    while (m.playing && t.elapsed() < 3000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_FALSE(m.playing);
    // The last tick overshoots in general, so an exact 0.1 shows that the position is clamped to
    // the end.
    EXPECT_EQ(m.pos, 0.1);
    EXPECT_GT(ticks, 0);
}

TEST(MenuWindow, RebuildOfAShownWindowKeepsItShownWithItsNewContent)
{
    // Counts the show and hide events of the window itself, which would reveal a rebuild that
    // hides it for a moment.
    struct Watched : TestMenu {
        int shows = 0, hides = 0;
        bool hideDividers = false;
        // The first build runs inside the constructor of TestMenu, where this override is not yet
        // in effect, so the hiding takes part only from the next rebuild().
        void build() override
        {
            TestMenu::build();
            if (hideDividers)
                dividersButton->hide();
        }
        bool event(QEvent* e) override
        {
            shows += e->type() == QEvent::Show;
            hides += e->type() == QEvent::Hide;
            return TestMenu::event(e);
        }
    } m;
    m.setScreen(screenMain());
    m.show();
    // Clears the event of the show() above, so that only the rebuild is counted.
    m.shows = 0;
    m.hideDividers = true;
    m.rows = 3;
    m.rebuild();
    // Never hidden on the way (a window manager could lose it), and the new children show as with show().
    EXPECT_EQ(m.hides, 0);
    EXPECT_EQ(m.shows, 0);
    EXPECT_TRUE(m.isVisible());
    EXPECT_TRUE(m.updatesEnabled());
    EXPECT_TRUE(m.closeButton->isVisible());
    EXPECT_TRUE(m.growing->isVisible());
    EXPECT_TRUE(m.timeline->isVisible());
    EXPECT_FALSE(m.dividersButton->isVisible()); // hidden by the build, stays so
    // Labels of the earlier build that were still children of the window would be found as well,
    // so the exact count shows that they are gone.
    EXPECT_EQ(m.findChildren<QLabel*>().size(), 3 + 2); // rows, the growing label, the time label
    for (QLabel* l : m.findChildren<QLabel*>())
        EXPECT_TRUE(l->isVisible()) << qPrintable(l->text());
    m.hide();
    // A hidden window stays hidden.
    m.rebuild();
    EXPECT_FALSE(m.isVisible());
}
