// The Auto-Sync page of a row, its measuring job and the light result window.
#include "SyncTool.h"

#include "Channel.h"
#include "FullView.h"
#include "Locale.h"
#include "Localize.h"
#include "Style.h"
#include "ToolRuntime.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>

// ---- The page ----

void Menu::exitAuto()
{
    // The row is given up at once, but the rebuild waits for the next turn of the event loop: a
    // click handler that led here has returned before the page is built again.
    autoRow = -1;
    QTimer::singleShot(0, this, [this] {
        rebuild();
        if (onPageSwitch)
            onPageSwitch();
    });
}

// Unlike exitAuto(), even autoRow changes only on the later turn, so the current page and its row
// stay matched until then. The onPageSwitch hook set by installAutoSync() cancels a running
// measurement; it comes after rebuild(), so endBusy() works on the widgets that are in place by
// then.
void Menu::openAutoPage(int row)
{
    QTimer::singleShot(0, this, [this, row] {
        autoRow = row;
        playing = false;
        rebuild();
        if (onPageSwitch)
            onPageSwitch();
    });
}

namespace {

// The widest name an Auto-Sync page's source button shows (design units).
constexpr double kSourceButton = 220;

// Shows how many corners the current row has: 0 gives "automatic", 2 gives "2/4 corners", and 4
// clears the text and shows the checked badge. buildAuto() calls it for a new page, the view's
// onQuadChanged after each change.
void showCornerState(Menu* m)
{
    // autoRow indexes cornerCount, which is used for rows 0 to 3; -1 means that no Auto-Sync page
    // is open.
    if (m->autoRow < 0 || m->autoRow > 3 || !m->cornerLabel || !m->cornerBadge)
        return;
    const int n = m->cornerCount[m->autoRow];
    if (n >= 4)
        m->cornerLabel->clear();
    else if (n >= 1)
        m->cornerLabel->setText(velk::L("%1/4 corners - otherwise automatic").arg(n));
    else
        m->cornerLabel->setText(velk::L("automatic"));
    m->cornerBadge->checked = n >= 4;
    m->cornerBadge->update();
    m->cornerBadge->setVisible(n >= 4);
    // The corners are optional, so their count does not hold back the button; only a running
    // measurement does.
    if (m->autoGoButton)
        m->autoGoButton->setEnabled(!m->autoBusy);
}

} // namespace

