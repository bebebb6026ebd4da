// Every text of the sync tool's windows can be read: the menu's main page with rows in each of their looks
// (with and without sound and pattern, the track choice, loading, recording, hosted rows), the Auto-Sync page,
// the result window of a success and of each failure, and the settings panel beside the menu; in all three
// languages, at the three menu sizes, on a 1080-line and a 2160-line screen. Pictures go to $ONDRIX_SHOTS.
#include "Install.h"
#include "ModalAnswer.h"
#include "Shots.h"
#include "SyncFixture.h"
#include "TextCheck.h"

#include "Locale.h"
#include "Style.h"

#include <QGuiApplication>

namespace {

// The position is the value of velk::g_lang, so the order matters; the codes serve only for traces
// and picture names.
const char* const kLanguages[3] = {"de", "en", "fr"};

// One combination of screen, language and menu size. The height of the screen is part of both
// texts, so a failure can be told apart by screen and the pictures of one screen do not overwrite
// those of the other.
struct Look {
    QScreen* screen;
    int lang;
    int level;
    QString tag() const
    {
        return QStringLiteral("%1 size %2 on %3 lines")
            .arg(QLatin1String(kLanguages[lang]))
            .arg(level)
            .arg(screen->geometry().height());
    }
    QString file(const QString& name) const
    {
        return QStringLiteral("%1-%2-size%3-%4").arg(name, QLatin1String(kLanguages[lang])).arg(level).arg(
            screen->geometry().height());
    }
};

// Every combination, nine for each screen, with the screen changing slowest. The screens belong to
// QGuiApplication; a Look only points to them.
QList<Look> looks()
{
    QList<Look> out;
    for (QScreen* s : QGuiApplication::screens())
        for (int lang = 0; lang < 3; ++lang)
            for (int level = 0; level < 3; ++level)
                out.append({s, lang, level});
    return out;
}

// Pictures of the middle size in every language, and of the smallest in French, the tightest case.
void shot(QWidget* w, const Look& look, const QString& name)
{
    // With the variable unset or empty no picture is made. Otherwise four of a screen's nine looks
    // pass: the three languages at level 1, and French at level 0.
    const QString dir = qEnvironmentVariable("ONDRIX_SHOTS");
    if (dir.isEmpty() || !(look.level == 1 || (look.level == 0 && look.lang == 2)))
        return;
    shots::save(shots::onBackdrop(w), dir, look.file(name));
}

// A row as a load leaves it, without decoding anything.
void loaded(SRow& r, bool sound, bool pattern, int tracks)
{
    r.path = QStringLiteral("/recordings/sync 2026-12-16 19-04-33.mp4");
    r.loaded = true;
    r.info.duration = 21.5;
    r.info.width = 320;
    r.info.height = 180;
    // An empty AudioData is enough: the row has sound as soon as the pointer is set, and no
    // samples are needed for the texts. Without sound the pointer is left alone, so the row should
    // be a fresh one.
    if (sound)
        r.audio = std::make_shared<ondrix::AudioData>();
    // The fields have to agree with each other: 59 matched marks starting at mark 0 with a
    // pattern, no match and -1 as the first mark without one.
    r.align.ok = pattern;
    r.align.matched = pattern ? 59 : 0;
    r.align.firstMark = pattern ? 0 : -1;
    r.align.sdMs = 0.4;
    r.trackCount = tracks;
    r.audioTracks = tracks;
}

// Four fresh rows with these names, as a new context or the default rows bring them.
void freshRows(Menu* m, const QStringList& names)
{
    // Owns the rows only until this function returns, so the pointers in sources are good for the
    // setRows call and no longer. Callers go on with m->rows.
    std::vector<std::unique_ptr<SRow>> rows;
    QList<const SRow*> sources;
    for (const QString& name : names) {
        rows.push_back(std::make_unique<SRow>());
        rows.back()->name = name;
        sources.append(rows.back().get());
    }
    m->setRows(sources);
}

// The names and the status are translated while the rows are filled, so velk::g_lang must be set
// before the call. Nothing is redrawn here; the caller has to rebuild the menu afterwards.
void standAloneRows(Menu* m)
{
    m->contextLoaded = 0;
    m->gs = false;
    QStringList names;
    for (int i = 0; i < 4; ++i)
        names << velk::L("Video %1").arg(i + 1);
    freshRows(m, names);
    loaded(m->rows[0], true, true, 2); // the track choice
    m->rows[0].delay = 40;
    m->rows[0].autoTaken = true;
    m->rows[0].autoSpread = 2;
    m->rows[0].autoHits = 52;
    m->rows[0].autoMarks = 59;
    loaded(m->rows[1], false, false, 0); // a picture without sound
    m->rows[1].delay = -40;
    loaded(m->rows[2], true, false, 3); // sound without beeps, three tracks
    m->rows[2].delay = 34;
    // A row in the middle of loading: it has a path, a status and a progress, but loaded stays
    // false and there is no sound or picture size yet.
    m->rows[3].path = QStringLiteral("/recordings/b.mp4");
    m->rows[3].loading = true;
    m->rows[3].status = velk::L("opening") + QStringLiteral(" \u2026");
    m->rows[3].progress = 0.35;
    m->listenRow = 0;
    m->shownRows = {0, 2};
}

void hostedRows(Menu* m)
{
    m->contextLoaded = 1;
    m->gs = true;
    m->session = true;
    m->sourceRow = 0;
    // A global and not a part of the menu, so it outlives these windows. It must be false again
    // before stand-alone rows are shown for the next look.
    gFpsKnown = true;
    freshRows(m, {QStringLiteral("Camera 1 (front)"), QStringLiteral("Desktop"), QStringLiteral("Capture Card"),
                  QStringLiteral("Cam 4")});
    for (int i = 0; i < 4; ++i) {
        m->rows[i].id = QStringLiteral("src%1").arg(i);
        // The first three rows are in the group, the last is not. Rows 2 and 3 both get -17 ms
        // below, so the two different texts for a negative delay are on the page together.
        m->rows[i].pardelGroup = i < 3;
    }
    loaded(m->rows[0], true, true, 1);
    m->rows[0].delay = 50;
    m->rows[0].applied = true;
    // This row has no file: its texts are the status with the seconds left and its progress.
    m->rows[1].recording = true;
    m->rows[1].status = QStringLiteral("\u25cf ") + velk::L("Recording, %1 s left").arg(12);
    m->rows[1].progress = 0.4;
    loaded(m->rows[2], true, false, 2);
    m->rows[2].delay = -17;
    loaded(m->rows[3], true, true, 4);
    m->rows[3].delay = -17;
    m->rows[3].id.clear(); // a row the host gave no id: its pass button is off
}

// Host texts at the length the tool lets through (300 characters, beyond which it shortens them in the middle):
// names with and without spaces, a recording's status, a file name of 250 characters.
QString hostText(const QString& words)
{
    // Repeats the words until the limit is reached and cuts the rest off, so the result has
    // exactly kHostTextMax characters. With 42 characters and a limit of 300, seven copies make
    // 294, an eighth makes 336, and 300 are kept. The words must not be empty, or the loop would
    // never end.
    QString t;
    while (t.size() < velk::kHostTextMax)
        t += words;
    return t.left(velk::kHostTextMax);
}

void longHostRows(Menu* m)
{
    // Starts from the ordinary hosted rows and replaces only texts, so their states and delays
    // stay the same and a finding here comes from the length.
    hostedRows(m);
    m->rows[0].name = hostText(QStringLiteral("Camera 1 in the studio, upper left corner "));
    m->rows[1].name = hostText(QStringLiteral("CameraWithoutAnySpaceInItsName_"));
    // The dot and its space come on top of the limit, so this status is two characters longer than
    // the longest host text.
    m->rows[1].status = QStringLiteral("\u25cf ") + hostText(QStringLiteral("Vistrel records this source while the scene is live; "));
    // 246 characters and the four of the ending make the 250. This name offers no space to break a
    // line at, the one in the next row has many.
    m->rows[2].path = QStringLiteral("/recordings/") + QString(246, QLatin1Char('x')) + QStringLiteral(".mp4");
    m->rows[3].path = QStringLiteral("/recordings/") +
                      hostText(QStringLiteral("sync recording of the evening show ")).left(246) + QStringLiteral(".mp4");
}

// Builds a measurement whose numbers fit its outcome. 59 beeps give 52 used pairs, and all of them
// are inliers when ok is set. A failure keeps 2 inliers: with 59 beeps it has 52 pairs of which
// few agree, with 2 beeps it has too few marks to begin with.
ondrix::MeasureResult measured(double delayMs, bool ok, int beeps)
{
    ondrix::MeasureResult m;
    m.ok = ok;
    m.beeps = beeps;
    m.pairs.used = std::min(beeps, 52);
    m.pairs.inliers = ok ? std::min(beeps, 52) : 2;
    m.pairs.inlierSd = 3.4;
    m.delayMs = delayMs;
    m.areaFound = true;
    m.area = QRect(40, 30, 120, 200);
    return m;
}

struct ResultCase {
    const char* name;
    SyncResult result;
};

// The error and the verdicts take the language at the moment of the call, so velk::g_lang must be
// set first and the list cannot be shared between languages. The order counts as well: the
// language-change test takes entry 6, "no-pairs", by its index, so new cases belong at the end.
QList<ResultCase> resultCases()
{
    ondrix::MeasureResult none;
    none.beeps = 2;
    none.error = velk::L("Too few marks (beeps) found in the audio.");
    // Many beeps but neither pairs nor an error text, unlike the measurement above, which brings
    // its own error. The verdict has to be found from the numbers alone.
    ondrix::MeasureResult flashless;
    flashless.beeps = 59;
    const QString name = QStringLiteral("Camera 1 (front)");
    return {
        {"success", syncResultOf(measured(40.2, true, 59), name, false, false, false)},
        {"negative", syncResultOf(measured(-12.6, true, 59), name, false, false, false)},
        {"negative-hosted", syncResultOf(measured(-12.6, true, 59), name, true, false, true)},
        {"rounded-by-host", syncResultOf(measured(40.2, true, 59), name, true, true, false)},
        {"few-sound-marks", syncResultOf(measured(40.2, false, 2), name, false, false, false)},
        {"few-matches", syncResultOf(measured(40.2, false, 59), name, false, false, false)},
        {"no-pairs", syncResultOf(none, name, false, false, false)},
        {"no-pairs-corners", syncResultOf(none, name, false, false, true)},
        {"no-flashes", syncResultOf(flashless, name, false, false, false)},
        {"long-name", syncResultOf(measured(-12.6, true, 59), hostText(QStringLiteral("Camera 1 in the studio ")),
                                   true, false, false)},
        {"long-name-failed", syncResultOf(none, hostText(QStringLiteral("CameraWithoutAnySpace_")), false, false,
                                          true)},
    };
}

class Readable : public ::testing::Test {
protected:
    // Runs even when a test stops at a failed ASSERT, so English, the middle size and the unknown
    // frame rate are back for whatever test comes next.
    void TearDown() override
    {
        velk::g_lang = 1;
        velk::g_level = 1;
        gFpsKnown = false;
    }
    // The windows as the start-up shows them: the view full screen, the menu top right.
    static void place(SyncWindows& w, const Look& look)
    {
        // Language and size come before the windows are placed. The windows were constructed
        // earlier, under the old values, so callers still have to rebuild the menu to get its
        // texts in the new ones.
        velk::g_lang = look.lang;
        velk::g_level = look.level;
        w.shell->wire();
        // placeOnScreen takes a position in Qt's list of screens, not a pointer.
        w.shell->placeOnScreen(QGuiApplication::screens().indexOf(look.screen));
    }
};

} // namespace

