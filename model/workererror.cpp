/*
 * Chooses the failure notice a worker shows for an exception: finds the pair of texts for the
 * given context, translates both, then rethrows the exception to tell an allocation failure from
 * any other.
 */
#include "workererror.h"

#include <QCoreApplication>

#include <opencv2/core.hpp>

#include <cstring>
#include <new>

namespace {

struct Notices
{
    const char* context;
    const char* memory;
    const char* other;
};

// One row per context, so that lupdate finds both texts in each.
const Notices kNotices[] = {
    {"LayerDrawer",
        QT_TRANSLATE_NOOP("LayerDrawer", "Couldn't allocate enough memory.\nTry to process in lower resolution."),
        QT_TRANSLATE_NOOP("LayerDrawer",
            "Something gone wrong:(\nIt is recommended to save project and restart the app.\n"
            "If problem will occur again, please contact to support.")},
    {"GrabCutWorker",
        QT_TRANSLATE_NOOP("GrabCutWorker", "Couldn't allocate enough memory.\nTry to process in lower resolution."),
        QT_TRANSLATE_NOOP("GrabCutWorker",
            "Something gone wrong:(\nIt is recommended to save project and restart the app.\n"
            "If problem will occur again, please contact to support.")},
};

} // namespace

QString workerErrorMessage(std::exception_ptr error, const char* context)
{
    // The first row is the fallback, so a context that matches no row gets the "LayerDrawer"
    // texts; the loop does not stop early, so the last matching row wins.
    const Notices* notices = &kNotices[0];
    for (const Notices& row : kNotices) {
        if (std::strcmp(row.context, context) == 0)
            notices = &row;
    }
    const QString memory = QCoreApplication::translate(notices->context, notices->memory);
    const QString other = QCoreApplication::translate(notices->context, notices->other);
    // Rethrowing is what reveals the exception's type from an exception_ptr; each handler below
    // returns one of the two texts already translated.
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return memory;
    } catch (const cv::Exception& e) {
        // OpenCV reports its own failed allocations with this code, not with std::bad_alloc.
        return e.code == cv::Error::StsNoMem ? memory : other;
    } catch (...) {
        return other;
    }
}
