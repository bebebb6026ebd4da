// The pan window: rows, context, layout, result texts, row states and passing a value to the host.
#include "PanWindow.h"

#include "Channel.h"
#include "IconButton.h"
#include "Locale.h"
#include "Localize.h"
#include "Style.h"
#include "Widgets.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QJsonValue>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ondrix {

namespace {

// Shows the three pan rows and passes a measured value to the host. The rows array is the single
// source of what is displayed: state changes are written there, and build() creates all widgets
// from it again on each rebuild(). Only setRowBusy() can update a row's existing widgets in place.
// A run ends through setRowResult(), setRowError() or finishRow(), which frees activeRow so that
// buttons work again and a queued load can start. apply() sends the value and records the host's
// reply in the row.
int roundHalfAway(double v)
{
    const double r = std::round(v); // std::round rounds halves away from zero
    // Values outside int are limited instead of converted, which would be undefined. NaN fails
    // both comparisons and ends as INT_MIN + 1.
    if (!(r > double(INT_MIN)) || !(r < double(INT_MAX)))
        return r > 0 ? INT_MAX : INT_MIN + 1;
    return int(r);
}

// QString::number ignores the user's locale, so the decimal separator is a point everywhere.
QString pointNum(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

// "%1 ms" numbers of the explanation; also the result label's tool tip.
QString explanation(const PanResult& r)
{
    // The order matters: silence also has no side changes, so it must be reported first. Only when
    // both are present do median, range and hits say something.
    if (r.loud == 0)
        return velk::L("No sound in the recording.");
    if (r.audioFlips.empty())
        return velk::L("The sound does not change sides in the recording.");
    return velk::L("Median %1 ms, range %2 .. %3 ms, %4 of %5 jumps")
        .arg(pointNum(r.median, 1), pointNum(r.min, 0), pointNum(r.max, 0))
        .arg(r.hits)
        .arg(r.videoFlipCount);
}

// The name selects the matching rule in build()'s style sheet. maxWidth counts only for wrapped
// labels, and 0 sets no limit. The label has no parent until it is added to a layout.
QLabel* label(const QString& text, const char* name, bool wrap, int maxWidth)
{
    auto* l = new QLabel(wrap ? velk::wrappable(text) : text);
    l->setObjectName(QString::fromLatin1(name));
    if (wrap) {
        l->setWordWrap(true);
        if (maxWidth > 0)
            l->setMaximumWidth(maxWidth);
    }
    return l;
}

} // namespace

// Medians are rounded to whole milliseconds, and a side without hits shows a dash: a right median
// of 12.5 and no left hits give 13 and "-".
QString sidesText(const PanResult& r)
{
    const QString right = r.hitsRight > 0 ? QString::number(roundHalfAway(r.medianRight)) : QStringLiteral("-");
    const QString left = r.hitsLeft > 0 ? QString::number(roundHalfAway(r.medianLeft)) : QStringLiteral("-");
    return velk::L("right %1 / left %2 ms").arg(right, left);
}

PanWindow::PanWindow(velk::Channel* channel_, const QString& root_)
    : channel(channel_), root(root_)
{
    // Per row: the group name used with the host and in comparisons, the label shown, and the
    // field read from the context's values. The row index 0 to 2 is passed through all the
    // callbacks, so the order must stay fixed while the window lives.
    static const char* const keys[3][3] = {
        {"Mics", "Mics", "mics"}, {"TalkVideo", "Talk/Video", "talkVideo"}, {"Captured", "Captured", "captured"}};
    for (int i = 0; i < 3; ++i) {
        rows[i].key = QString::fromLatin1(keys[i][0]);
        rows[i].label = QString::fromLatin1(keys[i][1]);
        rows[i].valueKey = QString::fromLatin1(keys[i][2]);
    }
    onWheel = [this](int step) {
        // The size level stays within 0 to 2; at either end nothing changes and no rebuild is
        // needed.
        const int level = std::clamp(velk::g_level + step, 0, 2);
        if (level == velk::g_level)
            return;
        velk::g_level = level; // for this run only: pan mode does not save the size
        // Deferred so that the widgets are replaced only after the wheel event has been handled.
        QTimer::singleShot(0, this, [this] { rebuild(); });
    };
    build();
}

PanWindow::~PanWindow()
{
    // Job and channel callbacks hold this, so the run is ended before any member is destroyed.
    shutdown();
}

// Takes over the host's settings and redraws. Missing fields fall back to no session, but to
// Video1 and panned Mics being present, so the rows carry no warning without cause.
void PanWindow::setContext(const QJsonObject& c)
{
    setup = velk::hostShown(c.value(QStringLiteral("setup")).toString()); // shown in the title
    option = c.value(QStringLiteral("option")).toInt(-1);
    session = c.value(QStringLiteral("session")).toBool(false);
    video1 = c.value(QStringLiteral("video1")).toBool(true);
    micsPan = c.value(QStringLiteral("micsPan")).toBool(true);
    const QJsonObject values = c.value(QStringLiteral("values")).toObject();
    for (Row& r : rows) {
        if (!values.contains(r.valueKey)) {
            // INT_MIN marks a value the host did not send; build() then leaves out the line with
            // the current value.
            r.current = INT_MIN;
            continue;
        }
        // Host numbers are outside input: whole milliseconds within a sane range, never an overflow.
        const QJsonValue v = values.value(r.valueKey);
        // 12.6 becomes 13 and 1e12 becomes 100000, so a sent value never collides with the INT_MIN
        // marker. A field that is present but not a number counts as 0.
        r.current = v.isDouble() ? int(std::clamp(std::round(v.toDouble()), -100000.0, 100000.0)) : 0;
    }
    rebuild();
}

// Moves the window to the given screen, centres it and brings it to the front. An index out of
// range means the first screen.
void PanWindow::placeOnMonitor(int index)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return;
    QScreen* s = (index >= 0 && index < screens.size()) ? screens[index] : screens.first();
    setScreen(s);
    // The move comes before rebuild() because build() takes its scale from screen(), and the
    // centring comes after it because it needs the new size.
    move(s->geometry().topLeft());
    rebuild();
    const QRect g = s->geometry();
    // QRect's right() is left + width - 1, so a 1920 pixel screen at 0 has its middle at 959; a
    // window 700 wide is then placed at x = 609.
    const int x = (g.left() + g.right()) / 2 - width() / 2;
    const int y = (g.top() + g.bottom()) / 2 - height() / 2;
    placeAt(QPoint(x, y));
    show();
    raise();
    activateWindow();
}

