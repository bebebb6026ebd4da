#pragma once
#include <functional>

namespace ondrix {

// Fraction 0 .. 1 done; answering false stops the operation. May be empty.
using Progress = std::function<bool(double)>;

} // namespace ondrix
