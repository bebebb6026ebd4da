#pragma once
#include <QString>
#include <QStringList>
#include <optional>

namespace vistrel::registry {

enum Hive { CurrentUser = 0, LocalMachine = 1, ClassesRoot = 2 };

// Writes under the current user; the key is created when missing.
bool setString(const QString& keyPath, const QString& name, const QString& value);
bool setDword(const QString& keyPath, const QString& name, int value);
// False when the key or the value is missing; never creates the key.
bool removeValue(const QString& keyPath, const QString& name);

// Reads under the current user.
std::optional<int> getDword(const QString& keyPath, const QString& name);
std::optional<QString> getString(const QString& keyPath, const QString& name);
// An empty name reads the key's default value.
std::optional<QString> getString(Hive hive, const QString& keyPath, const QString& name);

// Full path of a program registered under "App Paths" (machine first, then user), or empty.
QString appPath(const QString& exeName);

// Remove notification-area icon entries; each returns how many were removed.
int pruneStaleTrayIconEntries(const QStringList& exeNames);
int removeTrayIconEntriesForDir(const QString& dir);

} // namespace vistrel::registry
