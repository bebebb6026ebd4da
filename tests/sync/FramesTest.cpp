// Whole-frame rounding, frame stepping of the delay box, the effective-delay texts and the render-delay file.
#include "ModalAnswer.h"
#include "SyncFixture.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

namespace {

// Sets the two frame-rate globals for one scope. The destructor puts back the fixed defaults, 60
// and false, not the values found at construction, so an inner guard that ends would reset an
// outer one as well. The tests therefore let one guard die before they create the next. Code that
// changes gStreamFps while a guard lives is covered too, since the end of the scope resets it.
struct FpsGuard {
    explicit FpsGuard(double f, bool known = false)
    {
        gStreamFps = f;
        gFpsKnown = known;
    }
    ~FpsGuard()
    {
        gStreamFps = 60;
        gFpsKnown = false;
    }
};

} // namespace

TEST(Frames, RoundingAt60)
{
    FpsGuard g(60);
    // Milliseconds are rounded away from zero: frame 2 lies at 33.33 ms and becomes 34, frame -1
    // at -16.67 ms becomes -17.
    EXPECT_EQ(msOfFrame(1), 17);
    EXPECT_EQ(msOfFrame(2), 34);
    EXPECT_EQ(msOfFrame(3), 50);
    EXPECT_EQ(msOfFrame(4), 67);
    EXPECT_EQ(msOfFrame(-1), -17);
    // The way back cuts towards zero: 17 ms are 1.02 frames, hence 1, and 16 ms are 0.96, hence 0.
    // The two directions fit together only this way. If frame 2 were rounded to 33 ms, it would
    // read back as 1.98 frames and so as frame 1.
    EXPECT_EQ(frameOf(17), 1);
    EXPECT_EQ(frameOf(50), 3); // exactly on a boundary
    EXPECT_EQ(frameOf(16), 0);
    EXPECT_EQ(frameOf(-17), -1);
    EXPECT_EQ(frameOf(0), 0);
}

TEST(Frames, SteppingByWholeFrames)
{
    struct Case {
        double fps;
        int from;
        int steps;
        int expected;
    };
    // A value between two frames goes to the next boundary in the direction of the step: at 60
    // fps, 5 ms goes up to 17 and down to 0. From a boundary a step moves one whole frame, so
    // repeated steps at 30 fps give 34, 67 and 100 without collecting rounding errors.
    const Case cases[] = {
        {60, 0, 1, 17},   {60, 17, 1, 34},  {60, 34, 1, 50},   {60, 50, 1, 67},  {60, 0, -1, -17},
        {60, -17, -1, -34}, {60, -34, -1, -50}, {60, 5, 1, 17}, {60, 5, -1, 0},   {60, 0, 3, 50},
        {30, 0, 1, 34},   {30, 34, 1, 67},  {30, 67, 1, 100},  {25, 0, 1, 40},   {25, 40, 1, 80},
        {25, 80, 1, 120},
    };
    for (const Case& c : cases) {
        FpsGuard g(c.fps);
        FrameSpin spin;
        spin.setRange(-1000, 500);
        spin.setValue(c.from);
        spin.stepBy(c.steps);
        EXPECT_EQ(spin.value(), c.expected) << c.fps << " fps from " << c.from << " by " << c.steps;
    }
    FpsGuard g(60);
    FrameSpin spin;
    spin.setRange(-1000, 500);
    spin.setValue(500);
    spin.stepBy(1);
    EXPECT_EQ(spin.value(), 500); // 517 is clamped
}

// A frame rate from a context or a file that is not a number or absurd must neither overflow the
// conversions nor make a step search run for ever.
TEST(Frames, AbsurdRatesStayDefined)
{
    const double rates[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 0, -5, 1e-300, 1e300, 1e9};
    for (double f : rates) {
        FpsGuard g(f);
        const double used = streamFps();
        EXPECT_TRUE(std::isfinite(used) && used >= 1 && used <= 1000) << f;
        // The smallest int is left out because its negation does not fit into an int.
        for (int ms : {-1000, -1, 0, 1, 500, std::numeric_limits<int>::max(), std::numeric_limits<int>::min() + 1}) {
            const int n = frameOf(ms);
            EXPECT_LE(std::abs(double(n)), 1e9) << f << " " << ms;
        }
        // Plain arithmetic would leave the int range here: the largest int as a frame number at 60
        // fps is about 3.6e10 ms. The result has to stay within 1e9.
        for (int n : {-1000000, -1, 0, 1, 1000000, std::numeric_limits<int>::max()})
            EXPECT_LE(std::abs(double(msOfFrame(n))), 1e9) << f << " " << n;
        FrameSpin spin;
        spin.setRange(-1000, 500);
        spin.setValue(0);
        spin.stepBy(1);
        spin.stepBy(-2);
        EXPECT_GE(spin.value(), -1000);
        EXPECT_LE(spin.value(), 500);
        EXPECT_TRUE(std::isfinite(delayShift(100, false)));
        EXPECT_FALSE(fpsText().isEmpty());
    }
}

TEST(Frames, DelayShift)
{
    FpsGuard g(60);
    // Non-negative delays become whole frames in seconds: 100 ms are exactly 6 frames, while 17 ms
    // give 1/60 and not 0.017. A negative delay stays unrounded at -0.03, and with the second
    // argument true it becomes 0.
    EXPECT_NEAR(delayShift(100, false), 0.1, 1e-12);
    EXPECT_NEAR(delayShift(17, false), 1.0 / 60, 1e-12);
    EXPECT_NEAR(delayShift(-30, false), -0.03, 1e-12);
    EXPECT_EQ(delayShift(-30, true), 0);
}