// Builds the page from autoRow, autoBusy and autoProgress, so a rebuild during a measurement shows
// the same state again. Sizes are design units times s, cut to whole pixels.
void Menu::buildAuto(QVBoxLayout* content, double s)
{
    auto* page = new QVBoxLayout;
    page->setSpacing(int(9 * s));
    content->addLayout(page);

    auto* sources = new QHBoxLayout;
    sources->setSpacing(int(6 * s));
    sources->addWidget(new QLabel(velk::L("Source:")));
    // Rows without a recording or without sound get no button, so a button's position can differ
    // from its row; the click handler therefore captures the row index i by value.
    for (int i = 0; i < rowCount; ++i) {
        if (!rows[i].loaded || !rows[i].audio)
            continue;
        // A host's name may be very long: shortened in the middle beyond a few words, whole in the tool tip.
        auto* b = new QPushButton(this);
        b->ensurePolished(); // the window's sheet gives the font
        // At s = 1.5 the limit is 330 pixels. The comparison below then tells whether the name was
        // shortened and needs the tool tip.
        const QString shown = b->fontMetrics().elidedText(rows[i].name, Qt::ElideMiddle, int(kSourceButton * s));
        b->setText(shown);
        if (shown != rows[i].name)
            b->setToolTip(rows[i].name);
        b->setCheckable(true);
        b->setChecked(i == autoRow);
        b->setFocusPolicy(Qt::NoFocus);
        b->setEnabled(!autoBusy);
        QObject::connect(b, &QPushButton::clicked, this, [this, i] { openAutoPage(i); });
        sources->addWidget(b);
    }
    sources->addStretch();
    page->addLayout(sources);
    page->addWidget(sep(s));

    auto* phone = new QHBoxLayout;
    phone->setSpacing(int(8 * s));
    phone->addWidget(new QLabel(velk::L("Phone screen")));
    phone->addStretch(1);
    cornerLabel = new QLabel;
    cornerLabel->setObjectName(QStringLiteral("file"));
    phone->addWidget(cornerLabel);
    cornerBadge = new velk::CheckBadge;
    cornerBadge->setFixedSize(int(18 * s), int(18 * s));
    phone->addWidget(cornerBadge);
    page->addLayout(phone);

    auto* hint = new QLabel(velk::L("Optional: mark the 4 corners of the phone screen -\non any frame. Mouse wheel = "
                                    "zoom.\nWithout corners, Auto-Sync searches for the flashing area itself."));
    hint->setObjectName(QStringLiteral("file"));
    page->addWidget(hint);
    page->addWidget(sep(s));

    QBoxLayout* transport = buildTransportRow(s, 180, duration() > 0);
    if (timeline) {
        timeline->tickStart = 0;
        timeline->tickStep = 0;
        timeline->update();
    }
    transport->addStretch();
    page->addLayout(transport);
    page->addWidget(sep(s));

    autoGoButton = new QPushButton(QStringLiteral("Auto-Sync"));
    autoGoButton->setObjectName(QStringLiteral("go"));
    autoGoButton->setFocusPolicy(Qt::NoFocus);
    autoGoButton->setToolTip(velk::L("Measures over the whole recording: with 4 set corners inside the marked "
                                     "area,\notherwise in the automatically found flashing area"));
    // Playback stops before the measurement starts. The page knows only the onAutoSync hook;
    // installAutoSync() supplies the work behind it.
    QObject::connect(autoGoButton, &QPushButton::clicked, this, [this] {
        playing = false;
        updateTransport();
        if (onAutoSync)
            onAutoSync();
    });
    page->addWidget(autoGoButton);

    autoProgressBar = new QProgressBar;
    // The bar counts in permille, as the progress posts do, while autoProgress is a fraction:
    // 0.375 is shown as 375.
    autoProgressBar->setRange(0, 1000);
    autoProgressBar->setTextVisible(false);
    // Small scales would make the bar too thin to see: at s = 0.5 the product is cut to 2, and the
    // lower limit makes it 3 pixels.
    autoProgressBar->setFixedHeight(std::max(3, int(5 * s)));
    autoProgressBar->setValue(int(1000 * autoProgress));
    autoProgressBar->setVisible(autoBusy);
    page->addWidget(autoProgressBar);

    // Must stay last: it writes to the label, the badge and the button created above.
    showCornerState(this);
}

// ---- Results ----

namespace {

// A wrapped text of the result window: as wide as its longest line, up to maxWidth, so that a long verdict
// does not wrap into a narrow column beside a short grid.
void fitWrapped(QLabel* l, int maxWidth)
{
    // The plain text is kept because the width is measured on it, not on the wrappable form that
    // the label shows.
    const QString text = l->text();
    l->setText(velk::wrappable(text));
    l->setWordWrap(true);
    l->setMaximumWidth(maxWidth);
    l->setMinimumWidth(velk::oneLineWidth(l, text, maxWidth));
}

// The name picks the style rule (#ok, #bad, #hint). It and the parent are set before fitWrapped()
// measures, as bold text needs more width than plain text.
QLabel* wrappedLabel(QWidget* window, const QString& text, const char* name, int maxWidth)
{
    auto* l = new QLabel(text, window);
    l->setObjectName(QLatin1String(name));
    fitWrapped(l, maxWidth);
    return l;
}

} // namespace

// Turns a measured offset into a whole delay in milliseconds from -1000 to 500, the range
// applyContext() also holds the host's delays to. 12.5 gives 13, -12.5 gives -13, 730.2 gives 500;
// NaN and infinity give 0.
int renderDelayOf(double offsetMs)
{
    if (!std::isfinite(offsetMs))
        return 0;
    const double r = std::round(offsetMs); // half away from zero
    // Clamped while still a double, because converting a value outside the range of int is
    // undefined.
    return int(std::clamp(r, -1000.0, 500.0));
}

