#pragma once
#include <QString>
#include <QStringList>
#include <QVersionNumber>

#include <memory>

// Our stand-ins for the system services the installation and the runtime use: the named single-instance
// object, the file version of a library, waiting for another process, the recycle bin, replacing files,
// the user's interface language and the caller's working folder.
namespace velk::os {

// A named object that lives as long as this process holds it: a lock file in the user's runtime folder,
// held with an advisory lock. The system frees it when the process ends, also after a crash.
class InstanceLock {
public:
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    int fd = -1;
    QString path;

    InstanceLock() = default;
};

// Result of taking a named lock.
enum class LockResult { Taken, HeldElsewhere, Failed };

// Takes the lock of that name; `lock` receives it when taken.
LockResult takeNamedLock(const QString& name, std::unique_ptr<InstanceLock>* lock);
// The file behind a lock name: characters that are unsafe in a file name become '_'.
QString lockFilePath(const QString& name);

// The file version of a PE file read from its version resource (never by loading it): major, minor and
// patch. A null version when the file is missing, not a PE file, truncated or without a fixed version block.
QVersionNumber peFileVersion(const QString& path);

// Waits until process `pid` has ended, at most `timeoutMs`. Returns at once for 0, our own id or a process
// that does not exist. True when it ended (or was not there).
bool waitForProcessEnd(quint32 pid, int timeoutMs);
quint32 currentProcessId();

// Moves a file or folder to the user's recycle bin.
bool moveToTrash(const QString& path);

// Renames `from` over `to`, replacing a file there, with the data on disk before it returns. Fails when
// either is a folder.
bool replaceFile(const QString& from, const QString& to);

// Safe file work for the installation. A file only ever appears under its real name complete: copies are
// written to a temporary name beside the target (partName), flushed to disk, checked for size and then renamed
// into place; a source that changes while it is copied makes the copy fail. Only regular files are copied or
// moved; anything else (a pipe, a device, a folder) fails at once, without being opened for long.

// Whether both paths exist and are the same file or folder (links followed).
bool sameFile(const QString& a, const QString& b);
// Whether the path is a regular file (links followed).
bool isRegularFile(const QString& path);
// Whether the path is a regular file holding a program or a library by its first bytes (an ELF or PE image,
// or a script).
bool isProgramFile(const QString& path);
// The absolute path with every link along it followed, also where the tail does not exist yet or a link
// points to nothing; a link loop ends the resolution where it stands.
QString resolvedPath(const QString& path);
// The temporary name a copy to `to` is written under: ".<name>.<process id>-<n>.velk-part" in the same
// folder, a new one for every copy.
QString partName(const QString& to);
// Whether the path names such a temporary file of a process that has ended (or of an older build).
bool stalePart(const QString& path);
// Copies a regular file to `to`. With `replace` an existing `to` is replaced in one step, else the copy fails
// when `to` exists. Never changes `from`; fails when `to` is the same file. On failure `to` is as before and
// no temporary file remains.
bool copyFile(const QString& from, const QString& to, bool replace);
// Moves a regular file to `to`, never replacing anything there. Within one file system a rename; between file
// systems a copyFile, and the source is removed only once the copy is on disk and checked. On failure the
// source is untouched and no copy remains.
bool moveFile(const QString& from, const QString& to);
// Gives the file `existing` the second name `name` (a hard link; a copy where the file system has none),
// replacing a file of that name.
bool linkOrCopy(const QString& existing, const QString& name);
// Removes a file (not a folder).
bool removeFile(const QString& path);

// Starts a program on its own, not as our child; false when it cannot be started.
bool startDetached(const QString& program, const QStringList& args, const QString& workingDir);

// Primary language of the user's interface, as the system numbers it (0x07 German, 0x09 English, 0x0C French).
int uiPrimaryLanguage();

// The folder "VISTREL_CALLER_CWD" names; empty when unset.
QString callerWorkingDir();

// The user's home folder, and whether a folder is the root of a mounted file system.
QString homeDir();
bool isMountPoint(const QString& dir);

// The process's own argument list, program path first, as the system handed it over.
QStringList processArguments();

namespace detail {
// Makes uiPrimaryLanguage() answer `lang` (0 restores the system's answer).
void setUiLanguageForTest(int lang);
// Called before every step of the file work above that changes the disk (a write, a flush, a rename, a link,
// a removal, a move to the recycle bin); tests stop the process there.
extern void (*onFileStep)();
} // namespace detail

} // namespace velk::os