QString PanWindow::title() const
{
    if (setup.isEmpty())
        return velk::L("Pan delay");
    return QStringLiteral("%1 \u00b7 %2").arg(velk::L("Pan delay"), setup);
}

// A value of 120 with a spread of 3.5 and 8 hits in 9 jumps reads "120 ms (±4, 8/9)". A result
// that is not measurable keeps its hit count, so the reader sees how little was found.
QString PanWindow::resultText(const Row& row) const
{
    if (!row.hasResult)
        return {};
    const PanResult& r = row.result;
    if (r.measurable)
        return QStringLiteral("%1 ms (\u00b1%2, %3/%4)")
            .arg(r.valueMs)
            .arg(roundHalfAway(r.spread))
            .arg(r.hits)
            .arg(r.videoFlipCount);
    return QStringLiteral("%1 (%2/%3)").arg(velk::L("not measurable")).arg(r.hits).arg(r.videoFlipCount);
}

// One line of text for a row. An error replaces the result, and the two sides are added only if
// there was at least one hit.
QString PanWindow::rowText(int i) const
{
    if (i < 0 || i > 2)
        return {};
    const Row& row = rows[i];
    if (!row.error.isEmpty())
        return row.error;
    QString t = resultText(row);
    if (row.hasResult && row.result.hits > 0)
        t += QStringLiteral(" | ") + sidesText(row.result);
    return t;
}

