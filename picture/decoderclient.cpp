// The editor's side of reading outside pictures: every one is decoded by the decoder
// program in a child process, so that no decoder fault, known or not, can crash, freeze
// or exhaust the editor; what it answers is checked as outside input (answerreader.h).
#include "decoderclient.h"

#include "answerreader.h"
#include "decoderprocess.h"
#include "imageloader.h"
#include "regularfile.h"

#include <exiv2/exiv2.hpp>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How a request to the decoder went.
enum class Outcome {
    Answered, // an answer that holds together: the picture, or the checks' refusal
    // The decoder's own verdict, as good as a refusal, and the same again another time: the
    // child faulted, ended without its whole answer (a decode that failed), or answered what
    // does not hold together.
    Failed,
    // The same, where its CPU or memory limit ended it: other encodings of that picture
    // would take as long.
    AtLimit,
    // It was ended by the wall clock, could not be started, or had no time left.
    OutOfTime,
    // No fault of the picture's: a SIGKILL from outside ended it (the kernel's OOM killer,
    // say), or this process could not take its picture. Another time may go otherwise.
    Interrupted,
};

// Whether the outcome is the decoder's verdict on the picture, which holds while it stays
// as it was.
bool isVerdict(Outcome outcome)
{
    return outcome == Outcome::Answered || outcome == Outcome::Failed || outcome == Outcome::AtLimit;
}

// Said once until the decoder starts again: without it no picture can be read, and the
// notices do not tell why.
std::atomic<bool> unstartableSaid {false};

void sayUnstartable()
{
    if (unstartableSaid.exchange(true))
        return;
    const QByteArray program = QFile::encodeName(decoderProgram());
    const char* reason = "it could not be started";
    if (program.isEmpty())
        reason = "no program is known before the application has started";
    else if (access(program.constData(), X_OK) != 0)
        reason = std::strerror(errno);
    std::fprintf(stderr, "orvelle: cannot start the picture decoder %s: %s\n",
        program.isEmpty() ? "orvelle-decode" : program.constData(), reason);
}

// The bytes inputKind looks at of the open file fd, read without moving its offset: the
// child reads the same open file from there.
QByteArray firstBytes(int fd)
{
    char bytes[decoder::INPUT_KIND_BYTES];
    ssize_t got = -1;
    do {
        got = pread(fd, bytes, sizeof bytes, 0);
    } while (got < 0 && errno == EINTR);
    return QByteArray(bytes, got > 0 ? int(got) : 0);
}

// Asks the decoder for request on the open file, or on input where given. spent is what an
// earlier request of the same budget took, in milliseconds, which this one has less;
// pastChecks, where given, tells whether the checks passed the picture before the child
// failed.
Outcome ask(decoder::Request request, const RegularFile* file, const QByteArray* input, decoder::Answer& answer,
    Exiv2::ExifData* exif = nullptr, qint64 spent = 0, bool* pastChecks = nullptr)
{
    // The deadlines follow from what this process knows itself, not from the child's word.
    qint64 inputBytes = 0;
    QByteArray head;
    if (input) {
        inputBytes = input->size();
        head = input->left(decoder::INPUT_KIND_BYTES);
    } else {
        inputBytes = file->status().st_size;
        head = firstBytes(file->handle());
    }
    const decoder::InputKind kind = decoder::inputKind(head);
    const bool compressedText = kind == decoder::InputKind::CompressedText;
    qint64 deadline = decoder::checkDeadline(inputBytes, kind) - spent;
    if (deadline <= 0)
        return Outcome::OutOfTime;
    QList<QByteArray> arguments {decoder::requestName(request)};
    // The name only for what it tells the readers: the child reads the file opened here.
    if (!input)
        arguments << QFile::encodeName(file->fileName());
    DecoderProcess process;
    if (!process.start(arguments, input, input ? -1 : file->handle())) {
        sayUnstartable();
        return Outcome::OutOfTime;
    }
    unstartableSaid = false;
    process.setDeadline(deadline);
    const decoder::Limits checking = decoder::checkLimits(inputBytes, compressedText);
    process.setMemoryLimit(checking.residentSize);
    process.setCpuLimit(checking.cpuSeconds);
    bool checked = false;
    bool unmapped = false;
    const bool whole = decoder::readAnswer(
        request, [&](char* out, qint64 count) { return process.read(out, count); }, answer, exif,
        [&](const decoder::Answer& passed) {
            checked = true;
            deadline = decoder::decodeDeadline(inputBytes, kind, passed.size) - spent;
            process.setDeadline(deadline);
            const decoder::Limits decoding = decoder::decodeLimits(inputBytes, passed.size, compressedText);
            process.setMemoryLimit(decoding.residentSize);
            process.setCpuLimit(decoding.cpuSeconds);
        },
        [&](const QSize& size, QImage::Format format, int bytesPerLine) {
            const QImage image = process.mapPixels(size, format, bytesPerLine);
            unmapped = image.isNull();
            return image;
        });
    if (pastChecks)
        *pastChecks = checked;
    if (whole)
        return Outcome::Answered;
    if (unmapped || answer.outOfMemory)
        return Outcome::Interrupted;
    const DecoderProcess::Ending ending = process.finish();
    if (process.reachedDeadline())
        return Outcome::OutOfTime;
    if (process.exceededMemory() || ending == DecoderProcess::Ending::CpuLimit)
        return Outcome::AtLimit;
    if (ending == DecoderProcess::Ending::KilledFromOutside)
        return Outcome::Interrupted;
    return Outcome::Failed;
}