// Takes one menu through its states, one after the other. A state is set by writing the fields and
// calling rebuild; expectReadable then gets only a label for its messages, no widget, so the menu
// has to be up to date before each call.
TEST_F(Readable, MenuPagesInEveryLanguageSizeAndScale)
{
    for (const Look& look : looks()) {
        SCOPED_TRACE(look.tag().toStdString());
        SyncWindows w;
        Menu* m = w.menu;
        place(w, look);

        standAloneRows(m);
        m->updateRange();
        m->rebuild();
        textcheck::expectReadable(look.tag() + QStringLiteral(", stand-alone rows"));
        shot(m, look, QStringLiteral("menu-rows"));

        // A row number here switches the menu to that row's Auto-Sync page, and -1 brings back the
        // rows. Neither takes effect before the next rebuild.
        m->autoRow = 0;
        m->cornerCount[0] = 2;
        m->autoBusy = true;
        m->autoProgress = 0.4;
        m->rebuild();
        textcheck::expectReadable(look.tag() + QStringLiteral(", Auto-Sync page while measuring"));
        shot(m, look, QStringLiteral("menu-autosync"));
        // The same page at rest: no measurement running and no corners set, so it shows other
        // texts than before.
        m->autoBusy = false;
        m->cornerCount[0] = 0;
        m->rebuild();
        textcheck::expectReadable(look.tag() + QStringLiteral(", Auto-Sync page"));
        // No rebuild is needed here, since the hosted rows are about to bring their own.
        m->autoRow = -1;

        hostedRows(m);
        m->updateRange();
        m->rebuild();
        textcheck::expectReadable(look.tag() + QStringLiteral(", hosted rows"));
        shot(m, look, QStringLiteral("menu-hosted"));

        longHostRows(m);
        m->updateRange();
        m->rebuild();
        textcheck::expectReadable(look.tag() + QStringLiteral(", hosted rows with long names and texts"));
        shot(m, look, QStringLiteral("menu-long"));
        // The status changes in place as the host reports progress.
        m->setRowProgress(1, 0.5, QStringLiteral("\u25cf ") + velk::L("Recording, %1 s left").arg(120));
        textcheck::expectReadable(look.tag() + QStringLiteral(", long rows after a short status"));
        // Again without a rebuild, now from a short text to one at the full length. The row has to
        // make room for it in place, which a freshly built page would not test.
        m->setRowProgress(1, -1, QStringLiteral("\u25cf ") + hostText(QStringLiteral("Waiting for the scene ")));
        textcheck::expectReadable(look.tag() + QStringLiteral(", long rows after a long status"));
        m->autoRow = 0;
        m->rebuild();
        textcheck::expectReadable(look.tag() + QStringLiteral(", Auto-Sync page of a row with a long name"));
        shot(m, look, QStringLiteral("menu-autosync-long"));
        m->autoRow = -1;
        // The next look begins with stand-alone rows, which need the unknown frame rate again.
        gFpsKnown = false;
    }
}

