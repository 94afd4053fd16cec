#pragma once
// What the parallel passes of an inpainting call did, for the engine's tests and benchmarks;
// the application has no use for it.
#include "inpaint.h"

struct InpaintStats {
    // Per pass (first, second), summed over the levels that ran on the thread pool: their
    // points, and of those the ones that were put into tiles rather than run alone.
    long long points[2] = { 0, 0 };
    long long inTiles[2] = { 0, 0 };
};

// multiScaleInpaint, also adding to stats what its tiled passes did.
bool multiScaleInpaint(InputImage& img, Progress& progress, const std::atomic<bool>& cancel, InpaintStats& stats);
