#include "Style.h"

#include <QScreen>
#include <algorithm>

namespace velk {

int g_level = 1;

double U(const QScreen* screen)
{
    const double base = screen ? screen->geometry().height() / 1080.0 : 1.0;
    // A writer that forgot to clamp must not make us read outside the table.
    return base * kLevels[std::clamp(g_level, 0, 2)];
}

} // namespace velk
