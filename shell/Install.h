#pragma once
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QVersionNumber>

class QWidget;

namespace velk {

// One data transfer: a whole tree, or with filters only the matching files directly in `from`.
struct Transfer {
    QString from;
    QString to;
    QStringList filters; // wildcards, any letter case
};

// Outcome of one or more tree transfers; zeroed by the caller.
struct TreeStats {
    int moved = 0;
    int renamed = 0;
    int merged = 0;
    int identical = 0;
    QStringList failed;  // source paths, native separators
    QStringList skipped; // source paths of things that are no regular file (pipes, devices): left alone
};

// The file version of <root>/bin/Qt6Core.dll; null when it cannot be read.
QVersionNumber vistrelQtVersion(const QString& root);

// Runtime libraries and Qt plug-in folders an export takes from the host's "bin" folder when present.
extern const QStringList kExportDlls;
extern const QStringList kExportPluginDirs;

// Command-line install into the host folder `root` and export of a stand-alone copy into `target`.
// On failure `err` receives the translated message; `notes` receives, one line each, what the user must know
// of a success (data that stayed or was only copied, files skipped).
bool installInto(const QString& root, QString* err = nullptr, QStringList* notes = nullptr);
bool exportTool(const QString& target, QString* err = nullptr, QStringList* notes = nullptr);

// The offer, shortly after a stand-alone start, to move the tool into the installed host. True when the tool
// has been copied and started there and the caller must quit. `noMoveAsk` is the in-out "don't ask again".
bool offerMove(QWidget* parent, bool* noMoveAsk);
// Run by the moved copy at start-up: waits for the old process and moves the old folder to the recycle bin.
void afterMove(const QStringList& args, QWidget* parent);

// Modal message box in the shared light style with translated button texts; with a checkbox text a checkbox
// is added and its final state stored in `checked`.
QMessageBox::StandardButton box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                                const QString& checkText = QString(), bool* checked = nullptr);
void info(QWidget* parent, const QString& title, const QString& text);
void warn(QWidget* parent, const QString& title, const QString& text);

// The file work underneath, open to the tests.
namespace detail {
bool copyOver(const QString& src, const QString& dst);
bool qtCompatible(const QString& root, QString* err);
bool copyProgram(const QString& root, QString* err);
QList<Transfer> dataTransfers(const QString& fromRoot, const QString& fromOwn, const QString& toRoot,
                              const QString& toOwn);
void transferTree(const QString& from, const QString& to, bool move, TreeStats& stats,
                  const QStringList& filters = QStringList());
// A tool root whose data may leave it at all: a folder that holds the program copy <name>.exe and is not the
// user's home folder, a file-system root, a mount point, the temporary folder or a system folder.
bool ownToolFolder(const QString& root);
// Whether the host runs, as the move offer asks it; tests on a shared machine replace it.
extern bool (*hostRunning)();
} // namespace detail

} // namespace velk
