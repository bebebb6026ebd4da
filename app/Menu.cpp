// The sync menu window: its rows, the main page, whole-frame rounding and the common time line.
#include "SyncTool.h"

#include "IconButton.h"
#include "Locale.h"
#include "Localize.h"
#include "Style.h"
#include "ToolIdentity.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <new>

// The raw rate, which may be zero, negative or not finite. Calculations go through streamFps(),
// which turns it into a usable divisor.
double gStreamFps = 60.0;
bool gFpsKnown = false;

// The rate for all frame arithmetic: 60 for a value that is not finite or not positive, else held
// within 1 to 1000. The upper bound keeps neighbouring frames at least 1 ms apart, which
// msOfFrame() and frameStep() depend on.
double streamFps()
{
    const double f = gStreamFps;
    if (!std::isfinite(f) || f <= 0)
        return 60.0;
    return std::clamp(f, 1.0, 1000.0);
}

namespace {
// Rounded values beyond any delay the rows hold; keeps the casts defined.
int toInt(double v)
{
    return int(std::clamp(v, -1e9, 1e9));
}
} // namespace

// Whole frames that fit into a delay, rounded toward zero: at 60 fps 16 ms gives 0, 17 ms gives 1
// and -20 ms gives -1. The 1e-9 keeps a product that should be whole, but comes out a hair below,
// from losing a frame.
int frameOf(int ms)
{
    const double f = streamFps();
    if (ms >= 0)
        return toInt(std::floor(ms * f / 1000.0 + 1e-9));
    // Negative delays are mirrored instead of floored directly, which would turn -20 ms into -2
    // frames. The conversion to double comes before the minus sign, so the smallest int does not
    // overflow.
    return -toInt(std::floor(-double(ms) * f / 1000.0 + 1e-9));
}

// The smallest whole number of milliseconds that reaches the given frame, so that frameOf()
// returns the same frame again: at 60 fps frames 1, 2 and 3 give 17, 34 and 50 ms. Rounding down
// to 16 would fall back to frame 0. The 1e-9 stops a tiny excess over 50 from becoming 51.
int msOfFrame(int frames)
{
    const double f = streamFps();
    if (frames >= 0)
        return toInt(std::ceil(frames * 1000.0 / f - 1e-9));
    return -toInt(std::ceil(-double(frames) * 1000.0 / f - 1e-9));
}

// The shift in seconds that a delay really causes. A positive delay counts in whole frames: 20 ms
// at 60 fps is one frame, about 0.0167 s. A negative one has no effect with a loaded context, and
// without one it counts in full, so -20 ms gives -0.02 s.
double delayShift(int delayMs, bool contextLoaded)
{
    if (delayMs >= 0)
        return frameOf(delayMs) * 1000.0 / streamFps() / 1000.0;
    if (contextLoaded)
        return 0;
    return delayMs / 1000.0;
}

QString fpsText()
{
    const double f = gStreamFps;
    if (!std::isfinite(f))
        return velk::fmtNum(streamFps(), 0);
    // A rate within 0.005 of a whole number is shown without decimals, others with two: 60.003
    // reads as 60, while 59.94 keeps its decimals.
    const double r = std::round(f); // half away from zero
    return velk::fmtNum(f, std::abs(f - r) <= 0.005 ? 0 : 2);
}

// Moves a delay by whole frames and returns the millisecond value at which the new frame begins.
// At 60 fps, one step up from 20 ms gives 34 and one step down gives 17: a value between two
// frames first snaps to the nearest frame boundary in the direction of the step.
int frameStep(int v, int steps)
{
    // Each frame is at least 1 ms apart (the rate is held to 1000 fps), so every search ends within a few
    // frames of n.
    for (int k = 0; k < std::abs(steps); ++k) {
        const int n = frameOf(v);
        if (steps > 0) {
            int m = n;
            // frameOf() rounds toward zero, so its frame can lie at, below or above v. The search
            // therefore starts at that frame itself and stops at the first one whose time is
            // strictly greater than v; from -20 ms this is frame -1 at -17 ms.
            while (msOfFrame(m) <= v && m < 1000000000)
                ++m;
            v = msOfFrame(m);
        } else {
            int m = n;
            // The mirror case needs a time strictly below v: from 17 ms frame 1 is rejected, as it
            // lies at 17 itself, and frame 0 is taken.
            while (msOfFrame(m) >= v && m > -1000000000)
                --m;
            v = msOfFrame(m);
        }
    }
    return v;
}

