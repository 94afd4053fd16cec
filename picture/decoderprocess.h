#pragma once
// The decoder program run as a child process: started with its input, read from, and
// ended at a deadline or past its memory limit. The one place that starts processes, on POSIX spawn and pipes, as
// on macOS. Any thread; one object on one thread at a time.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <sys/types.h>

struct rusage;

class DecoderProcess
{
public:
    DecoderProcess() = default;
    // Ends the child and whatever it started, and waits for it, so that none is left behind.
    ~DecoderProcess();
    DecoderProcess(const DecoderProcess&) = delete;
    DecoderProcess& operator=(const DecoderProcess&) = delete;

    // Starts the decoder program with arguments, in a process group of its own; input,
    // where given, is its standard input, which it can only read, else the file descriptor
    // file holds open where given (the same open file, read by the child from its start),
    // else it reads nothing. Where the system has sealable shared memory, the child also
    // gets a shared pixel file as descriptor 3. False where it cannot be started.
    bool start(const QList<QByteArray>& arguments, const QByteArray* input, int file = -1);

    // The child is ended at this many milliseconds after it started.
    void setDeadline(qint64 milliseconds);
    // The child is ended once the memory it holds (resident or swapped out; on macOS its
    // footprint) and what it wrote into the shared pixel file pass this many bytes, more
    // under a sanitizer (0: no bound). Watched from
    // here while the answer is read, so that the child cannot turn it off; what the child
    // starts is not counted, and ends with it unless it left the child's process group.
    void setMemoryLimit(qint64 bytes);
    // Whether the child was ended for passing its memory limit.
    bool exceededMemory() const { return m_exceededMemory; }
    // Whether a read reached the deadline.
    bool reachedDeadline() const { return m_reachedDeadline; }
    // The CPU seconds the child limits itself to now (0: none known): a SIGKILL once it has
    // used them is its CPU limit's.
    void setCpuLimit(qint64 seconds) { m_cpuLimit = qMax<qint64>(seconds, 0); }

    // How the child ended, as finish() tells it.
    enum class Ending {
        EndedHere, // ended from here: at its deadline, past its memory limit, or still running
        Exited, // it exited, whatever its status
        Signalled, // a signal of its own doing: a fault, an abort
        CpuLimit, // its CPU limit: SIGXCPU, or the SIGKILL at the hard limit
        KilledFromOutside, // a SIGKILL neither this side nor its CPU limit sent (the kernel's OOM killer, say)
    };
    // Once a read has failed: where the child's output ended, waits for the child to end too
    // (within the deadline and the memory limit, which still end it), so that how it ended
    // is known; then ends whatever it started and tells how it ended.
    Ending finish();

    // Reads count bytes of the child's standard output into out; false where it ends, fails
    // or reaches the deadline or its memory limit first.
    bool read(char* out, qint64 count);

    // Ends the child, then takes the picture of that geometry from the shared pixel file,
    // sealed first so that nothing can change its length or pixels any more: null where
    // there is none, it is shorter, or another process still may write it.
    QImage mapPixels(const QSize& size, QImage::Format format, int bytesPerLine);

private:
    // Ends the child and what it started, and reaps it; status and usage, where given,
    // receive how it ended.
    void end(int* status = nullptr, rusage* usage = nullptr);
    bool withinMemoryLimit();

    pid_t m_pid = -1; // also its process group, which holds whatever it starts
    int m_output = -1;
    int m_pixels = -1;
    qint64 m_started = 0; // monotonic milliseconds
    qint64 m_deadline = 0;
    qint64 m_memoryLimit = 0;
    qint64 m_memoryChecked = 0; // monotonic milliseconds
    qint64 m_cpuLimit = 0;
    bool m_exceededMemory = false;
    bool m_reachedDeadline = false;
    bool m_outputEnded = false; // a read found the child's output closed
};

// Where the decoder program is: beside the running executable, or where a test put it.
QString decoderProgram();

// For tests only: the program run instead, and a wall-clock limit in milliseconds in place
// of the one the limits give (0: theirs). An empty program restores the default.
void setDecoderForTesting(const QString& program, qint64 wallMilliseconds = 0);
