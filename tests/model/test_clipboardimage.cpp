// Pictures pasted from another program's clipboard: every encoding it offers is read
// through the decoder, within the time one picture gets.
#include "clipboardimage.h"

#include "countingdecoder.h"
#include "craftedfiles.h"
#include "decoderanswer.h"
#include "decoderprocess.h"
#include "picturetable.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>

#include <functional>

namespace {

// Four solid quadrants.
QImage quadrants()
{
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter painter(&image);
    painter.fillRect(16, 0, 16, 12, Qt::green);
    painter.fillRect(0, 12, 16, 12, Qt::blue);
    painter.fillRect(16, 12, 16, 12, Qt::white);
    return image;
}

class ClipboardImage : public ::testing::Test
{
protected:
    void TearDown() override { setDecoderForTesting(QStringLiteral(ORVELLE_DECODER)); }
    QTemporaryDir dir;
};

// A paste offers one picture under many types, often the same bytes under each: they are
// decoded once, and a picture that takes the decoder to its limits (here one that spins to
// its CPU limit, or holds memory past its bound) ends the paste, in the time of one picture
// rather than one a type. An offer that fails quickly (bytes the checks refuse, a PNG that
// does not inflate, a decoder that crashes or that a SIGKILL from outside ends) leaves the
// next type to be read. A real PNG pastes at once.
TEST_F(ClipboardImage, APasteDecodesThePictureItOffersOnce)
{
    ASSERT_TRUE(dir.isValid());
    const CountingDecoders decoders(dir.path());
    ASSERT_TRUE(decoders.ok());
    const CountingDecoder& real = decoders.real;
    const CountingDecoder& fake = decoders.fake;
    QStringList everyType;
    for (const QByteArray& type : QImageReader::supportedMimeTypes())
        everyType << QString::fromLatin1(type);
    ASSERT_GT(everyType.size(), 4);
    const QImage picture = quadrants();
    const QByteArray png = fixtures::encodedPicture(picture, "PNG");
    const QByteArray jpeg = fixtures::encodedPicture(picture, "JPEG");
    const QByteArray bmp = fixtures::encodedPicture(picture, "BMP");
    ASSERT_FALSE(png.isEmpty() || jpeg.isEmpty() || bmp.isEmpty());
    const QByteArray pastItsMemory = "resident " + QByteArray::number(4 * decoder::checkLimits(100).residentSize + (qint64(1) << 30));
    using Offer = QList<QPair<QString, QByteArray>>;
    auto underEveryType = [&](const std::function<QByteArray(const QString&)>& bytes) {
        Offer offer;
        for (const QString& type : everyType)
            offer << qMakePair(type, bytes(type));
        return offer;
    };
    const QSize none;
    const QSize fakes(8, 8); // what the fake decoder answers where it answers
    const struct
    {
        const char* name;
        const CountingDecoder& decoder;
        Offer offer;
        QSize pasted;
        int runs;
    } rows[] = {
        {"a PNG under every type", real, underEveryType([&](const QString&) { return png; }), picture.size(), 1},
        {"a picture that spins to the CPU limit under every type", fake,
            underEveryType([](const QString&) { return QByteArray("loop"); }), none, 1},
        {"one that spins to it, other bytes under each type", fake,
            underEveryType([](const QString& type) { return "loop " + type.toLatin1(); }), none, 1},
        {"a picture that holds memory past its bound under every type", fake,
            underEveryType([&](const QString& type) { return pastItsMemory + " " + type.toLatin1(); }), none, 1},
        {"a picture the decoder crashes on, then one it answers", fake,
            {qMakePair(QStringLiteral("image/png"), QByteArray("crash")), qMakePair(QStringLiteral("image/bmp"), QByteArray("stderr"))},
            fakes, 2},
        {"bytes the checks refuse, then a JPEG", real,
            {qMakePair(QStringLiteral("image/png"), QByteArray("no picture")), qMakePair(QStringLiteral("image/jpeg"), jpeg)},
            picture.size(), 2},
        {"a PNG that does not inflate, then a BMP", real,
            {qMakePair(QStringLiteral("image/png"), fixtures::brokenPng(32, 24)), qMakePair(QStringLiteral("image/bmp"), bmp)},
            picture.size(), 2},
        {"a decoder a SIGKILL from outside ends, then one that answers", fake,
            {qMakePair(QStringLiteral("image/png"), QByteArray("killed")), qMakePair(QStringLiteral("image/bmp"), QByteArray("stderr"))},
            fakes, 2},
    };
    for (const auto& row : rows) {
        // A wall clock the limits always come before, however loaded the machine.
        row.decoder.use(600000);
        row.decoder.runs();
        QMimeData offered;
        for (const auto& type : row.offer)
            offered.setData(type.first, type.second);
        const QImage pasted = readClipboardImage(&offered);
        EXPECT_EQ(pasted.isNull() ? QSize() : pasted.size(), row.pasted) << row.name;
        EXPECT_EQ(row.decoder.runs().size(), row.runs) << row.name;
    }
}

} // namespace