// Creates the whole content from rows. It must not keep state of its own, since everything here is
// replaced at the next rebuild().
void PanWindow::build()
{
    const double u = velk::U(screen());
    // Scales a design size to pixels and cuts off the fraction: 15 at a scale of 1.25 gives 18.
    // Thin parts such as the bar therefore get a minimum further down.
    auto px = [u](double v) { return int(v * u); };
    setStyleSheet(
        QStringLiteral(
            "QWidget{color:rgba(255,255,255,230);font-family:'Segoe UI';font-size:%1px;}QLabel#head{font-weight:"
            "bold;}QLabel#cam{font-weight:bold;}QLabel#file{color:rgba(255,255,255,170);}QLabel#warn{color:rgb("
            "251,191,36);}QLabel#rec{color:rgb(248,113,113);font-weight:bold;}QLabel#res{font-weight:bold;font-"
            "size:%2px;}QLabel#bad{color:rgb(248,113,113);}QProgressBar{background:rgba(255,255,255,40);border:"
            "none;border-radius:%3px;}QProgressBar::chunk{background:rgb(168,85,247);border-radius:%3px;}"
            "QPushButton{background:rgba(0,0,0,90);border:1px solid rgba(255,255,255,140);border-radius:%4px;"
            "padding:%5px %6px;}QPushButton:hover{border:1px solid rgb(168,85,247);}QPushButton:disabled{color:"
            "rgba(255,255,255,80);border:1px solid rgba(255,255,255,50);}QPushButton#go{font-weight:bold;}")
            .arg(px(15))
            .arg(px(17))
            .arg(std::max(1, px(2)))
            .arg(px(5))
            .arg(px(3))
            .arg(px(12)));

    QVBoxLayout* content = buildChrome(u);
    // The shared window frame brings buttons that have no use here; each may be null.
    for (velk::IconButton* b : {minimizeButton, settingsButton, dividersButton})
        if (b)
            b->hide();
    for (Row& r : rows) {
        // The previous widgets are gone, so the pointers are cleared before setRowBusy() could use
        // them.
        r.statusLabel = nullptr;
        r.progressBar = nullptr;
    }

    auto* grid = new QGridLayout;
    grid->setSpacing(0);
    content->addLayout(grid);

    const QString heads[3] = {velk::L("Source"), velk::L("Measure"), velk::L("Result")};
    for (int c = 0; c < 3; ++c) {
        auto* cell = new velk::Cell;
        cell->lastColumn = c == 2;
        cell->lastRow = false;
        auto* h = new QHBoxLayout(cell);
        h->setContentsMargins(px(10), px(6), px(10), px(6));
        h->addWidget(label(heads[c], "head", false, 0));
        grid->addWidget(cell, 0, c);
    }

    // A value being passed in one row disables Measure in all rows, as measure() refuses in that
    // case too.
    bool anyApplying = false;
    for (const Row& r : rows)
        anyApplying = anyApplying || r.applying;

    const int widths[3] = {px(250), px(210), px(230)};
    for (int i = 0; i < 3; ++i) {
        Row& row = rows[i];
        velk::Cell* cells[3];
        QVBoxLayout* box[3];
        for (int c = 0; c < 3; ++c) {
            cells[c] = new velk::Cell;
            cells[c]->lastColumn = c == 2;
            cells[c]->lastRow = i == 2;
            cells[c]->setMinimumWidth(widths[c]);
            box[c] = new QVBoxLayout(cells[c]);
            box[c]->setContentsMargins(px(10), px(8), px(10), px(8));
            box[c]->setSpacing(px(4));
            // Together with the stretch added at the end of the row, this centres the content
            // vertically in its cell.
            box[c]->addStretch();
            grid->addWidget(cells[c], i + 1, c);
        }
        // The column width less the left and right margins of 10 each, so wrapped text does not
        // widen the column.
        auto wrapWidth = [&](int c) { return widths[c] - px(20); };

        // Source.
        box[0]->addWidget(label(row.label, "cam", false, 0));
        if (row.key == QLatin1String("Mics"))
            box[0]->addWidget(
                label(velk::L("Please play Swaytone.mp3 at the microphone (e.g. phone)"), "file", true, wrapWidth(0)));
        else if (row.key == QLatin1String("Captured"))
            box[0]->addWidget(label(velk::L("Ondrix plays Swaytone.mp3 itself on the Windows default device"), "file",
                                    true, wrapWidth(0)));

        // Measure.
        if (row.key == QLatin1String("TalkVideo") && !video1) {
            box[1]->addWidget(label(velk::L("Sync only via Video1 (off here)"), "warn", true, wrapWidth(1)));
        } else if (row.key == QLatin1String("Mics") && !micsPan) {
            box[1]->addWidget(label(velk::L("Mics is not panned in this audio option"), "warn", true, wrapWidth(1)));
        } else {
            auto* go = new QPushButton(velk::L("Measure"));
            go->setObjectName(QStringLiteral("go"));
            go->setFocusPolicy(Qt::NoFocus);
            // Matches the conditions in measure(). The tool tips follow the same order and name
            // the first one that is not met.
            go->setEnabled(channel && session && activeRow < 0 && !anyApplying);
            if (!channel)
                go->setToolTip(velk::L("Without Vistrel (channel) Ondrix cannot record."));
            else if (!session)
                go->setToolTip(velk::L("Measuring is only possible during a stream session"));
            else if (activeRow >= 0)
                go->setToolTip(velk::L("Only one measurement at a time"));
            // Measuring rebuilds the window, which deletes this button: not inside its own click.
            QObject::connect(go, &QPushButton::clicked, this,
                             [this, i] { QTimer::singleShot(0, this, [this, i] { measure(i); }); });
            auto* line = new QHBoxLayout;
            line->addWidget(go);
            line->addStretch();
            box[1]->addLayout(line);
        }
        // The status may be the host's own text of any length: it wraps within the column.
        auto* status = label(row.status, row.recording ? "rec" : "file", true, wrapWidth(1));
        status->setVisible(!row.status.isEmpty());
        box[1]->addWidget(status);
        // Kept so that setRowBusy() can change text and progress without a rebuild.
        row.statusLabel = status;
        auto* bar = new QProgressBar;
        // Progress 0 to 1 is shown in thousandths, so 0.37 becomes 370. A negative progress means
        // unknown or idle and hides the bar.
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        bar->setFixedHeight(std::max(3, px(5)));
        bar->setValue(row.progress > 0 ? int(row.progress * 1000) : 0);
        bar->setVisible(row.progress >= 0);
        box[1]->addWidget(bar);
        row.progressBar = bar;

        // Result.
        if (row.current != INT_MIN)
            box[2]->addWidget(label(velk::L("Current value: %1 ms").arg(row.current), "file", false, 0));
        const bool measurable = row.hasResult && row.result.measurable;
        if (!row.error.isEmpty()) {
            box[2]->addWidget(label(row.error, "bad", true, wrapWidth(2)));
        } else if (row.hasResult) {
            // For a measurable value the explanation is only a tool tip; otherwise it is also
            // written out below, as the reason why there is no value.
            const QString why = explanation(row.result);
            auto* res = label(resultText(row), measurable ? "res" : "bad", false, 0);
            res->setToolTip(why);
            box[2]->addWidget(res);
            if (row.result.hits > 0) {
                auto* sides = label(sidesText(row.result), "file", false, 0);
                sides->setToolTip(why);
                box[2]->addWidget(sides);
            }
            if (!measurable)
                box[2]->addWidget(label(why, "file", true, wrapWidth(2)));
        }
        if (!row.applyNote.isEmpty())
            box[2]->addWidget(label(row.applyNote, "bad", true, wrapWidth(2)));

        auto* pass = new velk::IconButton(velk::Icon::SendToHost, velk::IconButton::Style::Flat, nullptr);
        pass->image = QImage(velk::g_level != 0 ? QStringLiteral(":/icons/V-32x32.png")
                                                : QStringLiteral(":/icons/V-16x16.png"));
        const int h = px(30);
        pass->setFixedSize((3 * h) / 2, h);
        if (measurable) {
            // A single row can wait for the host while others stay available, so only this row's
            // applying flag counts here.
            pass->setEnabled(session && activeRow < 0 && !row.applying);
            if (!session)
                pass->setToolTip(velk::L("Applying is only possible during a stream session"));
            else if (row.applying)
                pass->setToolTip(velk::L("Passing to Vistrel") + QStringLiteral(" \u2026"));
            else
                pass->setToolTip(velk::L("Pass pan delay (%1 ms) to Vistrel").arg(row.result.valueMs));
        } else {
            pass->setEnabled(false);
            pass->setToolTip(velk::L("Apply: first measure a valid pan delay"));
        }
        // apply() rebuilds the window and so deletes this button; the call waits until the click
        // has been handled.
        QObject::connect(pass, &QAbstractButton::clicked, this,
                         [this, i] { QTimer::singleShot(0, this, [this, i] { apply(i); }); });
        auto* badge = new velk::CheckBadge;
        badge->checked = true;
        badge->setFixedSize(px(16), px(16));
        // The tick belongs to one value: a new measurement with a different result hides it until
        // that value has been passed too.
        badge->setVisible(measurable && row.applied && row.appliedValue == row.result.valueMs);
        auto* passLine = new QHBoxLayout;
        passLine->setSpacing(px(6));
        passLine->addWidget(pass);
        passLine->addWidget(badge);
        passLine->addStretch();
        box[2]->addLayout(passLine);

        for (QVBoxLayout* b : box)
            b->addStretch();
    }

    finishBuild();
}

