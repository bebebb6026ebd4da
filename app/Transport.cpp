// The sync menu's transport with the "Delays" toggle, the playback tick on the sound output's clock, and the
// render-delay text file.
#include "SyncTool.h"

#include "Localize.h"
#include "Locale.h"
#include "ToolIdentity.h"

#include <QBoxLayout>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QSaveFile>

void Menu::buildTransport(QBoxLayout* content, double s, bool withDelays)
{
    const bool enabled = duration() > 0;
    QBoxLayout* row = buildTransportRow(s, withDelays ? 230 : 180, enabled);
    if (timeline) {
        timeline->tickStart = 0;
        timeline->tickStep = 0;
        timeline->update();
    }
    if (withDelays) {
        row->addSpacing(int(6 * s));
        auto* b = new QPushButton(velk::L("Delays"), this);
        b->setCheckable(true);
        // Set before the connect below, so restoring the stored state does not run the handler and
        // call onChange while the menu is still being built.
        b->setChecked(delaysOn);
        b->setFocusPolicy(Qt::NoFocus);
        b->setToolTip(velk::L("On (purple): playback with the render delays\nOff: original without delays"));
        QObject::connect(b, &QPushButton::toggled, this, [this](bool on) {
            delaysOn = on;
            if (onChange)
                onChange();
        });
        row->addWidget(b);
    }
    row->addStretch();
    content->addLayout(row);
}

// Gives the output the audio of the row listened to, with rangeStart plus the row's offset: 10 and
// 0.25 give 10.25. An index out of range or a row not loaded clears the source.
void Menu::audioSource()
{
    if (listenRow >= 0 && listenRow < rowCount && rows[listenRow].loaded) {
        const SRow& r = rows[listenRow];
        audioOut.setSource(r.audio, rangeStart + r.offset);
    } else {
        audioOut.setSource(nullptr, 0);
    }
}

void Menu::tick()
{
    // Restarted before the early return below, so ticks that arrive while paused keep dt down to
    // one tick's time and playback does not jump on resuming.
    const double dt = double(tickClock.restart());
    // Only a change of playing starts or stops the sound; the source is set before start so that
    // the output begins with the current row.
    if (playing != wasPlaying) {
        wasPlaying = playing;
        if (playing) {
            audioSource();
            if (listenRow >= 0 && listenRow < rowCount && rows[listenRow].audio)
                audioOut.start(pos);
        } else {
            audioOut.stop();
        }
    }
    if (!playing)
        return;
    // With an output thread its clock sets pos; until that clock gives a time, pos stands still.
    // After an output error, or without a thread, elapsed time moves it: 20 ms adds 0.02.
    if (audioOut.thread.joinable()) {
        double t = 0;
        if (!audioOut.error().isEmpty())
            pos += dt / 1000.0;
        else if (audioOut.clock(t))
            pos = t;
    } else {
        pos += dt / 1000.0;
    }
    // At the end pos is held at the duration and playing is cleared; the sound stops on the next
    // tick, which sees the change.
    const double d = duration();
    if (pos >= d) {
        pos = d;
        playing = false;
    }
    updateTransport();
    if (onChange)
        onChange();
}

QString renderDelayLine(const SRow& row)
{
    QString line = velk::L("%1: render delay %2 ms").arg(row.name, QString::number(row.delay));
    // A negative delay gets no frame count.
    if (row.delay >= 0)
        line += QLatin1Char(' ') + velk::L("(%1 frames at %2 fps)").arg(frameOf(row.delay)).arg(fpsText());
    if (row.autoTaken)
        line += QStringLiteral(", Auto-Sync ±%1 ms, ").arg(row.autoSpread) +
                velk::L("%1/%2 marks").arg(row.autoHits).arg(row.autoMarks);
    if (!row.path.isEmpty())
        line += QStringLiteral(", ") + velk::L("recording %1").arg(QFileInfo(row.path).fileName());
    return line;
}

bool Menu::writeTxt(int i, const QString& file) const
{
    if (i < 0 || i > 3)
        return false;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an existing file as it was.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = renderDelayLine(rows[i]).toUtf8() + "\r\n";
    if (out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

void Menu::saveTxt(int i)
{
    if (i < 0 || i >= rowCount)
        return;
    QString dir = velk::ownDir();
    if (dir.isEmpty())
        dir = velk::toolRoot();
    QDir().mkpath(dir);
    // Both parts in one pass: a '%' in the folder or the name must not be taken for a placeholder.
    const QString proposal = QStringLiteral("%1/%2 Render-Delay.txt").arg(dir, rows[i].name);
    // Copied before the dialog opens, to tell afterwards whether index i still means the same row.
    const QString id = rows[i].id;
    const QString file =
        velk::saveFileName(this, velk::L("Save render delay"), proposal, QStringLiteral("Text (*.txt)"));
    if (file.isEmpty())
        return;
    // The rows may have been replaced while the dialog was open.
    if (i >= rowCount || rows[i].id != id)
        return;
    if (!writeTxt(i, file))
        showMessage(this, velk::L("Save"), velk::L("The file cannot be written."));
}