void FrameSpin::stepBy(int steps)
{
    // Far outside the box's range there is nothing to search for.
    const int v = frameStep(value(), std::clamp(steps, -2000, 2000));
    setValue(std::clamp(v, minimum(), maximum()));
}

// ---- Rows ----

SRow::SRow() : job(new ondrix::Job) {}

// A row owns its job and its player. Both are stopped before they are deleted, and either pointer
// may already be null, as after ~Menu().
SRow::~SRow()
{
    if (job) {
        job->cancel();
        delete job;
    }
    if (player) {
        player->close();
        delete player;
    }
}

// ---- The window ----

Menu::Menu()
{
    tickTimer = new QTimer(this);
    tickTimer->setInterval(10);
    QObject::connect(tickTimer, &QTimer::timeout, this, [this] { tick(); });
    // The clock runs before the timer starts, so the first tick() already finds it started.
    tickClock.start();
    tickTimer->start();
    build();
}

Menu::~Menu()
{
    audioOut.stop();
    for (int i = 3; i >= 0; --i) {
        SRow& r = rows[i];
        if (r.job) {
            r.job->cancel();
            delete r.job;
            // The destructors of the rows run after this body and would delete the job and the
            // player a second time if the pointers were not cleared here.
            r.job = nullptr;
        }
        if (r.player) {
            r.player->close();
            delete r.player;
            r.player = nullptr;
        }
    }
}

// An autoRow from 0 to 3 means that the Auto-Sync page of that row is open; build() shows the main
// page while autoRow is negative.
QString Menu::title() const
{
    if (autoRow >= 0 && autoRow < 4)
        return QStringLiteral("Auto-Sync · %1").arg(rows[autoRow].name);
    return velk::L("Sync Audio/Video");
}

double Menu::duration() const
{
    const double d = rangeEnd - rangeStart;
    return d > 0 ? d : 0;
}

double Menu::stepFps() const
{
    return streamFps();
}

// Stops playing and the sound output but leaves pos alone, so the position on the time line is
// kept.
void Menu::stopPlayback()
{
    playing = false;
    audioOut.stop();
    wasPlaying = false;
}

