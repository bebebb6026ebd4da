#pragma once
#include <QString>
#include <QStringList>

#include <vector>

namespace ondrix {

// Runs "--measure", "--align" or "--pan" when the arguments ask for one; returns the exit code (0, 1, 2),
// or -1 when no measuring mode is asked for.
int runCli(const QStringList& args);

// One line to standard output, UTF-8.
void out(const QString& line);

struct SoundDamage;

// The sound report; on success `beeps` holds the beep times for the picture measurement and `damage` (when
// given) where the sound did not decode cleanly.
bool audioPart(const QString& path, int track, std::vector<double>& beeps, SoundDamage* damage = nullptr);

int panCli(const QString& path);

} // namespace ondrix
