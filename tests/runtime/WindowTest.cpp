// The runtime with the toolkit's shell and settings panel: filling and wiring the panel, the first placement,
// the move offer after a stand-alone start, the host's start message and the hosted fallback.
#include "BoxAnswers.h"
#include "Channel.h"
#include "Fixture.h"
#include "FullView.h"
#include "Localize.h"
#include "MenuWindow.h"
#include "SettingsPanel.h"
#include "Style.h"
#include "ToolRuntime.h"
#include "ToolShell.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QLabel>
#include <QJsonDocument>
#include <QJsonObject>

#include <climits>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The smallest menu window: its chrome and nothing else.
class TestMenu : public velk::MenuWindow {
public:
    // buildChrome gets the unit scale of the screen the menu is on, and finishBuild closes the
    // build. The language test calls rebuild on this class, so build has to stand being run on a
    // menu that is already up.
    void build() override
    {
        buildChrome(velk::U(screen()));
        finishBuild();
    }
    QString title() const override { return QStringLiteral("Ondrix"); }
};

// Keeps the event loop turning for the whole time, so timers and queued calls can fire. Use it to
// show that something does not happen, or to let follow-up work finish.
void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Tests the condition before handling events, so one that already holds costs no wait. The last
// call decides the result, so a condition met in the final pass still counts even though the time
// is up.
template <class Pred>
bool spinUntil(Pred done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Text that is no JSON object gives an empty object. Lookups then read as 0, false or an empty
// string, so an expectation of 0 or false alone does not prove that a key was saved.
QJsonObject savedSettings(const QString& path)
{
    return QJsonDocument::fromJson(readText(path)).object();
}

} // namespace

// The shell keeps pointers to the view, menu and panel. It is declared after them so that it is
// destroyed first, while they still exist.
class Windows : public World {
protected:
    void SetUp() override
    {
        World::SetUp();
        // The level is a global that tests here leave at 0, 1 or 2, so each test starts by setting
        // it to 1.
        velk::g_level = 1;
        shell = std::make_unique<velk::ToolShell>(&view, &menu, &panel);
        shell->wire();
    }
    void TearDown() override
    {
        view.hide();
        menu.hide();
        panel.hide();
        World::TearDown();
    }
    velk::FullView view;
    TestMenu menu;
    velk::SettingsPanel panel;
    std::unique_ptr<velk::ToolShell> shell;
};

TEST_F(Windows, WiringFillsThePanelAndSavesItsChoices)
{
    const QString host = makeHost("host");
    registerHost(host);
    const QString tool = makeTool("tool");
    // The file counts monitors from 1 and the shell from 0, while menuSize is the level itself and
    // lang is a code whose index is 0 for de, 1 for en and 2 for fr. "mine" is a foreign key that
    // has to outlive the saves below.
    writeText(tool + "/Ondrix.json", R"({"lang":"fr","menuSize":2,"monitor":2,"mine":"kept"})");
    velk::ToolRuntime rt(ondrixInfo());
    int toolLanguage = -1;
    // Set before wire, which has to keep this handler working next to its own saving. The handler
    // also sets g_lang, which the panel's texts follow.
    panel.onLanguage = [&](int i) {
        toolLanguage = i;
        velk::g_lang = i;
    };
    rt.wire(*shell, &panel);
    EXPECT_EQ(panel.languageCombo->currentIndex(), 2);
    EXPECT_EQ(panel.levelCombo->currentIndex(), 2);
    EXPECT_TRUE(panel.languageCombo->isEnabled()) << "stand-alone: the user picks the language";
    EXPECT_TRUE(panel.form->isRowVisible(panel.moveCheck));
    EXPECT_TRUE(panel.moveCheck->isChecked());

    // The box and the setting are opposites: a ticked box means the move is offered, a cleared one
    // is stored as noMoveAsk true.
    panel.moveCheck->setChecked(false);
    EXPECT_TRUE(rt.noMoveAsk);
    EXPECT_TRUE(savedSettings(tool + "/Ondrix.json").value("noMoveAsk").toBool());

    panel.languageCombo->setCurrentIndex(0);
    EXPECT_EQ(toolLanguage, 0) << "the tool's handler still runs";
    EXPECT_EQ(rt.lang, 0);
    EXPECT_EQ(panel.titleLabel->text(), "Einstellungen");
    EXPECT_EQ(savedSettings(tool + "/Ondrix.json").value("lang").toString(), "de");

    // The values are changed behind the panel's back, so the save has to read the shell and the
    // global level. Index 1 is written as monitor 2, and level 0 as menuSize 0.
    shell->monitor = 1;
    velk::g_level = 0;
    shell->onSettingsChanged();
    const QJsonObject saved = savedSettings(tool + "/Ondrix.json");
    EXPECT_EQ(saved.value("monitor").toInt(), 2);
    EXPECT_EQ(saved.value("menuSize").toInt(), 0);
    EXPECT_EQ(saved.value("mine").toString(), "kept");

    // Already inside the host's folder, or the host holding the tool: no move option.
    writeText(host + "/bin/Ondrix.exe", "p");
    // The same panel is wired a second time, so the row that the first wiring showed has to be
    // hidden again.
    velk::ToolRuntime again(ondrixInfo());
    again.wire(*shell, &panel);
    EXPECT_FALSE(panel.form->isRowVisible(panel.moveCheck));
}