TEST_F(Readable, ResultWindowOfEverySuccessAndFailure)
{
    for (const Look& look : looks()) {
        SCOPED_TRACE(look.tag().toStdString());
        SyncWindows w;
        // Set before resultCases() is called below, because the results carry text that is already
        // translated.
        velk::g_lang = look.lang;
        velk::g_level = look.level;
        w.result->setScreen(look.screen);
        const QRect g = look.screen->geometry();
        for (const ResultCase& c : resultCases()) {
            // The same window is built again for each case, so what the case before left behind
            // would be noticed too.
            w.result->build(velk::U(look.screen), c.result);
            // Only after the build, since centring needs the size that this result gives the
            // window.
            w.result->move(g.center() - QPoint(w.result->width() / 2, w.result->height() / 2));
            w.result->show();
            textcheck::expectReadable(look.tag() + QStringLiteral(", result ") + QLatin1String(c.name));
            shot(w.result, look, QStringLiteral("result-%1").arg(QLatin1String(c.name)));
        }
    }
}

// The language handler of the start-up builds a shown result window again in the new language.
TEST_F(Readable, ResultWindowAfterTheLanguageChanges)
{
    for (QScreen* screen : QGuiApplication::screens())
        for (int level = 0; level < 3; ++level)
            for (int to = 0; to < 3; ++to) {
                const Look look{screen, to, level};
                SCOPED_TRACE(look.tag().toStdString());
                SyncWindows w;
                // Always another language than the target: 0 starts from 1, 1 from 2 and 2 from 0.
                // Starting from the target itself would change nothing and prove nothing.
                velk::g_lang = (to + 1) % 3;
                velk::g_level = level;
                w.menu->setScreen(screen);
                w.result->setScreen(screen);
                // Stands in for a finished run. The result is kept in w.run and not just passed to
                // build, because the window has to be built a second time after the change.
                w.run.lastResult = resultCases()[6].result; // the failure with the longest verdict
                w.run.lastResultRow = 0;
                w.result->build(velk::U(screen), w.run.lastResult);
                w.result->move(screen->geometry().topLeft() + QPoint(100, 100));
                w.result->show();
                textcheck::expectReadable(look.tag() + QStringLiteral(", before the change"));
                // Calls the panel's language callback directly, as a choice in the panel would,
                // and leaves everything after it to the handler. The test does not build the
                // window again itself.
                w.panel->onLanguage(to);
                textcheck::expectReadable(look.tag() + QStringLiteral(", result after the language change"));
            }
}

