// The pan measurement flow: recording request, test tone, analysis job, chat loads and their queue.
#include "PanWindow.h"

#include "Channel.h"
#include "Locale.h"
#include "Localize.h"
#include "Media.h"
#include "ToolIdentity.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonValue>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace ondrix {

namespace {

// Runs one pan measurement at a time, from request to result. measure() or loadRecording() takes
// activeRow and a new ticket number from seq. A measurement asks the host to record, for Captured
// with a looped test tone, and passes the reply's path to analyse(); a load goes there directly.
// Decoding and analysis run in job and post back through queued calls, which are dropped once
// their ticket differs from seq. Every outcome ends in finishRow(), which frees activeRow and
// starts the next queued load.
QString recordingText()
{
    return QStringLiteral("\u25cf ") + velk::L("Recording") + QStringLiteral(" \u2026");
}

QString analysingText()
{
    return velk::L("Analysing") + QStringLiteral(" \u2026");
}

// Scales symmetrically, so full scale is 32767 on both sides and -32768 is not produced: 0.5 gives
// 16383.5, stored as 16384, and 1.2 is limited to 32767.
int16_t toSample(float v)
{
    if (v < -1.0f)
        return -32767;
    if (v > 1.0f)
        return 32767;
    return int16_t(std::lround(double(v) * 32767.0));
}

QString toneFile()
{
    return velk::ownDir() + QStringLiteral("/Swaytone.mp3");
}

// Host numbers are outside input: whole seconds read without overflow, anything odd as the default.
int hostInt(const QJsonObject& m, const char* key, int fallback)
{
    // A missing key yields an undefined value, which is not a number either, so it takes the
    // fallback too. A value of 2.9 becomes 2, and the clamp to 1e9 keeps the conversion within
    // int.
    const QJsonValue v = m.value(QLatin1String(key));
    if (!v.isDouble())
        return fallback;
    const double d = v.toDouble();
    if (!std::isfinite(d))
        return fallback;
    return int(std::clamp(std::trunc(d), -1e9, 1e9));
}

} // namespace

// Runs inside the job and works only on its arguments, so it does not touch window state. It fills
// out with interleaved 16-bit stereo at 48 kHz. False with an empty error means cancelled; the
// caller checks the flag itself.
bool PanWindow::decodeTone(const QString& path, const std::atomic<bool>& cancelled, AudioData& out, QString& error)
{
    out = AudioData();
    out.t0 = 0.0;
    if (!QFileInfo::exists(path)) {
        error = velk::L("Swaytone.mp3 not found: %1").arg(QDir::toNativeSeparators(path));
        return false;
    }
    // Declared before audio so that it is destroyed after it.
    velk::MfThread guard;
    velk::MfAudio audio;
    QString openError;
    if (!audio.open(path, &openError, 0)) {
        error = openError.isEmpty() ? velk::L("Audio: file not readable") : openError;
        return false;
    }
    out.channels = 2;
    std::vector<float> all, block;
    long long time = 0;
    int r;
    // 1 means a block was delivered and a negative value an error; anything else ends the loop as
    // the normal end of the file.
    while ((r = audio.read(block, time)) == 1) {
        all.insert(all.end(), block.begin(), block.end());
        if (cancelled)
            return false;
    }
    if (r < 0) {
        error = velk::L("Audio: file not readable");
        return false;
    }
    const int ch = std::max(1, audio.channels);
    // Fewer values than one frame holds, one per channel, count as empty.
    if (all.size() < size_t(ch)) {
        error = velk::L("The audio is empty.");
        return false;
    }
    const size_t frames = all.size() / size_t(ch);
    std::vector<int16_t>& s = out.samples;
    // At the target rate the samples are only converted: mono goes to both sides, and channels
    // beyond the second are dropped.
    if (audio.rate == 48000) {
        s.reserve(frames * 2);
        for (size_t f = 0; f < frames; ++f) {
            s.push_back(toSample(all[f * ch]));
            s.push_back(toSample(all[f * ch + (ch > 1 ? 1 : 0)]));
        }
        return true;
    }
    // Linear resampling to 48 kHz.
    if (frames <= 1 || audio.rate <= 0)
        return true;
    // Source frames to advance per output frame: 44100 Hz gives 0.91875, so the second output
    // frame lies between source frames 0 and 1, with frac 0.91875.
    const double step = double(audio.rate) / 48000.0;
    double pos = 0.0;
    // Each pass reads frames i and i + 1. The first pass relies on the check above for at least
    // two frames; later ones rely on pos + 1 < frames, which keeps i + 1 on or before the last
    // frame.
    do {
        const size_t i = size_t(pos);
        const float frac = float(pos - double(i));
        for (int c = 0; c < 2; ++c) {
            const int src = (c == 1 && ch > 1) ? 1 : 0;
            const float a = all[i * ch + src];
            const float b = all[(i + 1) * ch + src];
            s.push_back(toSample(a + (b - a) * frac));
        }
        pos += step;
    } while (pos + 1 < double(frames));
    return true;
}

