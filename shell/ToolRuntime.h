#pragma once
#include "ToolIdentity.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

class QObject;
class QWidget;

namespace velk {

class Channel;
class ToolShell;
class SettingsPanel;
namespace os { class InstanceLock; }

// The per-process runtime of a tool with windows: settings file, single instance, host channel, first
// placement of the shell and the move offer. Created after the application object; GUI thread only.
class ToolRuntime {
public:
    explicit ToolRuntime(const ToolInfo& info);
    ~ToolRuntime();
    ToolRuntime(const ToolRuntime&) = delete;
    ToolRuntime& operator=(const ToolRuntime&) = delete;

    std::function<void(const QJsonObject&)> onStartContext;
    // Asked when the host closes the channel; unset or true quits.
    std::function<bool()> onHostClosed;

    ToolInfo identity;
    int lang = 0;
    int monitor = 0; // 0-based; stored 1-based
    int menuSize = 1;
    bool noMoveAsk = false;
    QJsonObject settings; // as last read or written; unknown keys survive every save
    Channel* channel = nullptr; // owned
    ToolShell* shell = nullptr;
    SettingsPanel* panel = nullptr;
    QWidget* dialogParent = nullptr;
    bool shown = false;
    bool shellSuppressed = false;
    bool quitting = false;
    // The runtime has asked the application to end. A quit asked before the event loop runs is lost, so the
    // start-up looks here before it enters the loop.
    bool quitAsked = false;
    // The settings file is there but was not read (not a regular file, too large, unreadable): it is left
    // as it is; saves fail as into a write-protected folder, and the values of this run stay in memory.
    bool settingsLeftAlone = false;

    // False when the same tool runs from the same folder already (the user has been told).
    bool claimSingleInstance();
    void wire(ToolShell& shell, SettingsPanel* panel);
    void show(ToolShell& shell, QWidget* dialogParent);
    void place();
    void applyStart(const QJsonObject& start);
    void loadSettings();
    void saveSettings();
    // Ends the application: now from the event loop, or, before the loop runs, through quitAsked.
    void requestQuit();
    // End of input from the host: "bye" at once, open boxes closed (also one that waits before the event
    // loop, such as "already open"), then the end.
    void hostClosed();

    // Name of the single-instance lock: "Local\Velk.<name>.<first 16 hex digits of SHA-1 of the tool root>".
    QString instanceName() const;

    std::unique_ptr<os::InstanceLock> instanceLock; // held for the life of the process
    std::unique_ptr<QObject> context; // owns the runtime's timers and connections; they end with it
};

// Handles "--version", "--install-into" and "--export" before anything else exists. Returns -1 to go on
// with the start, otherwise the exit code (0 done, 1 failed install or export).
int earlyCommandLine(const ToolInfo& info);
// The same on a given argument list (program path first).
int earlyCommandLine(const ToolInfo& info, const QStringList& args);

// The switches whose argument is a path; with one of them the caller's folder becomes the current folder.
extern const QStringList kPathSwitches;

// One line on the error output, once per text in the process; with a host link it also goes to the host as a
// "warn" log line (notes made before the link exists are sent when it connects).
void noteOnce(const QString& text);

namespace detail {
// The settings file's JSON object; empty when it cannot be read or holds no object. Only a regular file of
// at most 16 MB is read; `refusedWhy` gets the reason when something else is at the path (empty otherwise,
// also for a missing file).
QJsonObject readJson(const QString& path, QString* refusedWhy = nullptr);
// Lets the next failed save warn again (the warning is shown once per process).
void resetSaveWarningForTest();
} // namespace detail

} // namespace velk
