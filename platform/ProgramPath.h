#pragma once
#include <QString>

namespace velk::os {

// Full path of the running program file, from /proc/self/exe; empty when it cannot be read.
QString programFile();

} // namespace velk::os
