#pragma once
// Small helpers shared by the benchmark executables: wall time and peak memory. Each reads
// its pictures through the editor's side, as the editor does.
#include "decoderclient.h"
#include "decoderprocess.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>

namespace bench {

// The benchmarks run from their own folder: pictures are decoded by the program the build made.
inline void useBuiltDecoder()
{
    setDecoderForTesting(QStringLiteral(ORVELLE_DECODER));
}

class Timer {
public:
    Timer() : start_(std::chrono::steady_clock::now()) {}
    double ms() const
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    }
    void restart() { start_ = std::chrono::steady_clock::now(); }

private:
    std::chrono::steady_clock::time_point start_;
};

// Peak resident set of this process so far, in megabytes.
inline double peakRssMb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

template <class F>
double timeMs(F&& f, int repeats = 1)
{
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
        Timer t;
        f();
        best = std::min(best, t.ms());
    }
    return best;
}

} // namespace bench
