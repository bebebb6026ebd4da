/*
 * Checks where the shell's windows land and how a settings change travels through them. The
 * placement tests call the pure geometry functions with plain rectangles, and the panel tests
 * drive the settings panel alone. The remaining tests use a fixture that wires a view, a menu and
 * a panel to one shell, acts on buttons, combos or the wheel, and then reads back geometry, the
 * global level and two counters fed by the shell's hooks. That level is shared by the whole
 * process, so the fixture saves and restores it. Deferred work needs settle() before its result
 * can be read.
 */
#include "FullView.h"
#include "IconButton.h"
#include "MenuWindow.h"
#include "SettingsPanel.h"
#include "ShellTestUtil.h"
#include "Style.h"
#include "ToolShell.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// The smallest menu that can be rebuilt: one label whose fixed size follows the scale, so a level
// change shows up in the window's width, and a counter that tells how often the content was built.
struct PlainMenu : velk::MenuWindow {
    int builds = 0;
    // The first build has to start here and not in the base constructor, where the virtual call
    // would not reach this class's build(). The counter is already initialised, so it counts this
    // build too.
    PlainMenu() { rebuild(); }
    void build() override
    {
        ++builds;
        const double s = scaleNow();
        QVBoxLayout* content = buildChrome(s);
        auto* body = new QLabel("Rows", this);
        body->setFixedSize(int(400 * s), int(200 * s));
        content->addWidget(body);
        finishBuild();
    }
    QString title() const override { return "Sync"; }
};

// The fill matters because a QImage made from a size and a format starts with uninitialised
// pixels.
QImage picture(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::darkGray);
    return img;
}

// GoogleTest makes a new fixture for each test, so both counters start at 0. The member order
// matters: the shell is given pointers to the three windows, so it is declared after them and
// destroyed before them.
struct ShellFixture : ::testing::Test {
    // Read while the fixture is constructed, before SetUp() overwrites the global.
    int savedLevel = velk::g_level;
    velk::FullView view;
    PlainMenu menu;
    velk::SettingsPanel panel;
    velk::ToolShell shell{&view, &menu, &panel};
    int relayouts = 0;
    int saves = 0;

    // Level 1 is the middle of 0 to 2, which leaves room for a step either way. Both hooks are in
    // place before wire() runs.
    void SetUp() override
    {
        velk::g_level = 1;
        shell.onRelayout = [this] { ++relayouts; };
        shell.onSettingsChanged = [this] { ++saves; };
        shell.wire();
    }
    // Runs even after a failed assertion, so a level changed by one test does not leak into the
    // next.
    void TearDown() override
    {
        velk::g_level = savedLevel;
        view.hide();
        menu.hide();
        panel.hide();
    }
};

} // namespace