TEST_F(Windows, StandAloneShowPlacesAtOnceThenOffersTheMove)
{
    velk::g_lang = 1;
    const QString host = makeHost("host");
    registerHost(host);
    const QString tool = makeTool("tool");
    writeText(tool + "/Ondrix.json", R"({"monitor":2,"menuSize":0})");
    velk::ToolRuntime rt(ondrixInfo());
    rt.wire(*shell, &panel);
    BoxAnswers boxes;
    // Prepared before show, so that an answer is waiting when the box opens from the event loop.
    boxes.answer(QMessageBox::No, true);
    rt.show(*shell, &menu);
    EXPECT_TRUE(rt.shown);
    EXPECT_EQ(shell->monitor, 1);
    EXPECT_EQ(velk::g_level, 0);
    EXPECT_TRUE(menu.isVisible());
    EXPECT_TRUE(boxes.seen.empty()) << "the offer comes 300 ms later";
    ASSERT_TRUE(spinUntil([&] { return !boxes.seen.empty(); }, 3000));
    // An entry in seen only proves that the box came up. This extra turn lets the work behind the
    // answer, such as the save, finish before it is checked.
    spin(50);
    EXPECT_EQ(boxes.seen[0].title, "Move into Vistrel");
    EXPECT_TRUE(rt.noMoveAsk);
    EXPECT_TRUE(savedSettings(tool + "/Ondrix.json").value("noMoveAsk").toBool());
    // Declining clears the box but leaves its row in place, so the user can still turn the offer
    // on again.
    EXPECT_TRUE(panel.form->isRowVisible(panel.moveCheck));
    EXPECT_FALSE(panel.moveCheck->isChecked());
}

TEST_F(Windows, StartMessages)
{
    const QString tool = makeTool("tool");
    writeText(tool + "/Ondrix.json", R"({"lang":"en"})");
    velk::ToolRuntime rt(ondrixInfo());
    int handlerCalls = 0;
    panel.onLanguage = [&](int i) {
        ++handlerCalls;
        velk::g_lang = i;
    };
    rt.wire(*shell, &panel);
    QList<QJsonObject> contexts;
    rt.onStartContext = [&](const QJsonObject& c) { contexts << c; };

    // Before the shell is shown: the language is set without the panel's handler, then the shell is placed.
    rt.applyStart(QJsonObject{{"lang", "de"}, {"monitor", 2}, {"menuSize", 0}, {"context", QJsonObject{{"fps", 50}}}});
    EXPECT_EQ(handlerCalls, 0);
    EXPECT_EQ(velk::g_lang, 0);
    EXPECT_EQ(panel.languageCombo->currentIndex(), 0);
    EXPECT_TRUE(rt.shown);
    EXPECT_EQ(shell->monitor, 1);
    EXPECT_EQ(velk::g_level, 0);
    ASSERT_EQ(contexts.size(), 1);
    EXPECT_EQ(contexts[0].value("fps").toInt(), 50);
    QJsonObject saved = savedSettings(tool + "/Ondrix.json");
    EXPECT_EQ(saved.value("lang").toString(), "de");
    EXPECT_EQ(saved.value("monitor").toInt(), 2);

    // A second start finds the shell shown: level through the shell, move to the other monitor as well.
    int relayouts = 0;
    shell->onRelayout = [&] { ++relayouts; };
    rt.applyStart(QJsonObject{{"lang", "fr"}, {"monitor", 1}, {"menuSize", 2}});
    // Now that the shell is shown, the language goes through the panel's handler, unlike in the
    // first start, where the count stayed 0.
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_EQ(velk::g_lang, 2);
    EXPECT_EQ(velk::g_level, 2);
    EXPECT_EQ(shell->monitor, 0);
    EXPECT_EQ(rt.monitor, 0);
    EXPECT_EQ(relayouts, 2) << "one for the level, one for the move";
    ASSERT_EQ(contexts.size(), 2);
    // A start without a context still calls onStartContext, with an empty object.
    EXPECT_TRUE(contexts[1].isEmpty());
    saved = savedSettings(tool + "/Ondrix.json");
    EXPECT_EQ(saved.value("monitor").toInt(), 1);
    EXPECT_EQ(saved.value("menuSize").toInt(), 2);
    EXPECT_EQ(saved.value("lang").toString(), "fr");

    // Values that are not numbers count as 1; an unknown language changes nothing.
    rt.applyStart(QJsonObject{{"lang", "xx"}, {"monitor", "two"}, {"menuSize", "big"}});
    EXPECT_EQ(velk::g_lang, 2);
    EXPECT_EQ(velk::g_level, 1);
    EXPECT_EQ(shell->monitor, 0);

    // The host's extremes: the lowest int is the first monitor, not a wrap to the highest.
    rt.applyStart(QJsonObject{{"monitor", double(INT_MIN)}, {"menuSize", double(INT_MIN)}});
    // JSON numbers are doubles, and INT_MIN fits one exactly. Turning it into an index by taking 1
    // off an int would overflow, so the value has to be limited first. It ends as index 0 and is
    // saved as 1.
    EXPECT_EQ(rt.monitor, 0);
    EXPECT_EQ(velk::g_level, 0);
    EXPECT_EQ(savedSettings(tool + "/Ondrix.json").value("monitor").toInt(), 1);
}

