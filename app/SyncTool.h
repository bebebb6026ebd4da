#pragma once
// The sync tool: its menu window with the four recording rows, the Auto-Sync result window and the run state
// that the start-up shares with the handlers of the rows, Auto-Sync, the host road and the self-test.
#include "MenuWindow.h"
#include "Playback.h"
#include "SourceMf.h"
#include "SyncCore.h"
#include "AudioLoad.h"
#include "ToolIdentity.h"
#include "Widgets.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QSpinBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace velk {
class CheckBadge;
class IconButton;
class QuadView;
class SettingsPanel;
class ToolRuntime;
class ToolShell;
} // namespace velk

namespace ondrix {
class PanWindow;
}

// The host stream's frame rate (60 until a context gives one) and whether a context gave it. Written only by
// the context applier.
extern double gStreamFps;
extern bool gFpsKnown;

// gStreamFps as the frame rounding uses it: a rate that is not finite, not positive or absurd would overflow
// the conversions, so it counts as 60 (not finite or not above 0) or is held to 1 .. 1000 frames per second.
double streamFps();
// Whole stream frames in a delay, rounded toward zero (1e-9 of slack on frame boundaries).
int frameOf(int ms);
// Milliseconds of a frame count, rounded away from zero.
int msOfFrame(int frames);
// Picture shift in seconds that a row's render delay causes with "Delays" on (see refreshViews).
double delayShift(int delayMs, bool contextLoaded);
// gStreamFps as text: no decimals when it lies within 0.005 of a whole number, else two.
QString fpsText();

// One recording row of the sync menu.
struct SRow {
    SRow();
    ~SRow();
    SRow(const SRow&) = delete;
    SRow& operator=(const SRow&) = delete;

    QString id;
    QString name;
    bool gsAllowed = false;
    bool pardelGroup = false;
    QString path;
    bool loaded = false;
    velk::MediaInfo info;
    double avShift = 0;
    int audioTracks = 0;
    int trackCount = 0;
    int track = 0;
    std::shared_ptr<const ondrix::AudioData> audio;
    std::vector<double> marks;
    ondrix::AlignResult align;
    double offset = 0;
    int delay = 0;
    bool autoTaken = false;
    int autoSpread = 0;
    int autoHits = 0;
    int autoMarks = 0;
    bool applied = false;
    ondrix::Job* job = nullptr;
    int loadGeneration = 0;
    double progress = -1;
    QString status;
    bool recording = false;
    bool loading = false;
    ondrix::VideoPlayer* player = nullptr;
    QImage image;
    velk::IconButton* showButton = nullptr;
    QLabel* label = nullptr;
    QLabel* effLabel = nullptr;
    QProgressBar* progressBar = nullptr;
};

// The render-delay spin box: its arrow keys and wheel step by whole stream frames.
class FrameSpin : public QSpinBox {
public:
    using QSpinBox::QSpinBox;
    void stepBy(int steps) override;
};

// The value a FrameSpin step of `steps` leads to from v (before clamping to the box's range).
int frameStep(int v, int steps);

// The sync tool's floating menu window and the holder of its rows.
class Menu : public velk::TransportMenu {
public:
    Menu();
    ~Menu() override;

    std::function<void()> onPageSwitch;
    std::function<void()> onAutoSync;
    std::function<void(int row)> onRecord;
    std::function<void(int row)> onPassDelay;
    std::function<void(int row, const QString& path, int audioTrack)> onLoad;
    int contextLoaded = 0;
    int sourceRow = 0;
    bool gs = false;
    bool session = false;
    SRow rows[4];
    int rowCount = 0;
    QList<int> shownRows;
    int autoRow = -1;
    int cornerCount[4] = {0, 0, 0, 0};
    bool delaysOn = true;
    int listenRow = -1;
    bool autoBusy = false;
    double autoProgress = 0;
    ondrix::AudioOut audioOut;
    double rangeStart = 0;
    double rangeEnd = 0;
    QString lastDir;
    QPushButton* autoGoButton = nullptr;
    QLabel* cornerLabel = nullptr;
    velk::CheckBadge* cornerBadge = nullptr;
    QProgressBar* autoProgressBar = nullptr;
    QTimer* tickTimer = nullptr;
    QElapsedTimer tickClock;
    bool wasPlaying = false;

    void build() override;
    QString title() const override;
    double duration() const override;
    double stepFps() const override;

