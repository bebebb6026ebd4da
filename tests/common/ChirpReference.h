#pragma once
// The beep filter's arithmetic written out plainly, one position at a time: the reference that the vector
// kernel must equal bit for bit, and the plain loop whose speed the benchmark compares it with. Kept scalar.
#include "SyncCore.h"

#include <cmath>

__attribute__((optimize("no-tree-vectorize"), noinline)) inline float scalarEnvelope(const float* x,
                                                                                     const float* s,
                                                                                     const float* c)
{
    float ps[8] = {}, pc[8] = {};
    for (int k = 0; k < ondrix::chirp::kLen; ++k) {
        const float a = x[k] * s[k];
        const float b = x[k] * c[k];
        ps[k % 8] += a;
        pc[k % 8] += b;
    }
    double S = 0, C = 0;
    for (int i = 0; i < 4; ++i) {
        S += double(float(ps[i] + ps[i + 4]));
        C += double(float(pc[i] + pc[i + 4]));
    }
    return float(std::sqrt(S * S + C * C));
}
