// Record and apply requests of the sync rows and the host's answers to them.
#include "HostRoad.h"

#include "Channel.h"
#include "Locale.h"
#include "Localize.h"
#include "ToolRuntime.h"

#include <QDir>
#include <QJsonValue>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

QString recordingText()
{
    return QStringLiteral("\u25cf ") + velk::L("Recording") + QStringLiteral(" \u2026");
}

// Whole seconds from the host, without overflow; `fallback` when not a number.
int hostSeconds(const QJsonObject& m, const char* key, int fallback)
{
    const QJsonValue v = m.value(QLatin1String(key));
    // Anything but a JSON number, a quoted "12" or a missing key included, gives the fallback.
    if (!v.isDouble())
        return fallback;
    const double d = v.toDouble();
    // NaN has to go before the clamp: it passes through std::clamp unchanged, and casting it to
    // int is undefined. Otherwise the fraction is cut, so 12.9 gives 12, and 1e12 is held at
    // 1000000000.
    if (std::isnan(d))
        return fallback;
    return int(std::clamp(std::trunc(d), -1e9, 1e9));
}

// The row at `row` still belongs to the source the request was sent for.
bool holds(const Menu* m, int row, const QString& id)
{
    return row >= 0 && row < 4 && m->rows[row].id == id;
}

// The row buttons call the handlers from their own click; a rebuild now would delete the button under it.
void rebuildLater(Menu* m)
{
    // With m as the timer's context object, Qt drops the call if the menu is destroyed first.
    QTimer::singleShot(0, m, [m] { m->rebuild(); });
}

void recordFailed(Menu* m, const QString& text)
{
    QTimer::singleShot(0, m, [m, text] {
        showMessage(m, velk::L("Record"), velk::L("The sync recording failed:") + QLatin1Char('\n') + text);
    });
}

velk::Channel* channelOf(SyncRun& run)
{
    return run.runtime ? run.runtime->channel : nullptr;
}

} // namespace

// Marks the row as recording, sends syncRecord and returns; the first callback takes the final
// answer, the second the progress reports. A successful answer hands the recorded file to onLoad.
void recordRow(SyncRun& run, int r)
{
    Menu* m = run.menu;
    if (run.hostClosed || !m->session || r < 0 || r >= m->rowCount || r >= 4)
        return;
    if (m->rows[r].id.isEmpty())
        return;
    // One recording at a time: while any row records, a request from another row is ignored.
    for (int i = 0; i < m->rowCount && i < 4; ++i)
        if (m->rows[i].recording)
            return;
    velk::Channel* ch = channelOf(run);
    if (!ch) {
        QTimer::singleShot(0, m, [m] {
            showMessage(m, velk::L("Record"), velk::L("Without Vistrel (channel) Ondrix cannot record."));
        });
        return;
    }
    m->stopPlayback();
    m->rows[r].recording = true;
    m->setRowProgress(r, -1, recordingText());
    rebuildLater(m);

    // The callbacks run later, when the slot may hold another source. They keep this copy of the
    // id and compare it through holds() before they touch the row.
    const QString id = m->rows[r].id;
    QJsonObject payload{{QStringLiteral("source"), id}, {QStringLiteral("gs"), m->gs}};
    ch->request(
        QStringLiteral("syncRecord"), payload,
        [&run, m, r, id](const QJsonObject& a) {
            if (!holds(m, r, id))
                return;
            // The flag is cleared before the rebuild, which reads it to enable the buttons.
            // Progress -1 with an empty text hides the bar and brings the file name back.
            m->rows[r].recording = false;
            m->setRowProgress(r, -1, QString());
            m->rebuild();
            const bool ok = a.value(QStringLiteral("ok")).toBool(false);
            const QString text = a.value(QStringLiteral("text")).toString();
            if (ok) {
                const QString path = velk::expandRoot(a.value(QStringLiteral("path")).toString(), run.hostRoot);
                // A success without a file is no recording: nothing to load, and the user is told why.
                if (path.isEmpty()) {
                    recordFailed(m, velk::L("Vistrel did not name the recorded file."));
                    return;
                }
                if (velk::Channel* c = channelOf(run))
                    c->log(QStringLiteral("info"),
                           QStringLiteral("Ondrix: syncRecord %1 -> %2").arg(id, QDir::toNativeSeparators(path)));
                if (m->onLoad)
                    m->onLoad(r, path, 0);
                return;
            }
            // A failure that carries the closing text is dropped without a message box.
            if (text == run.closedText)
                return;
            recordFailed(m, text.isEmpty() ? velk::L("(no details)") : velk::hostShown(text));
        },
        [m, r, id](const QJsonObject& p) {
            // Progress that arrives after the final answer finds the flag cleared and must not
            // bring the bar back.
            if (!holds(m, r, id) || !m->rows[r].recording)
                return;
            const int remaining = hostSeconds(p, "remaining", -1);
            const int of = hostSeconds(p, "of", 0);
            // With `of` 20 and `remaining` 5 the bar stands at 0.75; `remaining` 25 would give
            // -0.25 and is held at 0. If either number is missing, its fallback (-1 or 0) leads to
            // the plain text below, without a bar.
            if (of > 0 && remaining >= 0) {
                // A host counting past its own total must not push the bar beyond its ends.
                const double f = std::clamp(double(of - remaining) / double(of), 0.0, 1.0);
                m->setRowProgress(r, f,
                                  QStringLiteral("\u25cf ") + velk::L("Recording, %1 s left").arg(remaining));
                return;
            }
            const QString t = velk::hostShown(p.value(QStringLiteral("text")).toString());
            m->setRowProgress(r, -1, t.isEmpty() ? recordingText() : QStringLiteral("\u25cf ") + t);
        });
}

// Sends the row's delay to the host and marks the row as applied once the host answers ok. Without
// a channel there is no answer to wait for, so the mark is set at once.
void passDelay(SyncRun& run, int r)
{
    Menu* m = run.menu;
    if (run.hostClosed || r < 0 || r >= m->rowCount || r >= 4 || m->rows[r].id.isEmpty())
        return;
    // The value sent goes no lower than -500, although the delay box reaches -1000: a row at -800
    // sends -500.
    const int value = std::max(m->rows[r].delay, -500);
    velk::Channel* ch = channelOf(run);
    if (!ch) {
        m->rows[r].applied = true;
        rebuildLater(m);
        return;
    }
    const QString id = m->rows[r].id;
    const QString name = m->rows[r].name;
    QJsonObject payload{{QStringLiteral("source"), id}, {QStringLiteral("gs"), m->gs}, {QStringLiteral("delay"), value}};
    ch->apply(payload, [&run, m, r, id, name](const QJsonObject& a) {
        const bool ok = a.value(QStringLiteral("ok")).toBool(false);
        const QJsonValue t = a.value(QStringLiteral("text"));
        // A string under "text" wins, even an empty one; "error" is read when "text" is missing or
        // of another type.
        const QString err = t.isString() ? t.toString() : a.value(QStringLiteral("error")).toString();
        if (ok) {
            if (!holds(m, r, id))
                return;
            m->rows[r].applied = true;
            m->rebuild();
            return;
        }
        if (err == run.closedText)
            return;
        QTimer::singleShot(0, m, [m, name, err = velk::hostShown(err)] {
            // Both values go into one arg() call, so a source name that itself contains "%2" is
            // not filled in again.
            showMessage(m, velk::L("Apply"), velk::L("Vistrel did not apply the render delay (%1):\n%2").arg(name, err));
        });
    });
}
