#pragma once
#include <QLocale>
#include <QString>

namespace velk {

// Locale of the interface language (German, English, French), without group separators.
QLocale uiLocale();
// Fixed notation with exactly `decimals` digits, in the interface language.
QString fmtNum(double value, int decimals);
// Signed minutes:seconds and milliseconds, e.g. "-01:02.345"; minutes are never wrapped into hours.
QString fmtTime(double seconds);
// File name without folder and last suffix; "-" for an empty path. The second argument is unused.
QString shortName(const QString& path, int = 10);

} // namespace velk