// Builds the window's content anew from the current state: style sheet, frame, then the main or
// the Auto-Sync page, and the transport state last, once its widgets exist. What must survive a
// rebuild therefore has to be kept in the menu or its rows, not in the widgets.
void Menu::build()
{
    const double s = velk::U(screen());
    // Each arg() fills the lowest-numbered marker left, at every place where it occurs. The values
    // must therefore follow in marker order, and a marker used twice, such as %6, takes one value.
    const QString sheet1 = QStringLiteral(
        "QWidget{color:rgba(255,255,255,230);font-family:'Segoe UI';font-size:%1px;}"
        "QSpinBox{background:rgba(0,0,0,90);border:1px solid rgba(255,255,255,140);border-radius:%2px;"
        "padding:%3px %4px;min-width:%5px;}QSpinBox:focus{border:1px solid rgb(168,85,247);}"
        "QSpinBox::up-button,QSpinBox::down-button{width:0px;border:none;}QLabel#head{font-weight:bold;}"
        "QLabel#cam{font-weight:bold;}QLabel#start{font-weight:bold;color:rgb(192,132,252);}"
        "QLabel#file{color:rgba(255,255,255,170);}QLabel#warn{color:rgb(251,191,36);}"
        "QLabel#rec{color:rgb(248,113,113);font-weight:bold;}QLabel#time{color:rgba(255,255,255,200);}"
        "QProgressBar{background:rgba(255,255,255,40);border:none;border-radius:%6px;}"
        "QProgressBar::chunk{background:rgb(168,85,247);border-radius:%6px;}")
        .arg(int(15 * s)).arg(int(5 * s)).arg(int(2 * s)).arg(int(6 * s)).arg(int(70 * s))
        .arg(std::max(int(2 * s), 1));
    // The combo box arrow is a triangle drawn from borders: two transparent sides and a coloured
    // top one pixel thicker. It keeps at least 3 px so that it stays visible at small scales.
    const int arrow = std::max(int(5 * s), 3);
    const QString sheet2 = QStringLiteral(
        "QPushButton{background:rgba(0,0,0,90);border:1px solid rgba(255,255,255,140);border-radius:%1px;"
        "padding:%2px %3px;}QPushButton:hover{border:1px solid rgb(168,85,247);}"
        "QPushButton:checked{background:rgb(168,85,247);border:1px solid rgb(168,85,247);color:#fff;}"
        "QPushButton:disabled{color:rgba(255,255,255,80);border:1px solid rgba(255,255,255,50);}"
        "QPushButton#go{font-weight:bold;padding:%4px %3px;}"
        "QComboBox{background:rgba(0,0,0,90);border:1px solid rgba(255,255,255,140);border-radius:%1px;"
        "padding:%2px %3px;min-width:%5px;}QComboBox:hover{border:1px solid rgb(168,85,247);}"
        "QComboBox::drop-down{border:none;width:%6px;}QComboBox::down-arrow{width:0;height:0;"
        "border-left:%7px solid transparent;border-right:%7px solid transparent;"
        "border-top:%8px solid rgba(255,255,255,230);}"
        "QComboBox QAbstractItemView{background:#222;color:#eee;border:1px solid rgba(255,255,255,140);"
        "outline:0;selection-background-color:rgb(168,85,247);selection-color:#fff;}"
        "QFrame#sep{background:rgba(255,255,255,90);border:none;}"
        // The delay box's context menu takes this sheet too: its white text needs the dark ground as well.
        "QMenu{background:#222;border:1px solid rgba(255,255,255,140);}"
        "QMenu::item{padding:%2px %3px;background:transparent;}"
        "QMenu::item:selected{background:rgb(168,85,247);color:#fff;}"
        "QMenu::item:disabled{color:rgba(255,255,255,110);}"
        "QMenu::separator{height:1px;background:rgba(255,255,255,90);margin:%2px 0px;}")
        .arg(int(5 * s)).arg(int(3 * s)).arg(int(10 * s)).arg(int(6 * s)).arg(int(110 * s)).arg(int(20 * s))
        .arg(arrow).arg(arrow + 1);
    // Parsing the sheet again costs more than the whole rebuild; it changes only with the scale.
    const QString sheet = sheet1 + sheet2;
    if (styleSheet() != sheet)
        setStyleSheet(sheet);

    QVBoxLayout* content = buildChrome(s);

    // These pointers refer to widgets of the previous build. They are cleared before the page code
    // sets the ones it creates, so a null pointer means that the widget is not on the current
    // page; setRowProgress(), showFileLine() and showEff() test for that.
    autoGoButton = nullptr;
    cornerLabel = nullptr;
    cornerBadge = nullptr;
    autoProgressBar = nullptr;
    for (SRow& r : rows) {
        r.showButton = nullptr;
        r.label = nullptr;
        r.effLabel = nullptr;
        r.progressBar = nullptr;
    }
    playButton = nullptr;
    timeline = nullptr;
    timeLabel = nullptr;

    if (autoRow < 0) {
        buildMain(content, s);
    } else {
        addBack(s, [this] { exitAuto(); });
        buildAuto(content, s);
    }
    finishBuild();
    updateTransport();
}

namespace {
// Turns design units into pixels by cutting the fraction: 5 units at scale 1.5 give 7. A small
// size can become 0, which is why the progress bar sets a minimum of its own.
int px(double v, double s)
{
    return int(v * s);
}

// The object name picks the label's style, through selectors such as QLabel#file and QLabel#warn
// in the sheet of build().
QLabel* namedLabel(const QString& text, const char* name)
{
    auto* l = new QLabel(text);
    l->setObjectName(QLatin1String(name));
    return l;
}

// The widest line a source cell gives a name, a file name or a status (design units). Host names and file names
// may be hundreds of characters long, and on one line they pushed the menu off the screen.
constexpr double kSourceText = 360;

// A label of the source cell, in the cell so that the window's sheet gives it its font.
velk::LineLabel* sourceLabel(QWidget* cell, const char* name, double s)
{
    auto* l = new velk::LineLabel(QString(), int(kSourceText * s), cell);
    l->setObjectName(QLatin1String(name));
    // The sheet's font must be in place before setOneLine() measures the text, or it would be
    // shortened for the wrong font. The object name is set first because the sheet selects by it.
    l->ensurePolished();
    return l;
}

// A name on one line, shortened in the middle where it is longer; true when it was.
bool setOneLine(QLabel* l, const QString& text)
{
    const QString shown = l->fontMetrics().elidedText(text, Qt::ElideMiddle, l->maximumWidth() - 1);
    l->setText(shown);
    return shown != text;
}

// The file line: a status (the host's words among them) wrapped within the line's width, else the recording's
// name on one line, shortened in the middle where it is longer (its whole path is the tool tip).
void showFileLine(const SRow& r)
{
    // On a page without this label nothing is drawn; the row keeps its status and path, and
    // buildMain() calls this again for the new label.
    if (!r.label)
        return;
    if (!r.status.isEmpty())
        r.label->setText(velk::wrappable(r.status));
    else
        setOneLine(r.label, r.path.isEmpty() ? QStringLiteral("-") : velk::shortName(r.path));
}
} // namespace

