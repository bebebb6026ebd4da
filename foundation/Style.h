#pragma once

class QScreen;

namespace velk {

// Size factor per menu-size level: Small, Medium, Large.
inline constexpr double kLevels[3] = {0.6, 0.75, 1.0};

// Current menu-size level, 0..2; writers clamp before storing.
extern int g_level;

// Scale of a window's sizes: screen height / 1080 (1.0 without a screen) times the level factor.
double U(const QScreen* screen);

} // namespace velk
