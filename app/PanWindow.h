#pragma once
// The pan tool's window: one row per audio group of the host, each measured from a recording the host makes
// (or hands over in a chat load) and passed back to the host as the group's pan delay.
#include "MenuWindow.h"
#include "PanCore.h"
#include "Playback.h"
#include "SyncCore.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <climits>
#include <memory>

class QLabel;
class QProgressBar;

namespace velk {
class Channel;
}

namespace ondrix {

// The text of the answers the channel makes up when the host has gone; such answers end a request silently.
inline const QString kGone = QStringLiteral("Vistrel closed the connection");

class PanWindow : public velk::MenuWindow {
public:
    struct Row {
        QString key;      // sent as "group", matched against chat loads
        QString label;
        QString valueKey; // key in the context's "values"
        int current = INT_MIN; // host's current pan delay, INT_MIN unknown
        bool hasResult = false;
        PanResult result;
        QString error;
        QString status;
        double progress = -1; // -1: no bar
        bool recording = false;
        bool applying = false;
        bool applied = false;
        int appliedValue = 0;
        QString applyNote;
        QLabel* statusLabel = nullptr;       // widgets of the current build only
        QProgressBar* progressBar = nullptr;
    };

    PanWindow(velk::Channel* channel, const QString& root);
    ~PanWindow() override;

    velk::Channel* channel = nullptr; // not owned; null: nothing is recorded or sent
    QString root;                     // host root for "%VistrelRoot%" in recorded paths
    QString setup;
    int option = -1;
    bool session = false;
    bool video1 = true;
    bool micsPan = true;
    Row rows[3];
    int activeRow = -1; // one measurement at a time
    int seq = 0;        // measurement token; answers of older tokens are dropped
    int toneSeq = 0;    // token whose test tone is still to start, 0 none
    Job job;
    AudioOut audioOut;
    std::shared_ptr<const AudioData> tone;
    QList<QPair<QString, QString>> loadQueue; // (group, path) chat loads waiting for a free window
    bool ended = false; // shut down (about to quit, or the host has gone): nothing new starts

    void setContext(const QJsonObject& context);
    void placeOnMonitor(int index);
    QString title() const override;
    void build() override;
    QString resultText(const Row& row) const;
    QString rowText(int row) const;
    void apply(int row);

    void setRowBusy(int row, double progress, const QString& text, bool recording);
    void setRowError(int row, const QString& text);
    void setRowResult(int row, const PanResult& result);
    void finishRow(int row);

    // Measurement flow.
    void measure(int row);
    void sendRequest(int row, int token);
    void analyse(int row, int token, const QString& path);
    bool loadRecording(const QString& group, const QString& path);
    void nextLoad();
    void stopTone();
    void shutdown();

    // The test tone as stereo 16-bit at 48 kHz; false with a translated text. Runs on the job's thread.
    static bool decodeTone(const QString& path, const std::atomic<bool>& cancelled, AudioData& out, QString& error);

private:
    void startTone(int row, int token);
    void toneDecoded(int row, int token, bool ok, std::shared_ptr<const AudioData> decoded, const QString& error);
    void recordReply(int row, int token, const QString& group, const QJsonObject& reply);
    void recordProgress(int row, int token, const QJsonObject& message);
    void analysisResult(int row, int token, const PanResult& result, const QString& path, const QString& group);
    void jobFailed(int row, int token, const QString& text);
    void forget(Row& row);
};

// "right %1 / left %2 ms" of a result.
QString sidesText(const PanResult& result);

} // namespace ondrix