// Fills the main page: a heading line, then for each row a source, a delay and a result cell.
// Enabled states and texts are read from the rows once, at build time, so a change to them needs a
// rebuild unless a handler updates the widget itself. The handlers keep the row index and look the
// row up again when they run.
void Menu::buildMain(QVBoxLayout* content, double s)
{
    auto* grid = new QGridLayout;
    grid->setSpacing(0);
    content->addLayout(grid);

    const QString heads[3] = {velk::L("Source"), gs ? velk::L("Render delay GS") : velk::L("Render delay"),
                              velk::L("Result")};
    for (int c = 0; c < 3; ++c) {
        auto* cell = new velk::Cell;
        cell->lastColumn = c == 2;
        auto* h = new QHBoxLayout(cell);
        h->setContentsMargins(px(10, s), px(6, s), px(10, s), px(6, s));
        h->addWidget(namedLabel(heads[c], "head"));
        grid->addWidget(cell, 0, c);
    }

    // Collected before the rows are built, because a recording in a later row must also disable
    // the buttons of the earlier ones.
    bool anyRecording = false;
    for (int i = 0; i < rowCount; ++i)
        anyRecording = anyRecording || rows[i].recording;

    for (int i = 0; i < rowCount; ++i) {
        SRow& row = rows[i];
        const bool busy = row.loading || row.recording;
        const bool last = i == rowCount - 1;
        const bool hasAudio = row.loaded && row.audio != nullptr;

        auto makeCell = [&](int column, int spacing) {
            auto* cell = new velk::Cell;
            cell->lastColumn = column == 2;
            cell->lastRow = last;
            auto* v = new QVBoxLayout(cell);
            v->setContentsMargins(px(10, s), px(8, s), px(10, s), px(8, s));
            v->setSpacing(spacing);
            v->addStretch();
            grid->addWidget(cell, i + 1, column);
            return std::make_pair(cell, v);
        };

        // Source cell.
        auto [srcCell, src] = makeCell(0, px(4, s));
        {
            auto* line = new QHBoxLayout;
            QLabel* name = nullptr;
            const bool start = contextLoaded && i == sourceRow;
            name = sourceLabel(srcCell, start ? "start" : "cam", s);
            // The full name goes into the tool tip when the label had to shorten it; a name that
            // fits needs no tip.
            const bool shortened = setOneLine(name, row.name);
            QStringList tip;
            if (shortened)
                tip << row.name;
            if (start)
                tip << velk::L("Started from this source");
            name->setToolTip(tip.join(QLatin1Char('\n')));
            line->addWidget(name);
            line->addStretch();
            // Keeps the width of a 24-unit corner toggle plus a gap of 2 free, so the text does
            // not run under it.
            line->addSpacing(px(24, s) + px(2, s));
            src->addLayout(line);
        }
        {
            auto* line = new QHBoxLayout;
            line->setSpacing(px(6, s));
            velk::IconButton* b = nullptr;
            // With a loaded context a recording comes from the host, so the cell offers a record
            // button; stand-alone rows offer a file to load instead.
            if (contextLoaded) {
                b = new velk::IconButton(velk::Icon::Record, velk::IconButton::Flat);
                b->setToolTip(session
                                  ? velk::L("Start sync recording (hold Flashbeep.mp4 on the phone up to the camera)")
                                  : velk::L("Recording is only possible during a stream session"));
                b->setEnabled(session && !anyRecording && !busy);
                // onRecord runs inside the button's own click, so whatever it calls must put off a
                // rebuild, as recordRow() does with rebuildLater().
                QObject::connect(b, &QAbstractButton::clicked, this, [this, i] {
                    if (onRecord)
                        onRecord(i);
                });
            } else {
                b = new velk::IconButton(velk::Icon::Folder, velk::IconButton::Flat);
                b->setToolTip(velk::L("Load recording (video with audio)"));
                b->setEnabled(!busy);
                // The dialog runs an event loop of its own: it opens after the click has returned, so that a
                // rebuild meanwhile (a host answer) cannot delete the button under its own click.
                QObject::connect(b, &QAbstractButton::clicked, this,
                                 [this, i] { QTimer::singleShot(0, this, [this, i] { openRecording(i); }); });
            }
            b->side = px(30, s);
            b->setFixedSize(b->side, b->side);
            line->addWidget(b);
            line->addStretch();
            src->addLayout(line);
        }
        {
            auto* line = new QHBoxLayout;
            row.label = sourceLabel(srcCell, row.recording ? "rec" : "file", s);
            showFileLine(row);
            if (!row.path.isEmpty())
                row.label->setToolTip(velk::hostShown(QDir::toNativeSeparators(row.path)));
            line->addWidget(row.label);
            line->addStretch();
            line->addSpacing(px(24, s) + px(2, s));
            src->addLayout(line);
        }
        {
            row.progressBar = new QProgressBar;
            row.progressBar->setRange(0, 1000);
            row.progressBar->setTextVisible(false);
            row.progressBar->setFixedHeight(std::max(px(5, s), 3));
            // The fraction from 0 to 1 is scaled to the bar's 1000 steps, so 0.375 gives 375. A
            // negative progress means that there is no bar to show.
            row.progressBar->setValue(row.progress > 0 ? int(row.progress * 1000) : 0);
            row.progressBar->setVisible(row.progress >= 0);
            // Ends where the file line ends: the "Listen" toggle sits in the cell's corner beside it.
            auto* line = new QHBoxLayout;
            line->addWidget(row.progressBar);
            line->addSpacing(px(24, s) + px(2, s));
            src->addLayout(line);
        }
        if (row.loaded) {
            QLabel* p = nullptr;
            if (row.align.ok) {
                p = namedLabel(velk::L("Pattern: %1 marks").arg(row.align.matched), "file");
                // firstMark counts from 0, while the tool tip counts marks from 1.
                p->setToolTip(velk::L("Aligned to the rhythm pattern of Flashbeep.mp4 (from mark %1, %2 ms)")
                                  .arg(row.align.firstMark + 1)
                                  .arg(QStringLiteral("±") + velk::fmtNum(row.align.sdMs, 1)));
            } else {
                p = namedLabel(velk::L("no sync pattern in the audio"), "warn");
                p->setToolTip(velk::L("The beeps of Flashbeep.mp4 were not found in the audio - the recording\n"
                                      "therefore simply starts at 0 (not aligned with the others)."));
            }
            // The "Listen" toggle keeps the cell's bottom corner: the lines below the file line leave it room too.
            auto* line = new QHBoxLayout;
            line->addWidget(p);
            line->addStretch();
            line->addSpacing(px(24, s) + px(2, s));
            src->addLayout(line);
        }
        if (row.loaded && row.trackCount > 1) {
            auto* line = new QHBoxLayout;
            auto* combo = new QComboBox;
            for (int k = 1; k <= row.trackCount; ++k)
                combo->addItem(velk::L("Track %1").arg(k));
            // Filling the box and choosing the current track both change its index. The handler is
            // connected afterwards, so that building the page does not start a load.
            combo->setCurrentIndex(std::max(0, std::min(row.track, row.trackCount - 1)));
            combo->setToolTip(velk::L("Audio track with the reference sound (beeps)"));
            combo->setEnabled(!busy);
            QObject::connect(combo, &QComboBox::currentIndexChanged, this, [this, i](int k) {
                if (k == rows[i].track)
                    return;
                // The load waits until the signal has returned, so that a rebuild cannot delete
                // the box while it is still emitting. The track is compared again because the row
                // may have changed in the meantime.
                QTimer::singleShot(0, this, [this, i, k] {
                    if (i < 0 || i > 3 || k == rows[i].track)
                        return;
                    if (onLoad)
                        onLoad(i, rows[i].path, k);
                });
            });
            line->addWidget(combo);
            line->addStretch();
            line->addSpacing(px(24, s) + px(2, s));
            src->addLayout(line);
        }
        src->addStretch();
        {
            auto* show = new velk::IconButton(velk::Icon::Eye, velk::IconButton::FlatToggle, srcCell);
            show->side = px(24, s);
            show->setFixedSize(show->side, show->side);
            show->setToolTip(velk::L("Show video"));
            show->setEnabled(row.loaded);
            show->setChecked(shownRows.contains(i));
            QObject::connect(show, &QAbstractButton::clicked, this, [this, i](bool on) {
                if (on) {
                    if (shownRows.size() >= 4) {
                        // The click has already checked the toggle, so a refused one is unchecked
                        // here. setChecked() does not emit clicked, so this handler is not entered
                        // again.
                        if (rows[i].showButton)
                            rows[i].showButton->setChecked(false);
                        return;
                    }
                    shownRows.append(i);
                } else {
                    shownRows.removeAll(i);
                }
                if (onChange)
                    onChange();
            });
            row.showButton = show;
            srcCell->badge = show;

            auto* listen = new velk::IconButton(velk::Icon::Speaker, velk::IconButton::FlatToggle, srcCell);
            listen->side = px(24, s);
            listen->setFixedSize(listen->side, listen->side);
            listen->setToolTip(row.loaded && !row.audio ? velk::L("This recording has no audio")
                                                        : velk::L("Listen to this audio (only one at a time)"));
            listen->setEnabled(hasAudio);
            listen->setChecked(row.loaded && i == listenRow);
            // The click sets the row whatever state the toggle ends up in, so a second click on
            // the same row does not switch it off. The rebuild then checks the toggle of listenRow
            // alone; it is put off because it deletes the clicked button.
            QObject::connect(listen, &QAbstractButton::clicked, this, [this, i] {
                listenRow = i;
                // A joinable thread means that the sound output has been started, so the new
                // choice has to be handed to it now.
                if (audioOut.thread.joinable())
                    audioSource();
                QTimer::singleShot(0, this, [this] { rebuild(); });
            });
            srcCell->button = listen;
        }

        // Render-delay cell.
        QVBoxLayout* dl = makeCell(1, px(4, s)).second;
        {
            auto* line = new QHBoxLayout;
            line->setSpacing(px(6, s));
            auto* spin = new FrameSpin;
            spin->setRange(-1000, 500);
            spin->setSuffix(QStringLiteral(" ms"));
            spin->setValue(row.delay);
            spin->setToolTip(velk::L("Render delay in ms; arrow keys/mouse wheel jump by whole frames (OBS stream "
                                     "%1 fps).\nNegative = the picture comes later than the audio.")
                                 .arg(fpsText()));
            line->addWidget(spin);

            auto* as = new velk::IconButton(velk::Icon::AutoSync, velk::IconButton::Flat);
            as->side = px(30, s);
            as->setFixedSize(as->side, as->side);
            as->setToolTip(velk::L("Auto-Sync: determine the delay from the flashes and beeps of Flashbeep.mp4"));
            as->setEnabled(hasAudio && !busy && !anyRecording);
            QObject::connect(as, &QAbstractButton::clicked, this, [this, i] { openAutoPage(i); });
            line->addWidget(as);
            line->addStretch();
            dl->addLayout(line);

            row.effLabel = namedLabel(QString(), "file");
            dl->addWidget(row.effLabel);
            showEff(i);

            auto* res = new QHBoxLayout;
            res->setSpacing(px(4, s));
            // Without an Auto-Sync result the label holds a space rather than no text, so that the
            // line keeps its height when the result comes or goes.
            auto* resLabel =
                namedLabel(row.autoTaken ? QStringLiteral("Auto ±%1 ms · %2/%3")
                                               .arg(row.autoSpread).arg(row.autoHits).arg(row.autoMarks)
                                         : QStringLiteral(" "),
                           "file");
            auto* badge = new velk::CheckBadge;
            badge->checked = true;
            badge->setFixedSize(px(16, s), px(16, s));
            badge->setVisible(row.autoTaken);
            res->addWidget(resLabel);
            res->addWidget(badge);
            res->addStretch();
            dl->addLayout(res);

            // Connected after setValue(), so showing the stored delay does not count as an edit. A
            // real edit clears the applied mark and drops the Auto-Sync result, since neither
            // belongs to the new value. The page is not rebuilt, so the box keeps its focus; the
            // label and badge captured here come from the same build as the box.
            QObject::connect(spin, &QSpinBox::valueChanged, this, [this, i, resLabel, badge](int v) {
                SRow& r = rows[i];
                r.delay = v;
                r.applied = false;
                if (r.autoTaken) {
                    r.autoTaken = false;
                    resLabel->setText(QStringLiteral(" "));
                    badge->hide();
                }
                showEff(i);
                if (onChange)
                    onChange();
            });
        }
        dl->addStretch();

        // Result cell.
        QVBoxLayout* rl = makeCell(2, 0).second;
        {
            auto* line = new QHBoxLayout;
            line->setSpacing(px(6, s));
            if (contextLoaded) {
                auto* pass = new velk::IconButton(velk::Icon::SendToHost, velk::IconButton::Flat);
                pass->image = QImage(velk::g_level != 0 ? QStringLiteral(":/icons/V-32x32.png")
                                                        : QStringLiteral(":/icons/V-16x16.png"));
                pass->side = px(30, s);
                pass->setFixedSize(px(30, s) * 3 / 2, px(30, s));
                pass->setToolTip(gs ? velk::L("Pass render delay GS to Vistrel")
                                    : velk::L("Pass render delay to Vistrel"));
                // A row without an id names no source for the host, and passDelay() would ignore
                // it.
                pass->setEnabled(!row.id.isEmpty());
                QObject::connect(pass, &QAbstractButton::clicked, this, [this, i] {
                    if (onPassDelay)
                        onPassDelay(i);
                });
                line->addWidget(pass);
                auto* ok = new velk::CheckBadge;
                ok->checked = true;
                ok->setFixedSize(px(16, s), px(16, s));
                ok->setVisible(row.applied);
                line->addWidget(ok);
            } else {
                auto* save = new velk::IconButton(velk::Icon::Save, velk::IconButton::Flat);
                save->side = px(30, s);
                save->setFixedSize(save->side, save->side);
                save->setToolTip(velk::L("Save render delay as .txt"));
                // Put off until the click has returned, like the file dialog of the load button.
                QObject::connect(save, &QAbstractButton::clicked, this,
                                 [this, i] { QTimer::singleShot(0, this, [this, i] { saveTxt(i); }); });
                line->addWidget(save);
            }
            line->addStretch();
            rl->addLayout(line);
        }
        rl->addStretch();
    }

    content->addSpacing(px(6, s));
    content->addWidget(sep(s));
    content->addSpacing(px(8, s));
    buildTransport(content, s, true);
}

