/*
 * Converts argv entry by entry; a null entry becomes an empty argument.
 */
#include "PlatformArgs.h"

namespace velk {

QStringList rawArguments(int argc, char** argv)
{
    QStringList list;
    for (int i = 0; i < argc && argv; ++i)
        list << QString::fromUtf8(argv[i] ? argv[i] : "");
    return list;
}

} // namespace velk