TEST_F(Readable, SettingsPanelBesideTheMenu)
{
    for (const Look& look : looks()) {
        SCOPED_TRACE(look.tag().toStdString());
        SyncWindows w;
        place(w, look);
        standAloneRows(w.menu);
        w.menu->rebuild();
        // The panel was constructed before place() changed the language, so its texts have to be
        // renewed; rebuilding the menu does not do this for it.
        w.panel->relocalize();
        w.panel->setMoveOption(true, true);
        // Opens the panel the way the menu does, so the position checked below is the one the
        // program chooses.
        w.menu->onSettings();
        // Stops here if the panel is not open, as the overlap checks would otherwise have nothing
        // to compare.
        ASSERT_TRUE(w.panel->isVisible());
        textcheck::expectReadable(look.tag() + QStringLiteral(", settings panel"));
        // The order of the two windows matters to overlap, so it is asked both ways. Every finding
        // becomes a failure of its own and the rest are still reported.
        for (const textcheck::Finding& f : textcheck::overlap(w.menu, w.panel))
            ADD_FAILURE() << f.toString().toStdString();
        for (const textcheck::Finding& f : textcheck::overlap(w.panel, w.menu))
            ADD_FAILURE() << f.toString().toStdString();
        shot(w.panel, look, QStringLiteral("settings"));
    }
}