TEST_F(Windows, HostedShowWaitsForTheStartOrItsFallback)
{
    makeTool("tool");
    int fds[2];
    // Nothing is written to the pipe, so no start message arrives. The write end stays open during
    // the waits, because closing it would give the readers an end of file.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    velk::ToolRuntime rt(ondrixInfo());
    // The channel has to be set before wire, which decides by it whether the language can be
    // picked and the move row is shown.
    rt.channel = new velk::Channel("Ondrix", "0.6 alpha", fds[0]);
    rt.wire(*shell, &panel);
    EXPECT_FALSE(panel.languageCombo->isEnabled()) << "the host sets the language";
    EXPECT_FALSE(panel.form->isRowVisible(panel.moveCheck));

    velk::FullView view2;
    TestMenu menu2;
    velk::SettingsPanel panel2;
    velk::ToolShell shell2(&view2, &menu2, &panel2);
    velk::ToolRuntime suppressed(ondrixInfo());
    suppressed.channel = new velk::Channel("Ondrix", "0.6 alpha", fds[0]);
    suppressed.wire(shell2, &panel2);

    rt.show(*shell, &menu);
    suppressed.show(shell2, &menu2);
    // Set after show, so the flag has to be looked at when the fallback fires and not when it is
    // scheduled.
    suppressed.shellSuppressed = true;
    EXPECT_FALSE(rt.shown);
    // Stops 500 ms short of the fallback; the next wait then allows up to 2000 ms more, so the
    // placement may come between about 2.5 and 4.5 s.
    spin(2500);
    EXPECT_FALSE(rt.shown);
    EXPECT_TRUE(spinUntil([&] { return rt.shown; }, 2000)) << "placed by the 3 s fallback";
    // The second runtime was shown after the first, so its fallback may come slightly later.
    // Without this wait the checks below could pass too early.
    spin(100);
    EXPECT_FALSE(suppressed.shown) << "pan mode shows its own window";
    EXPECT_FALSE(menu2.isVisible());
    ::close(fds[1]);
    // The write end is closed by now, so a read on the pipe ends. Both channels share the read
    // end, so they go before it is closed, and the pointers are cleared to leave none dangling.
    delete suppressed.channel;
    suppressed.channel = nullptr;
    delete rt.channel;
    rt.channel = nullptr;
    ::close(fds[0]);
}

TEST_F(Windows, PanelStaysBesideTheMenuWhenTheLanguageChanges)
{
    const QString tool = makeTool("tool");
    writeText(tool + "/Ondrix.json", R"({"lang":"en","monitor":1})");
    velk::ToolRuntime rt(ondrixInfo());
    // The rebuild can change the menu's frame, so the panel has to be placed after this handler
    // has run, not before.
    panel.onLanguage = [&](int i) {
        velk::g_lang = i;
        menu.rebuild();
    };
    rt.wire(*shell, &panel);
    rt.show(*shell, &menu);
    menu.onSettings();
    ASSERT_TRUE(panel.isVisible());
    const double s = velk::U(menu.screen());
    // Worked out anew at each call, since the menu's frame and the panel's size both change with
    // the language. The gap is 10 units at the menu's scale.
    auto beside = [&] {
        return velk::settingsSpot(view.geometry(), menu.frameGeometry(), panel.size(), int(10 * s));
    };
    EXPECT_EQ(panel.pos(), beside());
    // French makes the panel wider; chosen in the panel, and given by the host's start message.
    for (int language : {2, 0, 1}) {
        SCOPED_TRACE(language);
        const QSize before = panel.size();
        panel.languageCombo->setCurrentIndex(language);
        EXPECT_EQ(panel.pos(), beside());
        EXPECT_FALSE(panel.frameGeometry().intersects(menu.frameGeometry()));
        if (language == 2)
            EXPECT_GT(panel.width(), before.width());
    }
    // The loop ended on English, so French is a real change again here.
    rt.applyStart(QJsonObject{{"lang", "fr"}});
    EXPECT_EQ(velk::g_lang, 2);
    EXPECT_EQ(panel.pos(), beside());
    EXPECT_FALSE(panel.frameGeometry().intersects(menu.frameGeometry()));
    // The language is global too, so English is put back for later tests.
    velk::g_lang = 1;
}