    void buildMain(QVBoxLayout* content, double s);
    void buildAuto(QVBoxLayout* content, double s);
    void exitAuto();
    // Switches to the Auto-Sync page of a row; deferred, as it is called from a button of the page it replaces.
    void openAutoPage(int row);
    void buildTransport(QBoxLayout* content, double s, bool withDelays);
    void audioSource();
    void tick();
    void saveTxt(int row);
    // The open dialog of a row's folder button; the chosen file goes to onLoad when the row is still the same.
    void openRecording(int row);
    // Writes the row's render-delay line to file; false (with the box shown by saveTxt) when it fails.
    bool writeTxt(int row, const QString& file) const;

    // Replaces every row slot by a fresh row holding id, name, gsAllowed, delay and pardelGroup of the
    // first four sources.
    void setRows(const QList<const SRow*>& sources);
    void setRowProgress(int row, double fraction, const QString& text);
    void showEff(int row);
    void updateRange();

    // Stops playback and the sound output.
    void stopPlayback();
    // The effective-delay text of a row.
    QString effText(int row) const;
};

// The render-delay text line of a row (without the line end).
QString renderDelayLine(const SRow& row);

// Outcome of one Auto-Sync run as the result window shows it.
struct SyncResult {
    QString name;
    bool ok = false;
    bool paired = false;
    QString error;
    double offsetMs = 0;
    int delayMs = 0;
    double spreadMs = 0;
    double meanSpreadMs = 0;
    int hits = 0;
    int marks = 0;
    bool contextLoaded = false;
    bool hostRounds = false;
    bool cornersSet = false;
    int x1 = 0;
    int y1 = 0;
    int x2 = -1;
    int y2 = -1;
    // Which recording was measured: the row's load generation and path when the run started, so that
    // "Use result" goes only into a row that still holds that recording.
    int loadGeneration = -1;
    QString path;
};

// The summary of a measurement.
SyncResult syncResultOf(const ondrix::MeasureResult& m, const QString& name, bool contextLoaded,
                        bool hostRounds, bool cornersSet);
QString areaText(const SyncResult& result);
// A measured offset in ms as the render delay: rounded half away from zero, held to -1000 .. 500.
int renderDelayOf(double offsetMs);

class ResultWindow : public velk::LightWindow {
public:
    ~ResultWindow() override;

    std::function<void()> onBack;
    std::function<void()> onUse;

    void build(double scale, const SyncResult& result);
};

// The run state of qMain, shared by reference with every handler of the sync tool.
struct SyncRun {
    ondrix::Job autoJob;
    int autoRunId = 0;
    SyncResult lastResult;
    int lastResultRow = -1;
    QString viewKey;
    QString hostRoot;
    QString closedText = QStringLiteral("Vistrel closed the connection");
    ondrix::PanWindow* panWindow = nullptr;
    QList<QJsonObject> pendingPanLoads;
    bool startShown = false;
    // A render-delay start has decided the run (a pan start decides it through panWindow).
    bool renderDelayRun = false;
    // The host has closed the link: nothing new starts any more.
    bool hostClosed = false;

    velk::ToolRuntime* runtime = nullptr;
    velk::QuadView* view = nullptr;
    Menu* menu = nullptr;
    velk::ToolShell* shell = nullptr;
    velk::SettingsPanel* panel = nullptr;
    ResultWindow* result = nullptr;
    QStringList args;
    // The self-test runs: message boxes are printed instead of waiting for a person.
    bool unattended = false;
    // The Auto-Sync measurement; tests put a stand-in here.
    std::function<ondrix::MeasureResult(const QString&, const std::vector<double>&, const QPolygonF*,
                                        const ondrix::Progress&)>
        measure = ondrix::measure;
};

// The tool's modal warning box (one OK button, light style). Unattended runs print it as one line instead.
void showMessage(QWidget* parent, const QString& title, const QString& text);
// Makes showMessage print instead of waiting (the self-test).
void setUnattended(bool on);

// Builds the view's pictures from the menu's state at the transport position.
void refreshViews(SyncRun& run);

// Handlers installed by the start-up.
void installLoad(SyncRun& run);
void installAutoSync(SyncRun& run);
void stopAutoSync(SyncRun& run);
// The view's minimize handler and the settings panel's language handler.
void installWindowHandlers(SyncRun& run);
// Stops the Auto-Sync job, playback, every row's load job and frame player.
void stopEverything(SyncRun& run);

// The window start-up, the event loop and the end sequence; returns the exit code.
int runWindows(const velk::ToolInfo& info, int argc, char** argv);

// "--selftest": returns the exit code.
int runSelfTest(SyncRun& run);
