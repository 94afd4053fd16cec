#pragma once
// What the segmentation worker and the drawers share: the sticky stop of their job
// queue and the two notices they show when a job fails.

#include <QString>

#include <atomic>
#include <exception>

// The stop of a worker whose jobs clear their cancellation flag as they start. Once
// stop() has been called, the job in progress finds its flag set at its next check
// and no job, queued before or after, starts: at teardown the queued jobs would
// otherwise each run in full before the thread quits.
class WorkerStop
{
public:
    // GUI thread.
    void stop(std::atomic<bool>& cancelled)
    {
        // In this order: a job that cleared the flag just before stopping was seen
        // finds the flag set again.
        m_stopping = true;
        cancelled = true;
    }
    // Worker thread, at the start of every job: clears the flag; false when the job
    // must not run.
    bool startJob(std::atomic<bool>& cancelled)
    {
        cancelled = false;
        return !m_stopping;
    }

private:
    std::atomic<bool> m_stopping {false};
};

// The memory notice for an allocation failure (std::bad_alloc, or OpenCV's own
// out-of-memory error), the general notice for everything else, translated in
// context, which is "LayerDrawer" or "GrabCutWorker".
QString workerErrorMessage(std::exception_ptr error, const char* context);
