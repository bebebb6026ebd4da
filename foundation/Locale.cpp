/*
 * Formats numbers, times and names for display. uiLocale turns g_lang into a locale, from which
 * the number and time formatters take their decimal sign, while shortName reduces a path to its
 * base name and passes it to elideMiddle.
 */
#include "Locale.h"

#include "Localize.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace velk {

QLocale uiLocale()
{
    static const QLocale::Language langs[3] = {QLocale::German, QLocale::English, QLocale::French};
    // A g_lang outside 0 to 2 takes the nearest end, so 5 gives French.
    QLocale loc(langs[std::clamp(g_lang, 0, 2)], QLocale::AnyScript, QLocale::AnyTerritory);
    loc.setNumberOptions(QLocale::OmitGroupSeparator);
    return loc;
}

QString fmtNum(double value, int decimals)
{
    return uiLocale().toString(value, 'f', decimals);
}

QString fmtTime(double seconds)
{
    // Bounded so that no input can overflow the integer milliseconds; NaN shows as zero.
    constexpr double kMaxMs = 9.0e15;
    // Rounded before it is split, so carries come out right: 59.9996 becomes 60000 ms and shows as
    // 01:00.000.
    double ms = std::fabs(seconds) * 1000.0 + 0.5;
    if (!(ms < kMaxMs))
        ms = std::isnan(ms) ? 0.0 : kMaxMs;
    const qint64 t = static_cast<qint64>(ms);
    const QString sign = seconds < 0 ? QStringLiteral("-") : QString();
    return QStringLiteral("%1%2:%3%4%5")
        .arg(sign)
        .arg(t / 60000, 2, 10, QLatin1Char('0'))
        .arg((t % 60000) / 1000, 2, 10, QLatin1Char('0'))
        .arg(uiLocale().decimalPoint())
        .arg(t % 1000, 3, 10, QLatin1Char('0'));
}

QString shortName(const QString& path, int)
{
    if (path.isEmpty())
        return QStringLiteral("-");
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return elideMiddle(QFileInfo(p).completeBaseName(), kHostTextMax);
}

QString elideMiddle(const QString& text, int maxChars)
{
    if (maxChars < 3)
        maxChars = 3;
    if (text.size() <= maxChars)
        return text;
    // One place is reserved for the ellipsis: maxChars 10 leaves nine, five for the head and four
    // for the tail.
    const qsizetype keep = maxChars - 1;
    qsizetype head = (keep + 1) / 2;
    qsizetype tail = keep - head;
    // Never half a surrogate pair at either cut.
    if (head > 0 && text.at(head - 1).isHighSurrogate())
        --head;
    if (tail > 0 && text.at(text.size() - tail).isLowSurrogate())
        --tail;
    return text.left(head) + QChar(0x2026) + text.right(tail);
}

} // namespace velk