// What the decoder said of a file, kept while the file stays as it was: the background
// panel asks for the size of its picture on every change of the crop, and the drawer reads
// it on every draw, so that neither the answer nor a refusal is paid for again. A request
// that did not finish is not kept. The length and modification time a copy, a backup or a
// download may give another file too: it is known as well by its device, its inode and its
// change time, which nobody can set.
struct KnownFile
{
    QString path;
    qint64 size = -1;
    qint64 modified = 0; // nanoseconds since the epoch
    dev_t device = 0;
    ino_t inode = 0;
    qint64 changedSeconds = -1;
    long changedNanoseconds = -1;
    bool probed = false; // the probe's answer below is kept
    bool accepted = false;
    QSize pictureSize;
    int rotation = 0;
    bool refused = false; // loading gives nothing: the checks refused it, or the decoder gave up on it

    bool sameFileAs(const KnownFile& other) const
    {
        return path == other.path && size == other.size && modified == other.modified && device == other.device
            && inode == other.inode && changedSeconds == other.changedSeconds
            && changedNanoseconds == other.changedNanoseconds;
    }
};

// A few files: a picture being opened, the background's, one the panel offers.
constexpr int KEPT_FILES = 16;

struct KnownFiles
{
    QMutex mutex;
    QList<KnownFile> files; // the latest first
};

KnownFiles knownFiles;

// What the open file is: its length and modification time from the same look that found it
// a regular file.
KnownFile fileAsItIs(const RegularFile& opened)
{
    const struct stat& status = opened.status();
#ifdef __APPLE__
    const timespec& modified = status.st_mtimespec;
#else
    const timespec& modified = status.st_mtim;
#endif
    KnownFile file;
    file.path = QFileInfo(opened.fileName()).absoluteFilePath();
    file.size = status.st_size;
    file.modified = qint64(modified.tv_sec) * 1000000000 + modified.tv_nsec;
    // No program can set the change time back: a file put in place of another is known apart.
    file.device = status.st_dev;
    file.inode = status.st_ino;
    file.changedSeconds = qint64(status.st_ctime);
#if defined(__APPLE__)
    file.changedNanoseconds = long(status.st_ctimespec.tv_nsec);
#else
    file.changedNanoseconds = long(status.st_ctim.tv_nsec);
#endif
    return file;
}

// What is kept of file, or null; under the lock.
KnownFile* known(const KnownFile& file)
{
    for (KnownFile& kept : knownFiles.files)
        if (kept.sameFileAs(file))
            return &kept;
    return nullptr;
}

// The entry kept for file, made where there is none; under the lock.
KnownFile& keep(const KnownFile& file)
{
    if (KnownFile* kept = known(file))
        return *kept;
    for (int i = knownFiles.files.size() - 1; i >= 0; --i)
        if (knownFiles.files.at(i).path == file.path)
            knownFiles.files.removeAt(i); // what was known of it before it changed
    while (knownFiles.files.size() >= KEPT_FILES)
        knownFiles.files.removeLast();
    knownFiles.files.prepend(file);
    return knownFiles.files.first();
}

} // namespace

