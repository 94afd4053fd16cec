#pragma once
// The two notices a worker shows when one of its jobs fails.

#include <QString>

#include <exception>

// The memory notice for an allocation failure (std::bad_alloc, or OpenCV's own
// out-of-memory error), the general notice for everything else.
QString workerErrorMessage(std::exception_ptr error);
