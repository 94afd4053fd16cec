// The editor's side of reading outside pictures: every one is decoded by the decoder
// program in a child process, so that no decoder fault, known or not, can crash, freeze
// or exhaust the editor; what it answers is checked as outside input (decoderanswer.h).
#include "decoderanswer.h"
#include "decoderprocess.h"
#include "imageloader.h"

#include <exiv2/exiv2.hpp>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace {

// Asks the decoder for request on fileName, or on input where given; false where it
// cannot be started, fails, is ended by its limits or answers what the request cannot bring.
bool ask(decoder::Request request, const QString& fileName, const QByteArray* input, decoder::Answer& answer,
    Exiv2::ExifData* exif = nullptr)
{
    const qint64 inputBytes = input ? input->size() : QFileInfo(fileName).size();
    QList<QByteArray> arguments {decoder::requestName(request)};
    if (!input)
        arguments << QFile::encodeName(fileName);
    DecoderProcess process;
    if (!process.start(arguments, input))
        return false;
    process.setDeadline(decoder::checkLimits(inputBytes).wallMilliseconds);
    return decoder::readAnswer(
        request, [&](char* out, qint64 count) { return process.read(out, count); }, answer, exif,
        [&](const decoder::Answer& checked) {
            process.setDeadline(decoder::decodeLimits(inputBytes, checked.size, checked.compressedText).wallMilliseconds);
        },
        [&](const QSize& size, QImage::Format format, int bytesPerLine) {
            return process.mapPixels(size, format, bytesPerLine);
        });
}

// The background panel asks for the size of its picture on every change of the crop: the
// last answer is kept while the file stays as it was.
struct ProbeCache
{
    QMutex mutex;
    QString path;
    qint64 size = -1;
    QDateTime modified;
    bool accepted = false;
    QSize pictureSize;
    int rotation = 0;
};

ProbeCache probeCache;

} // namespace

QImage loadImage(const QString& fileName, Exiv2::ExifData& exif)
{
    if (!isRegularFile(fileName))
        return QImage();
    decoder::Answer answer;
    Exiv2::ExifData list;
    if (!ask(decoder::Request::Load, fileName, nullptr, answer, &list) || !answer.accepted)
        return QImage();
    exif = list;
    return answer.image;
}

namespace {

// The probe's answer for fileName, which holds the rotation also where the picture is
// refused; false where there is none.
bool probe(const QString& fileName, decoder::Answer& answer)
{
    if (!isRegularFile(fileName))
        return false;
    const QFileInfo info(fileName);
    const QString path = info.absoluteFilePath();
    const qint64 length = info.size();
    const QDateTime modified = info.lastModified();
    QMutexLocker lock(&probeCache.mutex);
    if (probeCache.path == path && probeCache.size == length && probeCache.modified == modified) {
        answer.accepted = probeCache.accepted;
        answer.size = probeCache.pictureSize;
        answer.rotation = probeCache.rotation;
        return true;
    }
    lock.unlock();
    if (!ask(decoder::Request::Probe, fileName, nullptr, answer))
        return false; // not kept: a decoder that failed may not fail again
    lock.relock();
    probeCache.path = path;
    probeCache.size = length;
    probeCache.modified = modified;
    probeCache.accepted = answer.accepted;
    probeCache.pictureSize = answer.size;
    probeCache.rotation = answer.rotation;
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
    if (!ask(decoder::Request::Read, QString(), &bytes, answer) || !answer.accepted)
        return QImage();
    return answer.image;
}