// Flattens a measurement into what the result window and onUse need. The flags describe the row at
// the start of the run; loadGeneration and path are not set here but by handleResult().
SyncResult syncResultOf(const ondrix::MeasureResult& m, const QString& name, bool contextLoaded,
                        bool hostRounds, bool cornersSet)
{
    SyncResult r;
    r.name = name;
    r.contextLoaded = contextLoaded;
    r.hostRounds = hostRounds;
    r.cornersSet = cornersSet;
    // Without a found area the coordinates keep their defaults. Readers recognise an empty area by
    // x2 < x1 or y2 < y1.
    if (m.areaFound) {
        r.x1 = m.area.left();
        r.y1 = m.area.top();
        r.x2 = m.area.right();
        r.y2 = m.area.bottom();
    }
    r.marks = m.beeps;
    r.error = m.error;
    // "paired" means that there are pairs to calculate from, "ok" that the measurement counts as a
    // success. A result can be paired and still not ok; without pairs the numbers and ok keep
    // their defaults.
    r.paired = m.pairs.used > 0;
    if (r.paired) {
        r.offsetMs = m.delayMs;
        r.delayMs = renderDelayOf(m.delayMs);
        r.spreadMs = m.pairs.inlierSd;
        r.hits = m.pairs.inliers;
        r.meanSpreadMs = meanSpreadMs(m.pairs);
        r.ok = m.ok;
    }
    return r;
}

// Marked corners win over the rectangle, which is then not looked at.
QString areaText(const SyncResult& r)
{
    if (r.cornersSet)
        return velk::L("marked 4 corners (inner half)");
    if (r.x2 < r.x1 || r.y2 < r.y1)
        return velk::L("automatic - no flashing area found");
    // Both edges belong to the area, hence the + 1: x1 = 100 and x2 = 299 make 200 pixels.
    return velk::L("found automatically (%1 x %2 px at %3, %4)")
        .arg(r.x2 - r.x1 + 1)
        .arg(r.y2 - r.y1 + 1)
        .arg(r.x1)
        .arg(r.y1);
}

ResultWindow::~ResultWindow() = default;