// Called often while a run works, so it changes the existing widgets when it can. Whether the
// status looks like a recording is fixed by the label's name at creation, so a change of that flag
// needs a rebuild.
void PanWindow::setRowBusy(int i, double progress, const QString& text, bool recording)
{
    if (i < 0 || i > 2)
        return;
    Row& row = rows[i];
    row.progress = progress;
    row.status = text;
    if (row.recording == recording && row.statusLabel && row.progressBar) {
        row.statusLabel->setText(velk::wrappable(text));
        row.statusLabel->setVisible(!text.isEmpty());
        row.progressBar->setVisible(progress >= 0);
        row.progressBar->setValue(progress > 0 ? int(progress * 1000) : 0);
        return;
    }
    row.recording = recording;
    rebuild();
}

// The common end of a run. It clears the busy state but leaves error and result to the caller,
// which must set them first because the rebuild here shows them.
void PanWindow::finishRow(int i)
{
    if (i < 0 || i > 2)
        return;
    Row& row = rows[i];
    row.status.clear();
    row.progress = -1;
    row.recording = false;
    // Frees the slot only if this row holds it, so ending another row does not release a run in
    // progress.
    if (activeRow == i)
        activeRow = -1;
    rebuild();
    // Deferred so that the next load starts after the caller has finished with this row.
    if (activeRow < 0 && !loadQueue.isEmpty())
        QTimer::singleShot(0, this, [this] { nextLoad(); });
}

