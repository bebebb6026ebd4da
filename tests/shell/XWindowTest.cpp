/*
 * Drives the menu, the full view and the corner editor as windows on an X server. Showing, moving
 * and activating a window is complete there only when the server has answered, so each test first
 * waits for exposure and later states are polled with a timeout. Mouse and key events go to the
 * QWindow, which leaves it to Qt to find the widget they belong to. XMenu is a concrete menu with
 * a known step rate.
 */
#include "FullView.h"
#include "IconButton.h"
#include "MenuWindow.h"
#include "SettingsPanel.h"
#include "Style.h"
#include "ToolShell.h"
#include "XTestEnv.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

namespace {

struct XMenu : velk::TransportMenu {
    QSpinBox* spin = nullptr;
    // Called from this class's own constructor because a virtual call during the base constructor
    // would not reach build() below.
    XMenu() { rebuild(); }
    void build() override
    {
        const double s = scaleNow();
        QVBoxLayout* content = buildChrome(s);
        spin = new QSpinBox(this);
        spin->setRange(0, 100);
        spin->setValue(50);
        content->addWidget(spin);
        auto* body = new QLabel("Rows", this);
        body->setFixedSize(int(400 * s), int(150 * s));
        content->addWidget(body);
        content->addLayout(buildTransportRow(s, 180, true));
        finishBuild();
        updateTransport();
    }
    QString title() const override { return "Sync"; }
    double duration() const override { return 10; }
    double stepFps() const override { return 30; }
};

QImage picture(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(30, 60, 90));
    return img;
}

bool exposed(QWidget* w)
{
    return QTest::qWaitForWindowExposed(w, 5000);
}

// Waits until the X server reports the window where Qt thinks it is.
bool settledAt(QWidget* w, QPoint at)
{
    return QTest::qWaitFor([&] { return w->windowHandle() && w->windowHandle()->position() == at; }, 3000);
}

} // namespace

// googletest makes a new fixture for each test and runs TearDown() after a failed ASSERT too, so a
// changed g_level does not reach the next test. Windows are made in the test bodies and not as
// members here: without an X server there is no QApplication, and constructing a QWidget would
// abort before SetUp() could skip.
struct XShell : OnX {
    int savedLevel = velk::g_level;
    void TearDown() override { velk::g_level = savedLevel; }
};

TEST_F(XShell, PlacesViewAndMenuOnTheRealScreen)
{
    velk::g_level = 1;
    velk::FullView view;
    XMenu menu;
    velk::SettingsPanel panel;
    velk::ToolShell shell(&view, &menu, &panel);
    shell.wire();
    // 16:9 like the 1920 by 1080 screen, so the picture covers it completely, which the dodge
    // check at the end relies on.
    view.setTiles({velk::Tile{picture(1280, 720), 1}});
    shell.placeOnScreen(3); // one screen only: falls back to the first
    ASSERT_TRUE(exposed(&view));
    ASSERT_TRUE(exposed(&menu));
    QScreen* sc = QGuiApplication::screens().first();
    const QRect G = sc->geometry();
    EXPECT_EQ(shell.monitor, 0);
    EXPECT_EQ(G, QRect(0, 0, 1920, 1080));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.geometry() == G; }, 3000));
    const double s = velk::U(sc);
    // QRect::right() is the last column, 1919 here and not 1920, so the menu's margin is counted
    // from there.
    const QPoint menuAt(G.right() - menu.width() - int(40 * s), G.top() + int(40 * s));
    EXPECT_TRUE(settledAt(&menu, menuAt)) << menu.windowHandle()->position().x();

    // The settings button opens the panel left of the menu, inside the view.
    menu.settingsButton->click();
    ASSERT_TRUE(exposed(&panel));
    EXPECT_LT(panel.geometry().right(), menu.geometry().left());
    EXPECT_TRUE(G.contains(panel.geometry()));

    // Dodge: with the picture filling the screen the menu has nowhere to go and stays.
    shell.dodge();
    // Qualified because the menu has its own pos, the transport position, which hides
    // QWidget::pos().
    EXPECT_EQ(menu.QWidget::pos(), menuAt);
}

TEST_F(XShell, MenuFollowsARealGripDrag)
{
    XMenu menu;
    menu.show();
    ASSERT_TRUE(exposed(&menu));
    menu.placeAt(QPoint(300, 200));
    // The drag is measured against this start: (300, 200) plus (120, 40) gives (420, 240).
    ASSERT_TRUE(settledAt(&menu, QPoint(300, 200)));
    QWindow* win = menu.windowHandle();
    const QPoint grip = menu.gripRect().center();
    QTest::mousePress(win, Qt::LeftButton, {}, grip);
    ASSERT_TRUE(menu.dragging);
    QTest::mouseMove(win, grip + QPoint(120, 40));
    // The window has moved with the pointer, which is on the grip again in window coordinates.
    QTest::mouseRelease(win, Qt::LeftButton, {}, grip);
    EXPECT_FALSE(menu.dragging);
    EXPECT_FALSE(menu.anchor.anchored);
    EXPECT_TRUE(settledAt(&menu, QPoint(420, 240))) << win->position().x() << "," << win->position().y();

    // A press on the body does not drag.
    QTest::mousePress(win, Qt::LeftButton, {}, QPoint(8, menu.height() / 2));
    EXPECT_FALSE(menu.dragging);
    QTest::mouseRelease(win, Qt::LeftButton, {}, QPoint(8, menu.height() / 2));
}

