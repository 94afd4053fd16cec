#pragma once
// Generators started from fixed seeds, so that the same input gives the same result.
#include <opencv2/core.hpp>

// A generator started from seed scrambled (the splitmix64 finaliser): from nearby seeds
// cv::RNG's multiply-with-carry step draws nearly the same sequences. cv::RNG itself
// turns a zero state into 0xFFFFFFFF.
inline cv::RNG seededRng(uint64 seed)
{
    uint64 z = seed + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return cv::RNG(z ^ (z >> 31));
}
