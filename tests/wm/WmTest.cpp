// The windows under openbox: the menu, the settings panel, a light window and a message box come up mapped
// and stacked over the full-screen view, the box takes the keyboard; the real program shows its menu over the
// view, hides it when the view is iconified and brings it back with the view; the hosted pan window shows.
#include "FullView.h"
#include "IconButton.h"
#include "MenuWindow.h"
#include "SettingsPanel.h"
#include "Shots.h"
#include "Style.h"
#include "ToolShell.h"
#include "Widgets.h"
#include "WmDisplay.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using wmtest::g_wm;

namespace {

struct OnWm : ::testing::Test {
    int savedLevel = velk::g_level;
    void SetUp() override
    {
        if (!g_wm)
            GTEST_SKIP() << "no virtual X server with openbox";
    }
    void TearDown() override { velk::g_level = savedLevel; }
};

struct Menu : velk::TransportMenu {
    Menu() { rebuild(); }
    void build() override
    {
        const double s = scaleNow();
        QVBoxLayout* content = buildChrome(s);
        auto* body = new QLabel(QStringLiteral("Rows"), this);
        body->setFixedSize(int(400 * s), int(150 * s));
        content->addWidget(body);
        content->addLayout(buildTransportRow(s, 180, true));
        finishBuild();
        updateTransport();
    }
    QString title() const override { return QStringLiteral("Sync"); }
    double duration() const override { return 10; }
    double stepFps() const override { return 30; }
};

xcb_window_t xid(QWidget* w)
{
    return xcb_window_t(w->winId());
}

// Mapped, managed and above the view.
bool floatsOver(QWidget* w, QWidget* view)
{
    return QTest::qWaitFor([&] { return g_wm->viewable(xid(w)) && g_wm->above(xid(w), xid(view)); }, 5000);
}

// Bright pixels on the screen inside the rect: the white frame and title of a window over the black view.
int brightPixels(const QRect& r)
{
    const QImage img = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += qGray(img.pixel(x, y)) > 180;
    return n;
}

// The window's pixels have reached the screen.
bool painted(const QRect& r)
{
    return QTest::qWaitFor([&] { return brightPixels(r) > 500; }, 5000);
}

// The same for a window of this process, looked for where the X server has it at each look. Not where Qt has
// it: while the manager takes the window, Qt can read its place or frame margins off the manager's new frame
// (still at 0,0 and 1x1) and keep them until the window next moves.
bool painted(QWidget* w)
{
    return QTest::qWaitFor([&] {
        const QRect r = g_wm->rootGeometry(xid(w));
        return r.isValid() && brightPixels(r) > 500;
    }, 5000);
}

void shoot(const QString& name)
{
    shots::save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), QStringLiteral(ONDRIX_SHOTS), name);
}

} // namespace

TEST_F(OnWm, MenuPanelLightWindowAndBoxFloatOverTheFullScreenView)
{
    velk::g_level = 1;
    velk::FullView view;
    Menu menu;
    velk::SettingsPanel panel;
    velk::ToolShell shell(&view, &menu, &panel);
    shell.wire();
    shell.placeOnScreen(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return g_wm->viewable(xid(&view)); }, 5000));
    ASSERT_TRUE(floatsOver(&menu, &view));
    EXPECT_TRUE(QTest::qWaitFor([&] { return g_wm->rootGeometry(xid(&view)) == QRect(0, 0, 1920, 1080); }, 3000));
    EXPECT_TRUE(painted(&menu));

    // Rebuilds, also right after showing, while the manager is still taking the window: it stays mapped.
    for (int round = 0; round < 3; ++round) {
        menu.hide();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !g_wm->viewable(xid(&menu)); }, 3000));
        menu.show();
        menu.rebuild();
        QTest::qWait(20);
        menu.rebuild();
        ASSERT_TRUE(floatsOver(&menu, &view)) << "round " << round;
    }
    shell.setLevel(2); // the size change rebuilds the shown menu
    QTest::qWait(300);
    ASSERT_TRUE(floatsOver(&menu, &view));
    EXPECT_TRUE(menu.closeButton->isVisible());
    EXPECT_TRUE(painted(&menu));

    menu.settingsButton->click();
    EXPECT_TRUE(floatsOver(&panel, &view));

    velk::LightWindow light;
    velk::stackOver(&light, &view);
    light.scale = 1;
    auto* body = light.frameLayout(QStringLiteral("Result"));
    body->addWidget(new QLabel(QStringLiteral("Render delay 45 ms"), &light));
    light.finish();
    light.move(800, 500);
    light.show();
    light.raise();
    EXPECT_TRUE(floatsOver(&light, &view));
    shoot(QStringLiteral("wm-shell-1080"));

    // A box over the menu comes up on top, gets the keyboard from the manager and answers Return.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Record"), QStringLiteral("The sync recording failed."),
                    QMessageBox::Ok, &menu, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setStyleSheet(velk::messageBoxSheet());
    int answered = -1;
    QObject::connect(&box, &QDialog::finished, [&](int r) { answered = r; });
    box.open();
    ASSERT_TRUE(floatsOver(&box, &view));
    EXPECT_TRUE(g_wm->above(xid(&box), xid(&menu)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return g_wm->focus() == xid(&box); }, 3000));
    ASSERT_TRUE(g_wm->key(xid(&box), 0xff0d)); // Return
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered == QMessageBox::Ok; }, 3000)) << answered;

    menu.hide();
    panel.hide();
    light.hide();
    view.hide();
}