// The message boxes over the menu: the move offer's questions and reports, the question before a chat load
// replaces the rows, a load that failed and an apply the host refused, with paths of several hundred characters,
// host texts at their full length and a dozen files that could not be moved; in all three languages, at the three
// menu sizes (a box takes on the menu's font) and on both screens. Each box is looked at while it is open.
TEST_F(Readable, MessageBoxesWithLongTexts)
{
    const QString root = QStringLiteral("/home/streamer/Programme und Werkzeuge für das Streaming/Vistrel Studio "
                                        "Edition 2026 (64-bit)/Installationen für den Benutzer Streamer/Eigene "
                                        "Einstellungen und Aufnahmen der Abendsendung/Vistrel");
    const QString tool = QStringLiteral("/home/streamer/Downloads von heute Abend/Ondrix Werkzeug zur Messung der "
                                        "Verzögerung zwischen Bild und Ton/ondrix-0.6-alpha-linux-x86_64-mit-allen-"
                                        "Referenzdateien-und-Beispielaufnahmen");
    // Guards the premise of the test: if someone shortens the sample paths, it fails here and does
    // not go on passing with texts that are no longer long.
    ASSERT_GT(root.size() + tool.size(), 300);
    QStringList failed;
    // The number stands in the folder and in the file name, and one arg call fills both: the third
    // entry has "Sendung 3" and "camera 3.mp4".
    for (int i = 1; i <= 12; ++i)
        failed << QStringLiteral("%1/Aufnahmen/Sendung %2/sync recording of the evening show, camera %2.mp4")
                      .arg(tool)
                      .arg(i);
    const QString source = hostText(QStringLiteral("Camera 1 in the studio, upper left corner "));
    const QString refusal = hostText(QStringLiteral("The render delay filter of this source is locked by another "
                                                    "profile: C:/Users/Streamer/AppData/Roaming/Vistrel/basic/"));

    // Opening is put off until the box's turn comes, because the call blocks until the box is
    // closed.
    struct Box {
        const char* name;
        std::function<void(QWidget* parent)> open;
    };
    // One list serves all languages: the texts are translated inside the functions, after the look
    // has set the language. The functions refer to the strings above, so the list must not outlive
    // this test.
    const QList<Box> boxes = {
        {"move-question",
         [&](QWidget* p) {
             // Receives the state of the check box. A local is enough, since the box is closed
             // before the function returns.
             bool never = false;
             velk::box(p, QMessageBox::Question, velk::L("Move into Vistrel"),
                       velk::L("Vistrel is installed on this PC:\n%1\n\nMove %2 into Vistrel? %2 then starts from "
                               "Vistrel's folder and can be opened directly from Vistrel.")
                           .arg(root, QStringLiteral("Ondrix")),
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
                       velk::L("Don't ask again (can be undone in the settings)"), &never);
         }},
        {"move-running",
         [&](QWidget* p) {
             velk::box(p, QMessageBox::Warning, velk::L("Move into Vistrel"),
                       velk::L("Vistrel is running. Please close Vistrel first."),
                       QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry);
         }},
        {"move-data",
         [&](QWidget* p) {
             velk::box(p, QMessageBox::Question, velk::L("Move into Vistrel"),
                       velk::L("Copy your data to Vistrel as well?\n\n%1\n->\n%2\n\nOther files are kept in that "
                               "folder too, so the originals stay there. Files already there are kept; new files "
                               "with the same name get a suffix like \" (2)\".")
                           .arg(tool + QStringLiteral("/*.mp4, *.mkv, *.mov, *.m4v, *.mp3, * Render-Delay.txt"),
                                root + QStringLiteral("/Ondrix")),
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
         }},
        {"move-failed",
         [&](QWidget* p) {
             // All twelve paths go in uncut, one to a line, which makes this box long in both
             // directions.
             velk::warn(p, velk::L("Move into Vistrel"),
                        velk::L("Some files could not be moved:\n%1").arg(failed.join(QLatin1Char('\n'))));
         }},
        {"move-delete",
         [&](QWidget* p) {
             velk::box(p, QMessageBox::Question, velk::L("Move into Vistrel"),
                       velk::L("Delete the old folder?\n\n%1\n\nIt goes to the Recycle Bin.").arg(tool),
                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
         }},
        {"move-restarts",
         [&](QWidget* p) {
             velk::info(p, velk::L("Move into Vistrel"),
                        velk::L("%1 is now part of Vistrel and restarts from there.").arg(QStringLiteral("Ondrix")));
         }},
        {"chat-replaces",
         [&](QWidget* p) {
             velk::askYesNo(p, velk::L("Sync recording"),
                            velk::L("A sync recording for %1%2 came in via chat.\n\nSwitch the view? The loaded "
                                    "recordings will be closed.")
                                .arg(source, QStringLiteral(" (Green Screen)")));
         }},
        {"load-failed",
         [&](QWidget* p) {
             // The path is shortened in the middle to the host text limit before the explanation
             // is added, so only the path loses characters.
             showMessage(p, velk::L("Load recording"),
                         velk::elideMiddle(failed.first(), velk::kHostTextMax) + QStringLiteral("\n\n") +
                             velk::L("Windows cannot open this file (unknown format).\n\nPlease export videos with "
                                     "alpha (e.g. from DaVinci Resolve) as a PNG or TIFF image sequence."));
         }},
        {"apply-refused",
         [&](QWidget* p) {
             showMessage(p, velk::L("Apply"),
                         velk::L("Vistrel did not apply the render delay (%1):\n%2").arg(source, refusal));
         }},
    };

    for (const Look& look : looks()) {
        SCOPED_TRACE(look.tag().toStdString());
        SyncWindows w;
        place(w, look);
        w.menu->rebuild();
        for (const Box& b : boxes) {
            const QString state = look.tag() + QStringLiteral(", box ") + QLatin1String(b.name);
            // Must be in place before the box opens, because open does not return while it is
            // shown. onSeen does the looking, then Escape closes the box. A new one is needed for
            // each box, as answered tells about a single box.
            ModalAnswer answer(ModalAnswer::key(Qt::Key_Escape));
            answer.onSeen = [&](QWidget* box) {
                textcheck::expectReadable(state);
                const QString dir = qEnvironmentVariable("ONDRIX_SHOTS");
                // One size is enough for the pictures, in each language and on each screen; the
                // texts are checked at all sizes.
                if (!dir.isEmpty() && look.level == 1)
                    shots::save(box->grab().toImage(), dir, look.file(QStringLiteral("box-%1").arg(b.name)));
            };
            b.open(w.menu);
            // Without this a box that never appeared would count as readable, because the check
            // inside onSeen would not have run.
            EXPECT_TRUE(answer.answered) << state.toStdString();
        }
    }
}