// Stores progress and status in the row and updates the widgets in place, without a rebuild, so
// that frequent reports stay cheap. The stored values let the next rebuild show the same state. A
// negative fraction hides the bar, and an empty text brings the file name back.
void Menu::setRowProgress(int i, double fraction, const QString& text)
{
    if (i < 0 || i > 3)
        return;
    SRow& r = rows[i];
    r.progress = fraction;
    r.status = text;
    if (r.progressBar) {
        r.progressBar->setVisible(fraction >= 0);
        r.progressBar->setValue(fraction > 0 ? int(fraction * 1000) : 0);
    }
    showFileLine(r);
}

// Describes what the row's delay really does. The negative cases come first, from the stand-alone
// tool to the group and then the plain context; what remains is counted in whole frames. The index
// is not checked here but in showEff().
QString Menu::effText(int i) const
{
    const SRow& r = rows[i];
    const int d = r.delay;
    if (d < 0 && !contextLoaded)
        return velk::L("Delay audio by %1 ms").arg(-d);
    if (d < 0 && r.pardelGroup)
        return velk::L("Vistrel delays the sound of the group");
    if (d < 0)
        return velk::L("effective 0 ms (only the picture can be delayed)");
    if (d > 0 && contextLoaded && r.pardelGroup && gFpsKnown)
        return velk::L("rounded up to whole frames, rest in the sound");
    // At 60 fps 20 ms gives one frame and is shown as 16.7 ms, while 50 ms gives three frames and
    // is shown as 50. The decimal is left out within 0.05 of a whole number, where it would add
    // nothing.
    const int n = frameOf(d);
    const double ms = n * 1000.0 / streamFps();
    const double rounded = std::round(ms);
    return velk::L("effective %1 ms (%2 frames)")
        .arg(velk::fmtNum(ms, std::abs(ms - rounded) <= 0.05 ? 0 : 1))
        .arg(n);
}