// The window is reused: each result clears the old content and builds everything again at the
// scale of the current screen.
void ResultWindow::build(double s, const SyncResult& r)
{
    scale = s;
    clearAll();
    // Each arg() fills the lowest place marker left, so the order of the calls must match %1 to
    // %5. At s = 1.5 they become 22, 25, 9, 6 and 18 pixels.
    setStyleSheet(
        QStringLiteral(
            "QWidget{color:#111;font-family:'Segoe UI';font-size:%1px;}QLabel#title{font-weight:bold;font-size:%2px;}"
            "QLabel#head{font-weight:bold;color:#444;}QLabel#ok{color:rgb(22,163,74);font-weight:bold;}"
            "QLabel#bad{color:rgb(220,38,38);font-weight:bold;}QLabel#hint{color:#555;}"
            "QPushButton{background:#fff;border:1px solid #9a9a9a;border-radius:%3px;padding:%4px %5px;}"
            "QPushButton:hover{border:1px solid rgb(168,85,247);}"
            "QPushButton#primary{background:rgb(168,85,247);border:1px solid rgb(168,85,247);color:#fff;}"
            "QPushButton:disabled{color:#aaa;border:1px solid #d0d0d0;background:#fff;}")
            .arg(int(15 * s))
            .arg(int(17 * s))
            .arg(int(6 * s))
            .arg(int(4 * s))
            .arg(int(12 * s)));
    QVBoxLayout* v = frameLayout(QStringLiteral("Auto-Sync – %1").arg(r.name));
    // The row's name comes from the host and may be very long: the title wraps as the verdict does.
    if (auto* title = findChild<QLabel*>(QStringLiteral("title")))
        fitWrapped(title, int(420 * s));

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(int(16 * s));
    grid->setVerticalSpacing(int(5 * s));
    grid->setColumnStretch(1, 1); // a wider window widens the values, not the heads
    int line = 0;
    // Appends one line to the grid and moves on through the captured counter. An empty head makes
    // the value read as a continuation of the line above.
    auto add = [&](const QString& head, const QString& value) {
        auto* h = new QLabel(head);
        h->setObjectName(QStringLiteral("head"));
        grid->addWidget(h, line, 0);
        grid->addWidget(new QLabel(value), line, 1);
        ++line;
    };
    if (r.paired) {
        // Shows the measured offset itself, neither rounded to whole milliseconds nor clamped, so
        // it can differ from the render delay below: 730.2 ms measured goes with a delay of 500
        // ms.
        add(velk::L("Measured:"),
            QStringLiteral("%1 ms (%2)")
                .arg(velk::fmtNum(r.offsetMs, 1),
                     r.offsetMs >= 0 ? velk::L("picture before the audio") : velk::L("picture after the audio")));
        QString delay;
        // A positive delay that the host rounds is shown without a frame count, and the note at
        // the end of the grid explains why. Zero falls through to the last case, with or without a
        // host.
        if (r.hostRounds && r.delayMs > 0)
            delay = QStringLiteral("%1 ms").arg(r.delayMs);
        else if (r.delayMs < 0)
            delay = velk::L("%1 ms (picture comes later than the audio)").arg(r.delayMs);
        else
            delay = velk::L("%1 ms = %2 frames").arg(r.delayMs).arg(frameOf(r.delayMs));
        add(velk::L("Render delay:"), delay);
        add(velk::L("Spread:"), velk::L("%1 ms per mark, mean %2 ms")
                                    .arg(QStringLiteral("±") + velk::fmtNum(r.spreadMs, 0),
                                         QStringLiteral("±") + velk::fmtNum(r.meanSpreadMs, 1)));
        add(velk::L("Hits:"), velk::L("%1/%2 marks").arg(r.hits).arg(r.marks));
        add(velk::L("Area:"), areaText(r));
        // The same condition as for the bare value above; the two must change together.
        if (r.hostRounds && r.delayMs > 0)
            add(QString(), velk::L("Vistrel rounds the picture to whole frames of OBS Stream\nand evens out the rest "
                                   "in the audio (Pardel Live)."));
    } else {
        add(velk::L("Hits:"), velk::L("%1/%2 marks").arg(0).arg(r.marks));
        add(velk::L("Area:"), areaText(r));
    }
    v->addLayout(grid);

    QString verdict;
    // The order matters: fewer than 3 marks points to the sound and is tested before the general
    // message. A paired failure with 2 marks asks about silent sound, one with 12 marks says that
    // too few match. Without pairs the measurement's own error is shown, followed by a hint that
    // depends on the corners.
    if (r.paired && r.ok)
        verdict = velk::L("Success: yes");
    else if (r.paired && r.marks < 3)
        verdict = velk::L("Success: no - hardly any sound marks (%1). Was the sound silent or muted?").arg(r.marks);
    else if (r.paired)
        verdict = velk::L("Success: no - too few marks match.");
    else
        verdict = velk::L("Success: no - %1").arg(r.error.isEmpty() ? velk::L("no flashes found.") : r.error) +
                  QLatin1Char('\n') +
                  (r.cornersSet ? velk::L("Are the 4 corners on the phone screen?")
                                : velk::L("Is the phone screen clearly in the picture? Otherwise mark the 4 corners."));
    v->addWidget(wrappedLabel(this, verdict, r.ok ? "ok" : "bad", int(420 * s)));

    // A negative delay needs explaining: with a host context the note tells how the host deals
    // with it, without one what to do in a video editor.
    if (r.paired && r.delayMs < 0)
        v->addWidget(wrappedLabel(
            this,
            r.contextLoaded
                ? velk::L("Note: negative = the sound comes before the picture. If Pardel mixes Live, Vistrel delays "
                          "the sound of the group instead (cameras: microphones; Desktop/Capture Card: Captured); "
                          "otherwise it acts as 0 ms.")
                : velk::L("Note: negative = delay the audio by this value (e.g. sync offset in the video editor)."),
            "hint", int(420 * s)));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(int(10 * s));
    buttons->addStretch();
    auto* back = new QPushButton(velk::L("Back to the selection"));
    auto* use = new QPushButton(velk::L("Use result"));
    use->setObjectName(QStringLiteral("primary"));
    use->setEnabled(r.ok);
    // The window's "#primary" rule outweighs its ":disabled" rule; the button's own sheet lets a disabled
    // "Use result" look disabled, with the same colours.
    use->setStyleSheet(QStringLiteral("QPushButton:disabled{color:#aaa;border:1px solid #d0d0d0;background:#fff;}"));
    // The callbacks are looked up at the click, not now, so they may be set before or after
    // build(). The window is hidden before they run.
    QObject::connect(back, &QPushButton::clicked, this, [this] {
        hide();
        if (onBack)
            onBack();
    });
    QObject::connect(use, &QPushButton::clicked, this, [this] {
        hide();
        if (onUse)
            onUse();
    });
    buttons->addWidget(back);
    buttons->addWidget(use);
    v->addLayout(buttons);

    addClose(s);
    finish();
}