TEST(Menu, EffectiveDelayTexts)
{
    SyncWindows w;
    Menu* m = w.menu;
    auto eff = [&](int delay) {
        m->rows[0].delay = delay;
        return m->effText(0);
    };
    EXPECT_EQ(eff(0), "effective 0 ms (0 frames)");
    EXPECT_EQ(eff(34), "effective 33.3 ms (2 frames)");
    EXPECT_EQ(eff(50), "effective 50 ms (3 frames)");
    EXPECT_EQ(eff(-10), "Delay audio by 10 ms");

    // From here the rows count as hosted, and pardelGroup picks the wording. A row in the group
    // gets a sentence without numbers; a row outside it keeps the frame text for positive delays
    // and has an effective delay of 0 for negative ones.
    m->contextLoaded = 1;
    gFpsKnown = true;
    m->rows[0].pardelGroup = true;
    EXPECT_EQ(eff(40), "rounded up to whole frames, rest in the sound");
    EXPECT_EQ(eff(-10), "Vistrel delays the sound of the group");
    m->rows[0].pardelGroup = false;
    EXPECT_EQ(eff(-10), "effective 0 ms (only the picture can be delayed)");
    EXPECT_EQ(eff(34), "effective 33.3 ms (2 frames)");
}

TEST(RenderDelayFile, LineParts)
{
    FpsGuard g(60);
    SRow row;
    row.name = QStringLiteral("Cam 1");
    row.delay = 50;
    row.autoTaken = true;
    row.autoSpread = 4;
    row.autoHits = 52;
    row.autoMarks = 59;
    row.path = QStringLiteral("/clips/cam1.mp4");
    // The expected lines are English, so the language is set here and not taken over from an
    // earlier test.
    velk::g_lang = 1;
    EXPECT_EQ(renderDelayLine(row),
              QStringLiteral("Cam 1: render delay 50 ms (3 frames at 60 fps), Auto-Sync ±4 ms, 52/59 marks, "
                             "recording cam1.mp4"));
    // Each part of the line depends on its own condition. The negative delay drops the frame
    // count, autoTaken drops the Auto-Sync part although its numbers are still in the row, and the
    // empty path drops the recording.
    row.delay = -20;
    row.autoTaken = false;
    row.path.clear();
    EXPECT_EQ(renderDelayLine(row), QStringLiteral("Cam 1: render delay -20 ms"));

    gStreamFps = 59.94;
    row.delay = 0;
    EXPECT_EQ(renderDelayLine(row), QStringLiteral("Cam 1: render delay 0 ms (0 frames at 59.94 fps)"));
}

TEST(RenderDelayFile, WrittenAsOneUtf8LineWithCrLf)
{
    SyncWindows w;
    Menu* m = w.menu;
    m->rows[1].name = QStringLiteral("Kamera ü");
    m->rows[1].delay = 34;
    m->rows[1].path = QStringLiteral("/x/Aufnahme ä.mkv");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("out Render-Delay.txt"));
    // An earlier file is replaced as a whole.
    {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Far longer than the new line, so a write that did not shorten the file would leave a
        // tail of x behind, and the checks of the ending and of the whole text would fail.
        old.write(QByteArray(4000, 'x'));
    }
    ASSERT_TRUE(m->writeTxt(1, file));
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    ASSERT_TRUE(bytes.endsWith("\r\n"));
    EXPECT_EQ(bytes.count('\n'), 1);
    EXPECT_EQ(QString::fromUtf8(bytes.chopped(2)), renderDelayLine(m->rows[1]));
    EXPECT_TRUE(bytes.contains("Kamera \xC3\xBC"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1); // no temporary left behind

    // A folder that does not exist: false, nothing written.
    EXPECT_FALSE(m->writeTxt(1, dir.filePath(QStringLiteral("missing/x.txt"))));
}

// The save button: the dialog proposes "<own folder>/<row> Render-Delay.txt"; the chosen file gets the line. The
// name is read once the dialog shows it, and the choice goes into the file name field: the dialog updates itself
// in its own order (a folder change keeps a name the user is typing), so selecting a file would race it.
TEST(RenderDelayFile, SaveButtonProposesTheRowsFileName)
{
    SyncWindows w;
    Menu* m = w.menu;
    m->rows[2].delay = 17;
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("chosen.txt"));
    QString proposed;
    // Has to exist before saveTxt is called, because that call does not return until the dialog is
    // closed.
    ModalAnswer answer(ModalAnswer::choose(target));
    answer.ready = [](QWidget* dlg) {
        auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        return qobject_cast<QFileDialog*>(dlg) && edit && !edit->text().isEmpty();
    };
    answer.onSeen = [&](QWidget* dlg) { proposed = static_cast<QFileDialog*>(dlg)->selectedFiles().value(0); };
    m->saveTxt(2);
    EXPECT_TRUE(answer.answered);
    EXPECT_TRUE(proposed.endsWith(QStringLiteral("/Video 3 Render-Delay.txt"))) << proposed.toStdString();
    QFile in(target);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), renderDelayLine(m->rows[2]).toUtf8() + "\r\n");
}