TEST_F(XShell, ButtonLookFollowsTheMouse)
{
    XMenu menu;
    menu.show();
    ASSERT_TRUE(exposed(&menu));
    velk::IconButton* button = menu.minimizeButton;
    // Relative to the button's parent, so it is a window position only as long as the button is a
    // direct child of the menu.
    const QPoint inside = button->geometry().center();
    const QPoint offTheIcon(button->width() / 2, 4);
    auto look = [&] {
        QImage img(button->size(), QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        // DrawChildren alone leaves out the window background, so the sampled pixel is what the
        // button itself paints.
        button->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        return img.pixel(offTheIcon);
    };
    QTest::mouseMove(menu.windowHandle(), QPoint(menu.width() / 2, menu.height() / 2));
    QTest::qWait(20);
    EXPECT_FALSE(button->underMouse());
    EXPECT_EQ(look(), 0xFFFFFFFFu);
    QTest::mouseMove(menu.windowHandle(), inside);
    EXPECT_TRUE(QTest::qWaitFor([&] { return button->underMouse(); }, 2000));
    EXPECT_EQ(look(), 0xFFE1E1E1u);
    QTest::mouseMove(menu.windowHandle(), QPoint(menu.width() / 2, menu.height() / 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !button->underMouse(); }, 2000));
    EXPECT_EQ(look(), 0xFFFFFFFFu);
}

TEST_F(XShell, CornerDraggedWithRealInputBindsToAPixelCentre)
{
    velk::QuadView view(4, false, true);
    view.setGeometry(QGuiApplication::screens().first()->geometry());
    view.setTiles({velk::Tile{picture(960, 540), 1}});
    view.editable = true;
    view.active = 0;
    QList<int> told;
    view.onQuadChanged = [&](int, int n) { told.append(n); };
    view.show();
    ASSERT_TRUE(exposed(&view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.size() == QSize(1920, 1080); }, 3000));
    // The fit depends on the view's size, so the corners are set up only after the view has
    // reached the full screen size.
    view.ensureFit();
    view.initQuad(view.quads[0]);
    QWindow* win = view.windowHandle();
    const QPoint corner = view.cornerPos(view.quads[0], 1).toPoint();
    QTest::mousePress(win, Qt::LeftButton, {}, corner);
    QTest::mouseMove(win, corner + QPoint(-20, -20));
    EXPECT_TRUE(view.lensShown);
    // The 960 by 540 picture is shown at factor 2, so (1201, 301) is (600.5, 150.5) in the image,
    // the centre of pixel (600, 150).
    QTest::mouseMove(win, QPoint(1201, 301));
    QTest::mouseRelease(win, Qt::LeftButton, {}, QPoint(1201, 301));
    EXPECT_TRUE(view.quads[0].bound[1]);
    EXPECT_EQ(view.quads[0].imagePts[1], QPointF(600.5, 150.5));
    // One call for the whole drag, although the pointer moved twice.
    EXPECT_EQ(told, QList<int>({1}));
    EXPECT_FALSE(view.lensShown);
}

TEST_F(XShell, TransportKeysStepButLeaveTheSpinBoxItsArrows)
{
    XMenu menu;
    QWidget otherWindow;
    velk::TransportKeys keys;
    keys.menu = &menu;
    // The filter sees the events of the whole application. keys is declared after menu and so
    // destroyed before it, which keeps its menu pointer valid.
    qApp->installEventFilter(&keys);
    menu.show();
    ASSERT_TRUE(exposed(&menu));
    menu.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&menu, 5000));
    menu.setFocus();
    menu.pos = 1;
    QTest::keyClick(menu.windowHandle(), Qt::Key_Right);
    // One step at 30 fps: 1 + 1/30 = 31/30.
    EXPECT_DOUBLE_EQ(menu.pos, 31 / 30.0);
    QTest::keyClick(menu.windowHandle(), Qt::Key_Space);
    EXPECT_TRUE(menu.playing);
    QTest::keyClick(menu.windowHandle(), Qt::Key_Space);
    EXPECT_FALSE(menu.playing);

    menu.spin->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.spin->hasFocus(); }, 2000));
    QTest::keyClick(menu.windowHandle(), Qt::Key_Up);
    // With the focus in the spin box, Up goes from 50 to 51 and Right is left to the text cursor,
    // so the position must not step.
    QTest::keyClick(menu.windowHandle(), Qt::Key_Right);
    EXPECT_EQ(menu.spin->value(), 51);
    EXPECT_DOUBLE_EQ(menu.pos, 31 / 30.0);
    qApp->removeEventFilter(&keys);
}