// Starts a measurement for row i, or does nothing if the window has ended, channel or session is
// missing, another row is active or a value is still being passed to the host. The button can be
// clicked just before such a change, so the conditions are tested here again.
void PanWindow::measure(int i)
{
    if (ended || !channel || !session || activeRow >= 0 || i < 0 || i > 2)
        return;
    for (const Row& r : rows)
        if (r.applying)
            return;
    Row& row = rows[i];
    if (row.key == QLatin1String("Mics") && !micsPan)
        return;
    // The ticket of this run. Replies and job results carry it, and a later run or shutdown()
    // makes it stale by advancing seq.
    const int t = seq + 1;
    activeRow = i;
    seq = t;
    forget(row);
    row.status = recordingText();
    row.progress = -1;
    row.recording = true;
    rebuild();
    // Only Captured needs the tone from here; the other groups send their request at once.
    if (row.key != QLatin1String("Captured")) {
        sendRequest(i, t);
        return;
    }
    // The tone is decoded once and then reused. The request goes out first and the tone follows
    // 500 ms later, so the recording has a head start.
    if (tone) {
        toneSeq = t;
        sendRequest(i, t);
        QTimer::singleShot(500, this, [this, i, t] { startTone(i, t); });
        return;
    }
    const QString path = toneFile();
    job.start(
        [this, i, t, path](const std::atomic<bool>& cancelled) {
            auto decoded = std::make_shared<AudioData>();
            QString error;
            const bool ok = decodeTone(path, cancelled, *decoded, error);
            // A cancelled job posts nothing, so the row is left to whoever cancelled it.
            if (cancelled)
                return;
            std::shared_ptr<const AudioData> result = ok ? std::move(decoded) : nullptr;
            // The lambda runs in the job, so the queued call is what moves the result to this
            // object's thread, where rows and widgets may be changed.
            QMetaObject::invokeMethod(
                this, [this, i, t, ok, result, error] { toneDecoded(i, t, ok, result, error); },
                Qt::QueuedConnection);
        },
        [this, i, t](const QString& text) {
            QMetaObject::invokeMethod(this, [this, i, t, text] { jobFailed(i, t, text); }, Qt::QueuedConnection);
        });
}

// Continues measure() after decoding. Keeping the tone before sending the request lets startTone()
// find it, and later runs skip the decoding.
void PanWindow::toneDecoded(int i, int t, bool ok, std::shared_ptr<const AudioData> decoded, const QString& error)
{
    if (t != seq)
        return;
    if (!ok || !decoded) {
        setRowError(i, error);
        return;
    }
    tone = std::move(decoded);
    toneSeq = t;
    sendRequest(i, t);
    QTimer::singleShot(500, this, [this, i, t] { startTone(i, t); });
}

void PanWindow::startTone(int i, int t)
{
    // toneSeq still equals t only if stopTone() has not run during the delay. A reply that arrives
    // within the 500 ms therefore keeps the tone from starting late.
    if (t != toneSeq || t != seq || i != activeRow || !tone)
        return;
    toneSeq = 0;
    audioOut.setSource(tone, 0);
    audioOut.loop = true;
    audioOut.start(0);
}

// The group is captured with the ticket because recordReply() needs it for the log and to know
// whether a tone was playing.
void PanWindow::sendRequest(int i, int t)
{
    if (!channel || i < 0 || i > 2)
        return;
    const QString group = rows[i].key;
    channel->request(
        QStringLiteral("syncPanRecord"), QJsonObject{{QStringLiteral("group"), group}},
        [this, i, t, group](const QJsonObject& m) { recordReply(i, t, group, m); },
        [this, i, t](const QJsonObject& m) { recordProgress(i, t, m); });
}

