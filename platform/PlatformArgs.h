#pragma once
#include <QStringList>

namespace velk {

// The process's command line split into arguments, the program path first. On this platform the
// arguments arrive already split; they are taken as UTF-8 (the locale of every supported system).
QStringList rawArguments(int argc, char** argv);

} // namespace velk
