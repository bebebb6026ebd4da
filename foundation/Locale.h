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
// File name without folder and last suffix; "-" for an empty path. The second argument is unused. A name
// beyond 300 characters is shortened in the middle (it is for display only).
QString shortName(const QString& path, int = 10);
// The text itself when it has at most maxChars characters; else its start and end with "…" between them,
// maxChars in all. For texts from outside that are only shown (names, paths): laying out megabytes in a
// label or a box would stall the windows.
QString elideMiddle(const QString& text, int maxChars);
// Host texts (names, paths, messages) as the windows show them: beyond this many characters they are
// shortened in the middle, so that a host cannot stall the windows with texts of megabytes.
constexpr int kHostTextMax = 300;
inline QString hostShown(const QString& text)
{
    return elideMiddle(text, kHostTextMax);
}

} // namespace velk
