/*
 * Checks that workerErrorMessage maps each captured failure to one of two notices. Memory
 * shortage, whether from std::bad_alloc or OpenCV's StsNoMem, gives kMemory; other OpenCV errors,
 * standard exceptions and a thrown int give kOther. Every case runs under two context names, and
 * both must give the same text.
 */
#include "workererror.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <functional>
#include <new>
#include <stdexcept>

namespace {

const QString kMemory = "Couldn't allocate enough memory.\nTry to process in lower resolution.";
const QString kOther = "Something gone wrong:(\nIt is recommended to save project and restart the app.\n"
                       "If problem will occur again, please contact to support.";

// catch (...) also captures throws of a non-class type, such as 42. The result is nullptr when
// nothing is thrown.
std::exception_ptr capture(const std::function<void()>& thrower)
{
    try {
        thrower();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace

TEST(WorkerError, EveryFailureGetsOneOfTheTwoNotices)
{
    const struct {
        const char* what;
        std::function<void()> thrower;
        QString expected;
    } rows[] = {
        {"std::bad_alloc", [] { throw std::bad_alloc(); }, kMemory},
        {"OpenCV out of memory", [] { CV_Error(cv::Error::StsNoMem, "Failed to allocate"); }, kMemory},
        {"OpenCV bad argument", [] { CV_Error(cv::Error::StsBadArg, "bad"); }, kOther},
        {"std::runtime_error", [] { throw std::runtime_error("x"); }, kOther},
        {"not an exception class", [] { throw 42; }, kOther},
    };
    for (const char* context : {"LayerDrawer", "GrabCutWorker"}) {
        for (const auto& row : rows)
            EXPECT_EQ(workerErrorMessage(capture(row.thrower), context).toStdString(), row.expected.toStdString())
                << row.what << " in " << context;
    }
}
