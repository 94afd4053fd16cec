#include "workererror.h"

#include <QCoreApplication>

#include <opencv2/core.hpp>

#include <new>

QString workerErrorMessage(std::exception_ptr error)
{
    const QString memory = QCoreApplication::translate(
        "Worker", "Couldn't allocate enough memory.\nTry to process in lower resolution.");
    const QString other = QCoreApplication::translate("Worker",
        "Something gone wrong:(\nIt is recommended to save project and restart the app.\n"
        "If problem will occur again, please contact to support.");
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