// ---- Handlers ----

namespace {

// Puts the page back to idle. It may be called when nothing runs, as each page switch does, and it
// copes with missing widgets.
void endBusy(Menu* m)
{
    m->autoBusy = false;
    m->autoProgress = 0;
    if (m->autoProgressBar) {
        m->autoProgressBar->hide();
        m->autoProgressBar->setValue(0);
    }
    if (m->autoGoButton)
        m->autoGoButton->setEnabled(m->autoRow >= 0);
}

// Resets the view's zoom, then fills the result window and centres it over the view.
void showResult(SyncRun& run)
{
    Menu* m = run.menu;
    ResultWindow* w = run.result;
    velk::QuadView* view = run.view;
    if (view) {
        view->zoomed = false;
        view->update();
    }
    QScreen* screen = m->screen();
    // Moved to the menu's screen before build(), which takes its scale from that screen.
    // windowHandle() is null as long as the window has no native window.
    if (w->windowHandle() && screen)
        w->windowHandle()->setScreen(screen);
    w->build(velk::U(screen), run.lastResult);
    if (view) {
        const QRect g = view->geometry();
        const QPoint c((g.left() + g.right()) / 2, (g.top() + g.bottom()) / 2);
        // Only after build() does the window have the size needed for centring.
        w->move(c - QPoint(w->width() / 2, w->height() / 2));
    }
    // An unattended run still builds the window and keeps lastResult; it just shows nothing.
    if (!run.unattended) {
        w->show();
        w->raise();
    }
}

// Takes in the outcome of a run, measured or failed, on the menu's thread. `started` holds the
// row's data from the start of the run, as the row may have changed since.
void handleResult(SyncRun& run, const ondrix::MeasureResult& m, const SyncResult& started, int r, int runId)
{
    // Each start, stop and page switch raises autoRunId. If run 7 ends after a page switch made
    // the id 8, its result is dropped and leaves the page untouched.
    if (runId != run.autoRunId)
        return;
    endBusy(run.menu);
    SyncResult res = syncResultOf(m, started.name, started.contextLoaded, started.hostRounds, started.cornersSet);
    // onUse compares these two with the row to make sure that it still holds the measured
    // recording.
    res.loadGeneration = started.loadGeneration;
    res.path = started.path;
    run.lastResult = res;
    run.lastResultRow = r;

    velk::Channel* channel = run.runtime ? run.runtime->channel : nullptr;
    if (channel) {
        // The same choice as in areaText(), but in fixed words, so that the log does not depend on
        // the chosen language.
        QString area;
        if (res.cornersSet)
            area = QStringLiteral("corners (inner half)");
        else if (res.x2 >= res.x1 && res.y2 >= res.y1)
            area = QStringLiteral("auto %1x%2 at %3,%4")
                       .arg(res.x2 - res.x1 + 1)
                       .arg(res.y2 - res.y1 + 1)
                       .arg(res.x1)
                       .arg(res.y1);
        else
            area = QStringLiteral("auto (none found)");
        // The figures come from m, not from res, whose numbers stay at their defaults when nothing
        // was paired.
        channel->log(QStringLiteral("info"),
                     QStringLiteral("Ondrix: Auto-Sync %1: %2 ms, %3/%4 Marken, Streuung %5 ms, area %6")
                         .arg(res.name)
                         .arg(m.delayMs, 0, 'f', 1)
                         .arg(m.pairs.inliers)
                         .arg(m.beeps)
                         .arg(m.pairs.inlierSd, 0, 'f', 1)
                         .arg(area));
    }
    showResult(run);
}

} // namespace