TEST(Placement, SettingsPanelBesideTheMenu)
{
    // QRect::right() and bottom() name the last pixel inside, one less than left plus width or top
    // plus height: 1919 and 1079 for the main rectangle. The expected values below build on that.
    const QRect main(0, 0, 1920, 1080), left(-1920, 0, 1920, 1080);
    const QSize panel(300, 200);
    struct Case {
        const char* name;
        QRect view, menu;
        QPoint expect;
    };
    // With a gap of 7 the panel goes left of the menu: 1500 - 300 - 7 = 1193, and 339 (the menu's
    // last row) - 200 = 139. For a menu at x = 10 that would give -297, outside the view, so it
    // goes right: 389 + 7 = 396. In a view 650 wide, 396 is pulled back to 649 - 300 = 349. A menu
    // ending at row 109 would give -91, which is raised to 0.
    const Case cases[] = {
        {"left of the menu", main, QRect(1500, 40, 380, 300), QPoint(1500 - 300 - 7, 339 - 200)},
        {"right of a menu at the left edge", main, QRect(10, 40, 380, 300), QPoint(389 + 7, 139)},
        {"pushed in at the right", QRect(0, 0, 650, 1080), QRect(10, 40, 380, 300), QPoint(649 - 300, 139)},
        {"never above the top", main, QRect(1500, 10, 380, 100), QPoint(1193, 0)},
        {"bottom of the view when the menu reaches past it", main, QRect(1500, 900, 380, 400),
         QPoint(1193, 1079 - 200)},
        {"negative screen", left, QRect(-420, 40, 380, 300), QPoint(-420 - 307, 139)},
        {"negative screen, menu at its left edge", left, QRect(-1910, 40, 380, 300), QPoint(-1910 + 379 + 7, 139)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(velk::settingsSpot(c.view, c.menu, panel, 7), c.expect) << c.name;
    // Wider than the view: its left edge stays on the view's.
    EXPECT_EQ(velk::settingsSpot(QRect(0, 0, 200, 1080), QRect(10, 40, 100, 300), panel, 7), QPoint(0, 139));
}

TEST(Placement, MenuSpotIsFortyUnitsInFromTheTopRight)
{
    // The 40 units are scaled: 40 * 0.75 = 30 pixels, and 60 at scale 1.5. The x is counted back
    // from the last pixel inside: 1919 - 400 - 30 = 1489.
    EXPECT_EQ(velk::menuSpot(QRect(0, 0, 1920, 1080), 400, 0.75), QPoint(1919 - 400 - 30, 30));
    EXPECT_EQ(velk::menuSpot(QRect(1920, 0, 3840, 2160), 800, 1.5), QPoint(5759 - 800 - 60, 60));
    EXPECT_EQ(velk::menuSpot(QRect(-1920, 0, 1920, 1080), 400, 0.75), QPoint(-1 - 400 - 30, 30));
}

TEST(Placement, DodgeFindsTheNearestFreePlace)
{
    const QRect view(0, 0, 1920, 1080);
    // A marker value: when dodgeSpot() returns false it must leave the output untouched, and an
    // unlikely position makes a stray write visible.
    QPoint spot(-7, -7);
    // Covers no picture: stays.
    EXPECT_FALSE(velk::dodgeSpot({QRect(0, 0, 960, 540)}, QRect(1200, 600, 300, 200), view, 15, &spot));
    EXPECT_EQ(spot, QPoint(-7, -7));
    // Two 4:3 pictures side by side leave bands above and below; the menu at the top right goes up.
    const QList<QRect> two = {QRect(0, 180, 960, 720), QRect(960, 180, 960, 720)};
    ASSERT_TRUE(velk::dodgeSpot(two, QRect(1500, 100, 300, 150), view, 15, &spot));
    EXPECT_EQ(spot, QPoint(1500, 30)); // rows 0, 15 and 30 end above 180; 30 is nearest
    // Full picture everywhere: no place, stays.
    EXPECT_FALSE(velk::dodgeSpot({view}, QRect(1500, 100, 300, 150), view, 15, &spot));
    // Tie: two free places at the same distance; the first in scan order (the upper one) wins.
    const QList<QRect> middle = {QRect(0, 100, 1920, 880)};
    ASSERT_TRUE(velk::dodgeSpot(middle, QRect(0, 465, 100, 100), QRect(0, 0, 1920, 1080), 20, &spot));
    EXPECT_EQ(spot, QPoint(0, 0));
    // A screen at negative coordinates.
    const QRect left(-1920, 0, 1920, 1080);
    // Candidate places step by 20 from the view's own corner, not from 0: 71 steps from -1920 give
    // -500, the menu's present x. Row 20 ends at 169, above the picture's top at 180, while row 40
    // would end at 189 and overlap it.
    ASSERT_TRUE(velk::dodgeSpot({QRect(-1920, 180, 1920, 720)}, QRect(-500, 200, 300, 150), left, 20, &spot));
    EXPECT_EQ(spot, QPoint(-1920 + 71 * 20, 20));
}

TEST(SettingsPanel, SettersNeverReachTheHooks)
{
    velk::SettingsPanel panel;
    int hooks = 0;
    panel.onMonitor = [&](int) { ++hooks; };
    panel.onLevel = [&](int) { ++hooks; };
    panel.onLanguage = [&](int) { ++hooks; };
    panel.onMoveOption = [&](bool) { ++hooks; };
    panel.setMonitor(2);
    panel.setLevel(0);
    panel.setLanguage(9);
    panel.setMoveOption(true, true);
    EXPECT_EQ(hooks, 0);
    EXPECT_EQ(panel.monitorCombo->currentIndex(), 2);
    EXPECT_EQ(panel.levelCombo->currentIndex(), 0);
    EXPECT_EQ(panel.languageCombo->currentIndex(), 2); // clamped
    EXPECT_TRUE(panel.moveCheck->isChecked());

    // From here the controls are changed as a user would change them, and now the hooks must hear
    // of it. The combo stands at 2 and the box is checked, so both changes are real ones; Qt
    // signals nothing when the value stays the same.
    QList<int> languages;
    panel.onLanguage = [&](int l) { languages.append(l); };
    panel.languageCombo->setCurrentIndex(0);
    // Starts as true so that the false expected below can only come from the hook.
    bool moveTold = true;
    panel.onMoveOption = [&](bool c) { moveTold = c; };
    panel.moveCheck->setChecked(false);
    EXPECT_EQ(languages, QList<int>({0}));
    EXPECT_FALSE(moveTold);
}

TEST(SettingsPanel, ListsScreensAndTakesItsSizeFromRestyle)
{
    velk::SettingsPanel panel;
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(panel.monitorCombo->count(), screens.size());
    // The headless screens carry no maker or model: listed by their system name.
    for (int i = 0; i < screens.size(); ++i) {
        const QRect g = screens[i]->geometry();
        EXPECT_EQ(panel.monitorCombo->itemText(i),
                  QStringLiteral("%1: %2, %3x%4").arg(i + 1).arg(screens[i]->name()).arg(g.width()).arg(g.height()));
    }
    EXPECT_EQ(panel.languageCombo->itemText(2), QString::fromUtf8("Français"));
    EXPECT_EQ(panel.levelCombo->currentIndex(), velk::g_level);

    // Scale 2 makes the units easy to read back: the button's 52 pixels are 26 units.
    panel.restyle(2.0);
    EXPECT_EQ(panel.scale, 2.0);
    EXPECT_EQ(panel.closeButton->size(), QSize(52, 52));
    EXPECT_EQ(panel.mainLayout->contentsMargins(), QMargins(40, 58, 40, 36));
    EXPECT_EQ(panel.mainLayout->spacing(), 24);
    EXPECT_EQ(panel.form->horizontalSpacing(), 20);
    EXPECT_EQ(panel.size(), panel.sizeHint());
    EXPECT_EQ(panel.closeButton->pos(), QPoint(int(panel.width() - 42 - 52), 26 + 1 - 26));
    EXPECT_TRUE(panel.styleSheet().contains("min-width:300px"));
    // The reference size is taken with the move option hidden, so showing it must exceed this
    // height and hiding it again must return to exactly this size.
    const QSize withoutMove = panel.size();
    panel.setMoveOption(true, false); // shown: the panel grows
    EXPECT_GT(panel.height(), withoutMove.height());
    panel.setMoveOption(false, false); // hidden panel: takes its size at the next restyle
    panel.restyle(2.0);
    EXPECT_EQ(panel.size(), withoutMove);
    panel.restyle(0.6);
    EXPECT_LT(panel.width(), withoutMove.width());
    EXPECT_TRUE(panel.styleSheet().contains("border-left:3px solid #fff")); // max(int(5 s), 3)
}

TEST_F(ShellFixture, PlaceOnScreenFillsTheScreenAndPutsTheMenuTopRight)
{
    for (QScreen* sc : {screenUhd(), screenLeft(), screenMain()}) {
        shell.placeOnScreen(screenIndex(sc));
        const QRect G = sc->geometry();
        const double s = velk::U(sc);
        EXPECT_EQ(shell.monitor, screenIndex(sc));
        EXPECT_EQ(view.geometry(), G) << qPrintable(sc->name());
        EXPECT_TRUE(view.isVisible());
        EXPECT_EQ(menu.screen(), sc);
        EXPECT_EQ(menu.closeButton->width(), int(26 * s)); // rebuilt at the screen's scale
        // The spot is the last column minus the margin and the menu's width, and the menu's own
        // last pixel is one less than left plus width, hence the extra 1. At scale 0.75 on a
        // screen ending at 1919 the right edge is 1919 - 30 - 1 = 1888.
        EXPECT_EQ(menu.geometry().topRight(), QPoint(G.right() - int(40 * s) - 1, G.top() + int(40 * s)));
        EXPECT_TRUE(menu.anchor.right);
        EXPECT_FALSE(menu.anchor.bottom);
        EXPECT_EQ(panel.scale, s);
    }
    // An unplugged monitor: everything on the first screen.
    shell.placeOnScreen(7);
    EXPECT_EQ(shell.monitor, 0);
    EXPECT_EQ(view.geometry(), QGuiApplication::screens().first()->geometry());
    EXPECT_EQ(relayouts, 0); // placing alone tells nobody
}

TEST_F(ShellFixture, LevelChangesRebuildAndTellTheOwner)
{
    shell.placeOnScreen(screenIndex(screenMain()));
    const QSize medium = menu.size();
    // Taken after placing, which rebuilds the menu as well, so that only the rebuild caused by the
    // level is counted.
    const int builds = menu.builds;
    shell.setLevel(2);
    EXPECT_EQ(velk::g_level, 2);
    EXPECT_EQ(menu.builds, builds + 1);
    EXPECT_GT(menu.width(), medium.width());
    EXPECT_EQ(panel.levelCombo->currentIndex(), 2);
    EXPECT_EQ(panel.scale, velk::U(menu.screen()));
    EXPECT_EQ(relayouts, 1);
    EXPECT_EQ(saves, 1);
    shell.setLevel(7); // clamped to 2: unchanged
    EXPECT_EQ(relayouts, 1);
    EXPECT_EQ(saves, 1);
    // The menu keeps its top-right corner while it grows and shrinks.
    const QPoint topRight = menu.geometry().topRight();
    shell.setLevel(0);
    EXPECT_EQ(menu.geometry().topRight(), topRight);
}

TEST_F(ShellFixture, WheelStepIsDeferredAndStopsAtTheEnds)
{
    shell.placeOnScreen(screenIndex(screenMain()));
    // Written directly and not through setLevel(), so neither counter moves before the wheel is
    // turned.
    velk::g_level = 2;
    wheel(&menu, QPointF(20, 20), 120);
    settle();
    EXPECT_EQ(velk::g_level, 2);
    EXPECT_EQ(relayouts + saves, 0);
    wheel(&menu, QPointF(20, 20), -120);
    EXPECT_EQ(velk::g_level, 2); // not inside the wheel event
    settle();
    EXPECT_EQ(velk::g_level, 1);
    EXPECT_EQ(relayouts, 1);
    // Three downward turns are made from level 2, but the last one finds level 0 already reached,
    // so each hook is told twice.
    wheel(&menu, QPointF(20, 20), -120);
    settle();
    wheel(&menu, QPointF(20, 20), -120);
    settle();
    EXPECT_EQ(velk::g_level, 0);
    EXPECT_EQ(relayouts, 2);
    EXPECT_EQ(saves, 2);
}

TEST_F(ShellFixture, SettingsButtonTogglesThePanelBesideTheMenu)
{
    shell.placeOnScreen(screenIndex(screenMain()));
    shell.monitor = screenIndex(screenMain());
    // Puts the combo on the first entry without telling the shell, since setters do not reach the
    // hooks. Opening the panel must then show the shell's monitor again.
    panel.setMonitor(0);
    menu.settingsButton->click();
    ASSERT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.monitorCombo->currentIndex(), screenIndex(screenMain()));
    const double s = velk::U(menu.screen());
    // The same arithmetic as in the placement cases, with a gap of 10 units: a panel put at left -
    // width - gap has its last column at left - gap - 1. The bottom edge ends one row above the
    // menu's for the same reason.
    EXPECT_EQ(panel.geometry().right(), menu.frameGeometry().left() - int(10 * s) - 1);
    EXPECT_EQ(panel.geometry().bottom(), menu.frameGeometry().bottom() - 1);
    menu.settingsButton->click();
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(ShellFixture, MonitorChoiceMovesEverythingAndSaves)
{
    shell.placeOnScreen(screenIndex(screenMain()));
    menu.settingsButton->click();
    // Changing the combo itself, unlike setMonitor(), fires the hook, so this follows the path of
    // a user's choice from the panel through the shell to the owner.
    panel.monitorCombo->setCurrentIndex(screenIndex(screenUhd()));
    EXPECT_EQ(shell.monitor, screenIndex(screenUhd()));
    EXPECT_EQ(view.geometry(), screenUhd()->geometry());
    EXPECT_TRUE(screenUhd()->geometry().contains(panel.geometry()));
    EXPECT_EQ(panel.scale, velk::U(screenUhd()));
    EXPECT_EQ(relayouts, 1);
    EXPECT_EQ(saves, 1);
    panel.levelCombo->setCurrentIndex(0);
    EXPECT_EQ(velk::g_level, 0);
    EXPECT_EQ(saves, 2);
}

TEST_F(ShellFixture, DividersAndMinimizeReachTheView)
{
    shell.placeOnScreen(screenIndex(screenMain()));
    menu.dividersButton->click();
    EXPECT_TRUE(view.dividers);
    menu.dividersButton->click();
    EXPECT_FALSE(view.dividers);
    panel.show();
    menu.minimizeButton->click();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(view.windowState() & Qt::WindowMinimized);
}

TEST_F(ShellFixture, MenuAndPanelAreTransientsOfTheViewAndComeBackUnminimized)
{
    // Window managers keep only a full-screen window's transients above it.
    EXPECT_EQ(menu.windowHandle()->transientParent(), view.windowHandle());
    // Read before anything is placed or shown. QWidget::windowHandle() is null until a native
    // window exists, so the windows must have theirs by the end of SetUp().
    EXPECT_EQ(panel.windowHandle()->transientParent(), view.windowHandle());
    // Left minimized by a manager that iconified it with the view, the menu shows unminimized.
    shell.placeOnScreen(screenIndex(screenMain()));
    menu.setWindowState(Qt::WindowMinimized);
    menu.hide();
    menu.show();
    EXPECT_FALSE(menu.windowState() & Qt::WindowMinimized);
    // The widget and its QWindow each report a window state, so both are checked.
    EXPECT_FALSE(menu.windowHandle()->windowStates() & Qt::WindowMinimized);
}

TEST_F(ShellFixture, DodgeMovesTheMenuOffThePictures)
{
    shell.placeOnScreen(screenIndex(screenMain()));
    menu.placeAt(QPoint(1400, 400));
    const QPoint before = menu.QWidget::pos();
    view.setTiles({velk::Tile{picture(1920, 1080), 1}});
    shell.dodge(); // the picture fills the screen: nowhere to go
    EXPECT_EQ(menu.QWidget::pos(), before);
    view.setTiles({velk::Tile{picture(640, 360), 1}, velk::Tile{picture(640, 360), 2}});
    shell.dodge(); // two 16:9 pictures side by side leave bands of 270 px above and below
    // Read again after the move, because the rectangle must be the menu's new place and not the
    // one it left.
    const QRect m = menu.frameGeometry();
    for (const QRect& r : view.imageRects())
        EXPECT_FALSE(r.intersects(m));
    EXPECT_NE(menu.QWidget::pos(), before);
    const QPoint moved = menu.QWidget::pos();
    shell.dodge(); // covers nothing now: stays
    EXPECT_EQ(menu.QWidget::pos(), moved);
}