void PanWindow::setRowError(int i, const QString& text)
{
    if (i < 0 || i > 2)
        return;
    rows[i].hasResult = false;
    // Must not be empty: build() and rowText() recognise an error by its text alone.
    rows[i].error = text.isEmpty() ? velk::L("(no details)") : text;
    finishRow(i);
}

void PanWindow::setRowResult(int i, const PanResult& result)
{
    if (i < 0 || i > 2)
        return;
    rows[i].result = result;
    rows[i].hasResult = true;
    // An old error would otherwise be shown in place of the new result.
    rows[i].error.clear();
    finishRow(i);
}

// Passes the row's value to the host. Without a measurable result or a session, during a run or
// while this row is still waiting for a reply, it does nothing.
void PanWindow::apply(int i)
{
    if (i < 0 || i > 2)
        return;
    Row& row = rows[i];
    if (ended || !row.hasResult || !row.result.measurable || !session || activeRow >= 0 || row.applying)
        return;
    // Fixed now and captured by the reply, so the row records the value that was sent.
    const int value = row.result.valueMs;
    row.applied = false;
    row.applyNote.clear();
    // With no host to confirm it, the value counts as applied at once.
    if (!channel) {
        row.applied = true;
        row.appliedValue = value;
        row.current = value;
        rebuild();
        return;
    }
    // Set before sending: it blocks a second apply for this row and any new measurement until the
    // reply clears it.
    row.applying = true;
    rebuild();
    QJsonObject payload{{QStringLiteral("mode"), QStringLiteral("pan")},
                        {QStringLiteral("group"), row.key},
                        {QStringLiteral("ms"), value}};
    channel->apply(payload, [this, i, value](const QJsonObject& m) {
        Row& r = rows[i];
        r.applying = false;
        const bool ok = m.value(QStringLiteral("ok")).toBool(false);
        const QJsonValue text = m.value(QStringLiteral("text"));
        // On success this text is only an addition to the log line; on failure it is the reason
        // shown in the row.
        const QString err = text.isString() ? text.toString() : m.value(QStringLiteral("error")).toString();
        if (ok) {
            r.applied = true;
            r.appliedValue = value;
            r.current = value;
            r.applyNote.clear();
            if (channel)
                channel->log(QStringLiteral("info"),
                             QStringLiteral("Ondrix: Pan %1: %2 ms applied%3")
                                 .arg(r.key)
                                 .arg(value)
                                 .arg(err.isEmpty() ? QString() : QStringLiteral(" (") + err + QLatin1Char(')')));
        } else if (err != kGone) {
            // Reached for real refusals only; kGone leaves no note, and the row simply becomes
            // available again.
            r.applyNote = velk::L("Not applied: %1")
                              .arg(err.isEmpty() ? velk::L("(no details)") : velk::hostShown(err));
        }
        // Deferred so that the widgets are replaced after the channel's callback has returned.
        QTimer::singleShot(0, this, [this] { rebuild(); });
    });
}

} // namespace ondrix
