#pragma once
#include <QString>
#include <QStringList>

namespace velk {

// How one tool of the family describes itself; filled once at start-up.
struct ToolInfo {
    QString name;
    QString version;
    QString dataFolder;        // one folder under the tool root moved as a whole; may be empty
    QStringList mergeRules;    // "relative/file.json:arrayKey"
    QStringList dataPatterns;  // user data files at the top of the tool's own folder
    QStringList dataFolders;   // sub-folders of the tool's own folder moved as a whole
    QStringList referenceFiles; // files the tool ships in its own folder (reference media): its own, not the user's
    QStringList programFiles;  // copied beside the program on install and export
    QStringList exportFiles;   // copied beside the program on export only
};

// Replaces the whole process-wide record.
void setToolInfo(const ToolInfo& info);
const ToolInfo& toolInfo();

// Path rules. Paths use '/'; folder comparisons ignore letter case.
QString clean(const QString& path);
bool samePath(const QString& a, const QString& b);
bool insideOrSame(const QString& path, const QString& dir);

// Folders of the running tool; empty when the program path cannot be read.
QString exeFile();
QString exeDir();
QString toolRoot();
bool insideVistrel();
bool integratedIn(const QString& root);
QString settingsPath();
QString ownDir();
QString dataDir();

// The host.
QString vistrelRoot();
bool vistrelRunning();
// Replaces every "%VistrelRoot%" (any letter case) by the host folder: `root`, else the installed host,
// else the tool root when running inside the host, else nothing.
QString expandRoot(const QString& path, const QString& root);

namespace detail {
// Makes exeFile() answer `path` instead of the running program; an empty path restores the real one.
void setExeFileForTest(const QString& path);
} // namespace detail

} // namespace velk
