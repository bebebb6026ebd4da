#pragma once
#include "Localize.h"
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>

// The pieces behind velk::L, open so that tests can build tables of their own.
namespace velk::detail {

using Table = QHash<QString, Entry>;

// Adds the members of one table file; a later file replaces entries of an earlier one.
// Text that is not JSON, or whose top level is not an object, adds nothing.
void mergeTable(Table& table, const QByteArray& json);

// Files (or resources) that cannot be opened are skipped.
Table buildTable(const QStringList& paths);
Table buildTable(const QList<QByteArray>& sources);

// Text of key in language lang (clamped), falling back to English, then to the key.
QString lookup(const Table& table, const QString& key, int lang);

} // namespace velk::detail