void PanWindow::recordProgress(int i, int t, const QJsonObject& m)
{
    // Finishing a row does not advance seq, so the ticket alone would let late progress through;
    // activeRow shows whether the row is still working.
    if (t != seq || i != activeRow)
        return;
    const int remaining = hostInt(m, "remaining", -1);
    const int of = hostInt(m, "of", 0);
    // With a total of 10 and 3 left, f is 0.7; with 12 left it would be -0.2 and becomes 0.
    if (of > 0 && remaining >= 0) {
        // A host that counts past its own total must not push the bar beyond its ends.
        const double f = std::clamp(double(of - remaining) / double(of), 0.0, 1.0);
        setRowBusy(i, f, QStringLiteral("\u25cf ") + velk::L("Recording, %1 s left").arg(remaining), true);
        return;
    }
    // Without usable numbers the host's text is shown, or the plain recording text if it is empty.
    // Progress -1 hides the bar.
    const QString text = velk::hostShown(m.value(QStringLiteral("text")).toString());
    setRowBusy(i, -1, text.isEmpty() ? recordingText() : QStringLiteral("\u25cf ") + text, true);
}

void PanWindow::recordReply(int i, int t, const QString& group, const QJsonObject& m)
{
    // Tested before stopTone(), so a stale reply cannot silence the tone of a newer run.
    if (t != seq)
        return;
    QString playError;
    // Read before stopTone() stops the output and removes its source.
    if (group == QLatin1String("Captured"))
        playError = audioOut.error();
    stopTone();
    const bool ok = m.value(QStringLiteral("ok")).toBool(false);
    const QJsonValue text = m.value(QStringLiteral("text"));
    // A string in "text" wins even when empty; "error" is read only if "text" is not a string.
    const QString err = text.isString() ? text.toString() : m.value(QStringLiteral("error")).toString();
    if (ok) {
        const QString path = velk::expandRoot(m.value(QStringLiteral("path")).toString(), root);
        if (path.isEmpty()) {
            setRowError(i, velk::L("(no details)"));
            return;
        }
        if (channel) {
            channel->log(QStringLiteral("info"), QStringLiteral("Ondrix: syncPanRecord %1 -> %2")
                                                     .arg(group, QDir::toNativeSeparators(path)));
            if (!playError.isEmpty())
                channel->log(QStringLiteral("warn"), QStringLiteral("Ondrix: Swaytone.mp3: %1").arg(playError));
        }
        analyse(i, t, path);
        return;
    }
    // kGone ends the row without an error message.
    if (err == kGone) {
        finishRow(i);
        return;
    }
    setRowError(i, velk::hostShown(err));
}

// Analyses a recording under the caller's ticket, for measurements and loads alike; activeRow and
// seq must already be set.
void PanWindow::analyse(int i, int t, const QString& path)
{
    if (i < 0 || i > 2)
        return;
    setRowBusy(i, 0, analysingText(), false);
    const QString group = rows[i].key;
    job.start(
        [this, i, t, path, group](const std::atomic<bool>& cancelled) {
            int last = -1;
            const PanResult result = analysePan(path, [&](double f) {
                const int pct = int(100 * f);
                // Posts only when a new 5 % step is reached: 7 is posted, 9 is in the same step,
                // 10 is posted again. Because -1 / 5 is 0 in integer division, nothing is posted
                // below 5; the row already shows 0.
                if (pct / 5 != last / 5) {
                    last = pct;
                    QMetaObject::invokeMethod(
                        this,
                        [this, i, t, pct] {
                            if (t != seq || i != activeRow)
                                return;
                            setRowBusy(i, pct / 100.0,
                                       QStringLiteral("%1 \u2026 %2 %").arg(velk::L("Analysing")).arg(pct), false);
                        },
                        Qt::QueuedConnection);
                }
                // Hands the cancel flag to analysePan() through the callback's return value.
                return !cancelled;
            });
            if (cancelled)
                return;
            QMetaObject::invokeMethod(
                this, [this, i, t, result, path, group] { analysisResult(i, t, result, path, group); },
                Qt::QueuedConnection);
        },
        [this, i, t](const QString& text) {
            QMetaObject::invokeMethod(this, [this, i, t, text] { jobFailed(i, t, text); }, Qt::QueuedConnection);
        });
}