QImage loadImage(const QString& fileName, Exiv2::ExifData& exif)
{
    RegularFile opened(fileName);
    if (!opened.open(QIODevice::ReadOnly))
        return QImage();
    const KnownFile file = fileAsItIs(opened);
    {
        QMutexLocker lock(&knownFiles.mutex);
        const KnownFile* kept = known(file);
        if (kept && kept->refused)
            return QImage();
    }
    decoder::Answer answer;
    Exiv2::ExifData list;
    bool pastChecks = false;
    const Outcome outcome = ask(decoder::Request::Load, &opened, nullptr, answer, &list, 0, &pastChecks);
    if (outcome == Outcome::Answered && answer.accepted) {
        exif = list;
        return answer.image;
    }
    if (!isVerdict(outcome))
        return QImage();
    QMutexLocker lock(&knownFiles.mutex);
    KnownFile& kept = keep(file);
    kept.refused = true;
    // The probe runs the same checks within the same limits.
    if (outcome != Outcome::Answered && !pastChecks && !kept.probed) {
        kept.probed = true;
        kept.accepted = false;
        kept.pictureSize = QSize();
        kept.rotation = 0;
    }
    return QImage();
}

namespace {

// The probe's answer for fileName, which holds the rotation also where the picture is
// refused by the checks; false where there is none.
bool probe(const QString& fileName, decoder::Answer& answer)
{
    RegularFile opened(fileName);
    if (!opened.open(QIODevice::ReadOnly))
        return false;
    const KnownFile file = fileAsItIs(opened);
    {
        QMutexLocker lock(&knownFiles.mutex);
        const KnownFile* kept = known(file);
        if (kept && kept->probed) {
            answer.accepted = kept->accepted;
            answer.size = kept->pictureSize;
            answer.rotation = kept->rotation;
            return true;
        }
    }
    bool pastChecks = false;
    const Outcome outcome = ask(decoder::Request::Probe, &opened, nullptr, answer, nullptr, 0, &pastChecks);
    if (!isVerdict(outcome))
        return false;
    if (outcome != Outcome::Answered)
        answer = decoder::Answer(); // refused, of no known rotation
    QMutexLocker lock(&knownFiles.mutex);
    KnownFile& kept = keep(file);
    kept.probed = true;
    kept.accepted = answer.accepted;
    kept.pictureSize = answer.size;
    kept.rotation = answer.rotation;
    // Loading runs the same checks within the same limits (the rotation is read after them).
    if (!answer.accepted && (outcome == Outcome::Answered || !pastChecks))
        kept.refused = true;
    return true;
}

} // namespace

int imageRotation(const QString& fileName)
{
    decoder::Answer answer;
    return probe(fileName, answer) ? answer.rotation : 0;
}

bool probeImageFile(const QString& fileName, QSize* size, int* rotation)
{
    decoder::Answer answer;
    const bool accepted = probe(fileName, answer) && answer.accepted;
    if (size)
        *size = accepted ? answer.size : QSize();
    if (rotation)
        *rotation = accepted ? answer.rotation : 0;
    return accepted;
}

bool isImageFileAcceptable(const QString& fileName)
{
    return probeImageFile(fileName);
}

QImage readBoundedImage(QByteArray bytes)
{
    decoder::Answer answer;
    if (ask(decoder::Request::Read, nullptr, &bytes, answer) != Outcome::Answered || !answer.accepted)
        return QImage();
    return answer.image;
}

OfferedPictures::OfferedPictures()
{
    m_clock.start();
}

QImage OfferedPictures::read(const QByteArray& bytes)
{
    if (m_finished || bytes.isEmpty())
        return QImage();
    // Known by a digest, so that the offers already read are not all held.
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Md5) + QByteArray::number(bytes.size());
    if (m_refused.contains(digest))
        return QImage();
    decoder::Answer answer;
    const Outcome outcome = ask(decoder::Request::Read, nullptr, &bytes, answer, nullptr, m_clock.elapsed());
    if (outcome == Outcome::Answered && answer.accepted)
        return answer.image;
    // An offer that failed quickly leaves the next to be read; one that took the decoder to
    // its limits, or to the wall clock, says the others would take as long.
    if (outcome == Outcome::AtLimit || outcome == Outcome::OutOfTime)
        m_finished = true;
    else
        m_refused << digest;
    return QImage();
}