void Menu::showEff(int i)
{
    if (i < 0 || i > 3 || !rows[i].effLabel)
        return;
    rows[i].effLabel->setText(effText(i));
}

// Finds the common time line of the loaded rows and brings pos back into it. It has to run again
// after a row's offset, duration or loaded state changes.
void Menu::updateRange()
{
    bool any = false;
    double lo = 0, hi = 0;
    for (int i = 0; i < rowCount; ++i) {
        const SRow& r = rows[i];
        if (!r.loaded)
            continue;
        // The offset is the point in the recording that lies at common time 0. Offset 2 with 10 s
        // of video covers -2 to 8, and offset 0.5 with 12 s covers -0.5 to 11.5; together they
        // span -2 to 11.5.
        const double a = -r.offset;
        const double b = r.info.duration - r.offset;
        // The first loaded row sets both ends. Comparing it with the initial zeros would wrongly
        // stretch a span such as 3 to 13 back to 0.
        if (!any) {
            lo = a;
            hi = b;
            any = true;
        } else {
            lo = std::min(lo, a);
            hi = std::max(hi, b);
        }
    }
    rangeStart = any ? lo : 0;
    rangeEnd = any ? hi : 0;
    // pos counts from rangeStart, not from common time 0, so it is held between 0 and the length
    // of the range. With nothing loaded it becomes 0.
    pos = std::max(0.0, std::min(pos, duration()));
    if (audioOut.thread.joinable())
        audioSource();
}