void stopAutoSync(SyncRun& run)
{
    // cancel() alone is not enough: a result or progress step may already wait in the event queue,
    // and only the changed id makes it void.
    ++run.autoRunId;
    run.autoJob.cancel();
    endBusy(run.menu);
}

// Connects the menu, the view and the result window to the run. The menu must exist, and the view
// and the result window get their hooks only if they are already set. The hooks keep a reference
// to run, so it must outlive them.
void installAutoSync(SyncRun& run)
{
    Menu* menu = run.menu;

    // Leaving or changing the page ends the measurement as stopAutoSync() does, and also takes
    // away a result window that belongs to the old page.
    menu->onPageSwitch = [&run] {
        ++run.autoRunId;
        run.autoJob.cancel();
        endBusy(run.menu);
        if (run.result)
            run.result->hide();
        refreshViews(run);
    };

    if (run.view)
        run.view->onQuadChanged = [menu](int index, int bound) {
            if (index < 0 || index > 3)
                return;
            // The count is stored for whichever row changed; the label then shows that of the open
            // row, which may be another one.
            menu->cornerCount[index] = bound;
            showCornerState(menu);
        };

    menu->onAutoSync = [&run] {
        Menu* m = run.menu;
        const int r = m->autoRow;
        if (r < 0 || r > 3 || m->autoBusy || !m->rows[r].loaded)
            return;
        const SRow& row = m->rows[r];
        // Only all four corners count. With one to three the run searches for the area itself, as
        // the label promises.
        const bool cornersSet = run.view && run.view->boundCount(r) == 4;
        std::shared_ptr<QPolygonF> quad;
        // A copy of the corners, so the job does not touch the view and later changes do not reach
        // it. A null quad means automatic search.
        if (cornersSet)
            quad = std::make_shared<QPolygonF>(QPolygonF(QList<QPointF>(run.view->boundQuad(r))));

        SyncResult started;
        started.name = row.name;
        started.contextLoaded = m->contextLoaded != 0;
        // The host's rounding applies only with a context, for a row in the group, and when the
        // context gave a frame rate above 0.
        started.hostRounds = started.contextLoaded && row.pardelGroup && gFpsKnown;
        started.cornersSet = cornersSet;
        started.loadGeneration = row.loadGeneration;
        started.path = row.path;
        const QString path = row.path;
        // Beeps in damaged sound are left out, and a measurement that fails without them says so.
        const ondrix::SoundDamage damage = row.audio ? row.audio->damage : ondrix::SoundDamage();
        const std::vector<double> beeps = ondrix::cleanBeeps(row.marks, damage);
        // With 20 marks of which 2 lie in damaged sound, 18 are measured and leftOut is 2;
        // noteSoundDamage() gets this number.
        const int leftOut = int(row.marks.size() - beeps.size());

        // The new id also voids whatever earlier runs still have in the queue. Setting autoBusy
        // right after it makes the guard above refuse a second start.
        const int runId = ++run.autoRunId;
        m->autoBusy = true;
        m->autoProgress = 0;
        if (m->autoProgressBar) {
            m->autoProgressBar->setValue(0);
            m->autoProgressBar->show();
        }
        if (m->autoGoButton)
            m->autoGoButton->setEnabled(false);

        SyncRun* runPtr = &run;
        // Called from within the job, it only posts: the widgets are touched on the menu's thread.
        // With the menu as context, Qt drops the call if the menu is gone by then.
        auto progressPost = [m, runPtr, runId](int permille) {
            QMetaObject::invokeMethod(
                m,
                [m, runPtr, runId, permille] {
                    // Without this test a late step would switch the busy state back on after a
                    // page switch had ended it.
                    if (runId != runPtr->autoRunId)
                        return;
                    m->autoBusy = true;
                    m->autoProgress = permille / 1000.0;
                    // Read again at each step, because a rebuild may have replaced the bar since
                    // the run began.
                    if (m->autoProgressBar) {
                        m->autoProgressBar->show();
                        m->autoProgressBar->setValue(permille);
                    }
                    if (m->autoGoButton)
                        m->autoGoButton->setEnabled(false);
                },
                Qt::QueuedConnection);
        };

        // The job works on copies, the measuring function included. runPtr is followed only in the
        // posted calls, on the menu's thread.
        run.autoJob.start(
            [m, runPtr, runId, r, path, beeps, damage, leftOut, quad, started, progressPost,
             measureFn = run.measure](const std::atomic<bool>& cancelled) {
                // Posted in 0.5 % steps; -1 / 5 is step 0, so the first post comes at 5 permille.
                int lastPermille = -1;
                // Posts only when the step changes: 0.012 is permille 12, step 2, and 0.014 is
                // still step 2, so nothing is sent. The return value tells the measurement whether
                // to go on; false means cancelled.
                auto progress = [&](double fraction) {
                    const int permille = int(1000 * fraction);
                    if (permille / 5 != lastPermille / 5) {
                        lastPermille = permille;
                        progressPost(permille);
                    }
                    return !cancelled.load();
                };
                ondrix::MeasureResult result;
                // Running out of memory gets its own advice to the user; other exceptions are left
                // to the job's error callback.
                try {
                    result = measureFn(path, beeps, quad.get(), progress);
                    ondrix::noteSoundDamage(result, damage, leftOut);
                } catch (const std::bad_alloc&) {
                    result = ondrix::MeasureResult{};
                    result.error =
                        velk::L("Not enough memory - the recording is too long. Please use a shorter recording.");
                }
                // No result is posted after a cancel; stopAutoSync() and the page switch have
                // already ended the busy state themselves.
                if (cancelled)
                    return;
                QMetaObject::invokeMethod(
                    m, [runPtr, result, started, r, runId] { handleResult(*runPtr, result, started, r, runId); },
                    Qt::QueuedConnection);
            },
            // Any other failure of the job ends the busy state and is shown like a failed measurement.
            [m, runPtr, runId, r, started](const QString& error) {
                // Only the error is filled in, and it takes the same way through handleResult(),
                // so the run id is checked here too.
                ondrix::MeasureResult failed;
                failed.error = error;
                QMetaObject::invokeMethod(
                    m, [runPtr, failed, started, r, runId] { handleResult(*runPtr, failed, started, r, runId); },
                    Qt::QueuedConnection);
            });
    };

    if (run.result)
        run.result->onUse = [&run] {
            Menu* m = run.menu;
            const int r = run.lastResultRow;
            // The rows may have been replaced since the measurement, so the stored index is tested
            // against the present count.
            if (r < 0 || r >= m->rowCount)
                return;
            SRow& row = m->rows[r];
            // Only into the recording that was measured: a reload or new rows since then change the generation.
            if (!row.loaded || row.loadGeneration != run.lastResult.loadGeneration ||
                row.path != run.lastResult.path)
                return;
            row.autoTaken = true;
            // The rounded and clamped delay goes into the row, not the raw offset. The spread is
            // rounded as well: 7.6 becomes 8.
            row.delay = run.lastResult.delayMs;
            row.autoSpread = int(std::round(run.lastResult.spreadMs));
            row.autoHits = run.lastResult.hits;
            row.autoMarks = run.lastResult.marks;
            row.applied = false;
            // As in exitAuto(), the page is rebuilt later, since this code still runs inside the
            // click of "Use result".
            m->autoRow = -1;
            QTimer::singleShot(0, m, [m] {
                m->rebuild();
                if (m->onPageSwitch)
                    m->onPageSwitch();
            });
        };
}