namespace {

// The program in a folder of its own (settings and single-instance lock go there), on the manager's display.
struct Program {
    QTemporaryDir dir;
    QProcess proc;

    bool start(const QStringList& args)
    {
        const QString exe = dir.filePath(QStringLiteral("Ondrix"));
        if (!QFile::copy(QStringLiteral(ONDRIX_PROGRAM), exe))
            return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), g_wm->name);
        proc.setProcessEnvironment(env);
        proc.setStandardOutputFile(QProcess::nullDevice());
        proc.setStandardErrorFile(QProcess::nullDevice());
        proc.start(exe, args);
        return proc.waitForStarted(10000);
    }
    ~Program()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    // Its managed windows that are mapped now, bottom to top.
    QList<uint32_t> shown()
    {
        QList<uint32_t> out;
        for (uint32_t w : g_wm->stacking())
            if (g_wm->pid(w) == uint32_t(proc.processId()) && g_wm->viewable(w))
                out.append(w);
        return out;
    }
    // Each of its managed windows: where, mapped or not, and its state as the manager keeps it (for failures).
    std::string describe()
    {
        std::string out;
        const xcb_atom_t wmState = g_wm->atom(QByteArrayLiteral("WM_STATE"));
        for (uint32_t w : g_wm->stacking()) {
            if (g_wm->pid(w) != uint32_t(proc.processId()))
                continue;
            const QRect r = g_wm->rootGeometry(w);
            const QList<uint32_t> st = g_wm->cardinals(QByteArrayLiteral("WM_STATE"), w, wmState);
            out += QStringLiteral("[%1,%2 %3x%4 viewable=%5 WM_STATE=%6] ")
                       .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                       .arg(g_wm->viewable(w)).arg(st.isEmpty() ? -1 : int(st.first()))
                       .toStdString();
        }
        return out;
    }
    bool fullScreen(uint32_t w) { return g_wm->rootGeometry(w) == QRect(0, 0, 1920, 1080); }
    // The full-screen view at the bottom and the menu above it.
    bool viewUnderMenu(uint32_t* view = nullptr, uint32_t* menu = nullptr)
    {
        const QList<uint32_t> s = shown();
        if (s.size() != 2 || !fullScreen(s[0]) || fullScreen(s[1]))
            return false;
        if (view)
            *view = s[0];
        if (menu)
            *menu = s[1];
        return true;
    }
};

} // namespace

TEST_F(OnWm, ProgramShowsItsMenuOverTheViewAndBringsItBackAfterIconify)
{
    Program p;
    ASSERT_TRUE(p.start({}));
    uint32_t view = 0, menu = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.viewUnderMenu(&view, &menu); }, 15000)) << p.shown().size();
    QTest::qWait(500); // the move offer's moment passes without a box
    ASSERT_TRUE(p.viewUnderMenu(&view, &menu));
    const QRect m = g_wm->rootGeometry(menu);
    EXPECT_GT(m.right(), 1400);
    EXPECT_LT(m.top(), 100);
    EXPECT_TRUE(painted(m));
    shoot(QStringLiteral("wm-program-1080"));

    // A taskbar iconifies the view: the menu goes with it; activating the view brings both back.
    g_wm->iconify(view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.shown().isEmpty(); }, 5000)) << p.shown().size();
    // A person restores it a moment later, after the program has hidden its windows in turn (a restore sent
    // while the manager and the program still unmap the same menu races in the manager, not in the program).
    QTest::qWait(300);
    g_wm->activate(view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.viewUnderMenu(); }, 5000)) << p.describe();
    const QRect back = g_wm->rootGeometry(p.shown().last());
    EXPECT_TRUE(painted(back)) << back.x() << "," << back.y() << " " << back.width() << "x" << back.height();
    shoot(QStringLiteral("wm-program-restored-1080"));
}

TEST_F(OnWm, HostedPanStartShowsThePanWindow)
{
    Program p;
    ASSERT_TRUE(p.start({QStringLiteral("--integrated")}));
    p.proc.write(R"({"type":"start","monitor":1,"menuSize":1,"context":{"mode":"pan","session":true}})"
                 "\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.shown().size() == 1; }, 10000));
    const QRect pan = g_wm->rootGeometry(p.shown().first());
    EXPECT_LT(pan.width(), 1920);
    EXPECT_NEAR(pan.center().x(), 960, 2);
    EXPECT_TRUE(painted(pan));
    shoot(QStringLiteral("wm-pan-1080"));
}
