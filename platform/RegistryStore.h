#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// Our stand-in for the system registry: a per-user JSON file holding three hives of keys and raw values.
// Key and value names compare ignoring case, key paths use '\' between names. Values keep their raw bytes
// (strings as UTF-16LE, with or without terminating zero units), so readers apply their own rules.
// Every call reads the file afresh; writes replace it atomically. A missing or corrupt file reads as empty.
namespace velk::os {

enum class RegHive { CurrentUser = 0, LocalMachine = 1, ClassesRoot = 2 };

// Value types, numbered like the system's.
enum RegType : quint32 {
    RegNone = 0,
    RegSz = 1,
    RegExpandSz = 2,
    RegBinary = 3,
    RegDword = 4,
    RegMultiSz = 7,
    RegQword = 11,
};

// Error codes handed back by the writing calls.
enum RegError : quint32 {
    RegOk = 0,
    RegNotFound = 2,
    RegWriteFailed = 5,
};

struct RegValue {
    quint32 type = RegNone;
    QByteArray data;
};

// The store's file: $ONDRIX_REGISTRY when set, else the user's configuration folder
// ($XDG_CONFIG_HOME or ~/.config) with "ondrix-registry.json".
QString registryFile();

bool regKeyExists(RegHive hive, const QString& keyPath);
// Creates the key with all missing parents.
bool regCreateKey(RegHive hive, const QString& keyPath);
// An empty name is the key's default value.
std::optional<RegValue> regQuery(RegHive hive, const QString& keyPath, const QString& name);
// Creates the key when missing.
bool regSetValue(RegHive hive, const QString& keyPath, const QString& name, quint32 type, const QByteArray& data);
// False when the key or the value is missing, or the store cannot be written.
bool regDeleteValue(RegHive hive, const QString& keyPath, const QString& name);
// Names of the direct sub keys, in store order; empty when the key is missing.
QStringList regSubKeys(RegHive hive, const QString& keyPath);
// Deletes the sub key `name` of `keyPath` with everything below it.
bool regDeleteTree(RegHive hive, const QString& keyPath, const QString& name, quint32* error = nullptr);

// Expands %NAME% references from the process environment; unknown references stay as written.
// Returns the length of the expansion in UTF-16 units counting a terminating zero; `out` is filled
// only when that fits into `bufferUnits`.
int expandEnvironmentStrings(const QString& text, QString* out, int bufferUnits);

} // namespace velk::os