void PanWindow::analysisResult(int i, int t, const PanResult& r, const QString& path, const QString& group)
{
    if (t != seq)
        return;
    if (channel) {
        const QString file = QFileInfo(path).fileName();
        if (r.ok) {
            // A side without hits has no median to show, so it is logged as a dash.
            const QString right = r.hitsRight > 0 ? QString::number(r.medianRight, 'f', 1) : QStringLiteral("-");
            const QString left = r.hitsLeft > 0 ? QString::number(r.medianLeft, 'f', 1) : QStringLiteral("-");
            channel->log(
                QStringLiteral("info"),
                QStringLiteral("Ondrix: Pan %1: %2 ms (R %3 / L %4 ms, R-L %5 ms%6), median %7 ms, range %8..%9 ms, "
                               "%10/%11 jumps%12 (%13)")
                    .arg(group)
                    .arg(r.valueMs)
                    .arg(right, left, QString::number(r.rightMinusLeft, 'f', 1),
                         r.oneSided ? QStringLiteral(", one direction only") : QString(),
                         QString::number(r.median, 'f', 1), QString::number(r.min, 'f', 0),
                         QString::number(r.max, 'f', 0))
                    .arg(r.hits)
                    .arg(r.videoFlipCount)
                    .arg(r.measurable ? QString() : QStringLiteral(", not measurable"), file));
        } else {
            channel->log(QStringLiteral("info"), QStringLiteral("Ondrix: Pan %1: %2 (%3)").arg(group, r.error, file));
        }
    }
    // ok only says that the analysis produced figures; such a result can still be not measurable,
    // and the row then shows that.
    if (r.ok)
        setRowResult(i, r);
    else
        setRowError(i, r.error);
}

void PanWindow::jobFailed(int i, int t, const QString& text)
{
    if (t == seq)
        setRowError(i, text);
}

// True means the request was taken on, including when it is queued or ends as a row error; false
// means the window has ended or the group is unknown. Unlike measure(), it needs neither a session
// nor a channel.
bool PanWindow::loadRecording(const QString& group, const QString& path)
{
    if (ended)
        return false;
    int i = -1;
    for (int k = 0; k < 3; ++k)
        if (rows[k].key == group)
            i = k;
    if (i < 0) {
        if (channel)
            channel->log(QStringLiteral("warn"),
                         QStringLiteral("Ondrix: pan load for unknown group \"%1\" ignored").arg(group));
        return false;
    }
    // The path is queued as received and is expanded only when its turn comes.
    if (activeRow >= 0) {
        loadQueue.append({group, path});
        if (channel)
            channel->log(QStringLiteral("info"), QStringLiteral("Ondrix: pan load %1 waits -- %2 is still working")
                                                     .arg(group, rows[activeRow].key));
        return true;
    }
    Row& row = rows[i];
    forget(row);
    if (row.key == QLatin1String("Mics") && !micsPan) {
        // setRowError() ends in finishRow(), so a load that fails here still lets the next queued
        // one start.
        setRowError(i, velk::L("Mics is not panned in this audio option"));
        return true;
    }
    const QString path2 = velk::expandRoot(path, root);
    if (path2.isEmpty()) {
        setRowError(i, velk::L("(no details)"));
        return true;
    }
    const int t = seq + 1;
    activeRow = i;
    seq = t;
    row.status = analysingText();
    row.progress = 0;
    row.recording = false;
    rebuild();
    if (channel)
        channel->log(QStringLiteral("info"),
                     QStringLiteral("Ondrix: pan load (chat) %1 -> %2").arg(group, QDir::toNativeSeparators(path2)));
    analyse(i, t, path2);
    return true;
}

void PanWindow::nextLoad()
{
    // Tested again because the call is deferred and another run may have taken activeRow
    // meanwhile. The queue then stays as it is until that run's finishRow().
    if (ended || activeRow >= 0 || loadQueue.isEmpty())
        return;
    const QPair<QString, QString> next = loadQueue.takeFirst();
    loadRecording(next.first, next.second);
}

void PanWindow::stopTone()
{
    // Also invalidates a startTone() still waiting on its timer. The decoded tone itself stays in
    // the tone member for the next run.
    toneSeq = 0;
    audioOut.stop();
    audioOut.loop = false;
    audioOut.setSource(nullptr, 0);
}

void PanWindow::shutdown()
{
    // Set first, so that measure(), loadRecording(), nextLoad() and apply() refuse from here on.
    ended = true;
    loadQueue.clear();
    stopTone();
    job.cancel();
    ++seq; // whatever the job posted before it ended is dropped
}

// Clears the last outcome before a new run. The old figures may stay in row.result because they
// are read only when hasResult is set; current stays too, as it is the host's value.
void PanWindow::forget(Row& row)
{
    row.hasResult = false;
    row.error.clear();
    row.applied = false;
    row.applyNote.clear();
}

} // namespace ondrix