// Replaces all rows by up to four sources, which may point into the present rows. Playback, jobs
// and players stop first, then the needed values are copied, the slots are reset and filled, and
// the page is rebuilt last. Loaded recordings are not carried over.
void Menu::setRows(const QList<const SRow*>& sources)
{
    playing = false;
    audioOut.stop();
    wasPlaying = false;
    for (SRow& r : rows) {
        if (r.job)
            r.job->cancel();
        if (r.player)
            r.player->close();
    }
    // Copy what the new rows take before the old slots (which may be the sources) go away.
    struct Taken {
        QString id, name;
        bool gsAllowed;
        int delay;
        bool pardelGroup;
    };
    QList<Taken> taken;
    for (const SRow* src : sources) {
        // Sources after the fourth are dropped; a null source is skipped and uses up no slot.
        if (taken.size() == 4)
            break;
        if (src)
            taken.append({src->id, src->name, src->gsAllowed, src->delay, src->pardelGroup});
    }
    for (SRow& r : rows) {
        // Destroying the slot and constructing it again in place resets every field. The
        // generation is read beforehand and put back one higher, so a number remembered for the
        // old row no longer matches the new one.
        const int generation = r.loadGeneration + 1;
        r.~SRow();
        new (&r) SRow;
        r.loadGeneration = generation;
    }
    rowCount = 0;
    // Slots from rowCount on stay in their fresh state, without an id.
    for (const Taken& t : taken) {
        SRow& r = rows[rowCount++];
        r.id = t.id;
        r.name = t.name;
        r.gsAllowed = t.gsAllowed;
        r.delay = t.delay;
        r.pardelGroup = t.pardelGroup;
    }
    // These lists and indices refer to the old rows and would point at unrelated ones now. A
    // negative autoRow also makes the rebuild below return to the main page.
    shownRows.clear();
    autoRow = -1;
    for (int& c : cornerCount)
        c = 0;
    playing = false;
    listenRow = -1;
    pos = 0;
    updateRange();
    rebuild();
}

// Lets the user choose a recording for a row and passes it to onLoad with track 0. The dialog runs
// an event loop of its own, so the row is checked before and after it.
void Menu::openRecording(int i)
{
    if (i < 0 || i >= rowCount)
        return;
    const QString id = rows[i].id;
    QString dir = lastDir;
    // The dialog starts in the folder used last; on the first use it takes ownDir() if that is an
    // existing folder, else toolRoot().
    if (dir.isEmpty()) {
        dir = velk::ownDir();
        if (dir.isEmpty() || !QFileInfo(dir).isDir())
            dir = velk::toolRoot();
    }
    const QString file =
        velk::openFileName(this, velk::L("Load recording"), dir,
                           velk::L("Videos (%1);;All files (*)").arg(QStringLiteral("*.mp4 *.mkv *.mov *.m4v")));
    if (file.isEmpty())
        return;
    // The folder is remembered before the row is checked again, so the next dialog starts there
    // even if this file is dropped.
    lastDir = QFileInfo(file).absolutePath();
    // The host may have replaced the rows while the dialog was open: the file was chosen for the row it showed.
    if (i >= rowCount || rows[i].id != id)
        return;
    if (onLoad)
        onLoad(i, file, 0);
}
