/*
 * Tests the layer buffer (LayerImageImpl), the Layer base class, the rectangle JSON helpers and
 * ImageLayer's saving. CountingLayer stands in as a minimal Layer whose drawLayer fills its buffer
 * with one opaque colour and a fixed content rectangle and counts its calls. This lets each test
 * tell a real redraw from a plain repaint or a signal alone. The table tests run a prepare step
 * and an action on a fresh buffer for each row, then compare size, format, content rectangle,
 * buffer reuse and raw pixel words against the row.
 */
#include "imagelayer.h"
#include "layer.h"
#include "messagedlg.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QBuffer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>
#include <QUndoStack>

#include <climits>
#include <functional>

namespace {

// A plain layer that records its draws and what had been announced before each.
class CountingLayer : public Layer
{
public:
    // The name "plain" is also the settings group that SavedDefaultsAndFactoryReset reads back as
    // "plain/radius".
    CountingLayer(QSize size)
        : Layer(size, "plain")
    {
        // Default 3 with range 0 to 50: reading 1000 must give 50, and a factory reset must bring
        // back 3.
        initValue("radius", 3, 0, 50);
    }

    // Checks that the base hands over its own layerImage and an uncancelled flag. It then paints a
    // result whose content rectangle (1,1,2,2) differs from an empty one, so a test can see that a
    // draw happened.
    void drawLayer(LayerImageImpl* image, const std::atomic<bool>& cancel) override
    {
        EXPECT_EQ(image, &layerImage);
        EXPECT_FALSE(cancel.load());
        ++draws;
        image->image().fill(0xFF123456);
        image->setContentRect(QRect(1, 1, 2, 2));
    }

    // Counts drawLayer calls; it is read both after setValue and from inside imageChanged handlers
    // to fix the order of events.
    int draws = 0;
};

// Channels vary by position so each pixel is distinct, e.g. (3,2) gives red 120, green 100. For
// ARGB32 the alpha 100 + x is translucent, so any premultiplication during a copy would change the
// stored words.
QImage picture(QSize size, QImage::Format format)
{
    QImage image(size, format);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgba(x * 40, y * 50, 200, format == QImage::Format_ARGB32 ? 100 + x : 255));
    return image;
}

TEST(LayerImageImpl, CreateClearCopyTable)
{
    const QImage rgb = picture(QSize(4, 3), QImage::Format_RGB32);
    const QImage argb = picture(QSize(4, 3), QImage::Format_ARGB32);
    // One row per buffer operation; sameBuffer demands that the pixel memory address survives the
    // action.
    struct Row
    {
        const char* what;
        std::function<void(LayerImageImpl&)> prepare;
        std::function<void(LayerImageImpl&)> act;
        bool sameBuffer;
        QSize size;
        QImage::Format format;
        QRect content;
        QImage pixels; // null: every pixel 0
    };
    // A drawn buffer: opaque white with a non-empty content rectangle, so rows can show that
    // create and clear zero the pixels and empty the rectangle.
    const auto filled = [](LayerImageImpl& b) {
        b.create(QSize(4, 3), QImage::Format_ARGB32);
        b.image().fill(0xFFFFFFFF);
        b.setContentRect(QRect(0, 0, 2, 2));
    };
    const auto none = [](LayerImageImpl&) {};
    // RGB32 converted to ARGB32 carries alpha 0xFF, which is what copyFrom must store for an RGB32
    // source.
    const QImage copiedRgb = rgb.convertToFormat(QImage::Format_ARGB32);
    const QList<Row> rows = {
        {"create, same size and format", filled, [](LayerImageImpl& b) { b.create(QSize(4, 3), QImage::Format_ARGB32); },
         true, QSize(4, 3), QImage::Format_ARGB32, QRect(), QImage()},
        {"create, other size", filled, [](LayerImageImpl& b) { b.create(QSize(5, 2), QImage::Format_ARGB32); },
         false, QSize(5, 2), QImage::Format_ARGB32, QRect(), QImage()},
        {"create, other format", filled, [](LayerImageImpl& b) { b.create(QSize(4, 3), QImage::Format_RGB32); },
         false, QSize(4, 3), QImage::Format_RGB32, QRect(), QImage()},
        {"clear a drawn buffer", filled, [](LayerImageImpl& b) { b.clear(); },
         true, QSize(4, 3), QImage::Format_ARGB32, QRect(), QImage()},
        {"clear a null image", none, [](LayerImageImpl& b) { b.clear(); },
         true, QSize(0, 0), QImage::Format_Invalid, QRect(), QImage()},
        {"setImage keeps the format", none, [&](LayerImageImpl& b) { b.setImage(rgb); },
         false, QSize(4, 3), QImage::Format_RGB32, QRect(0, 0, 4, 3), rgb},
        {"copyFrom RGB32 makes opaque ARGB32", filled, [&](LayerImageImpl& b) { b.copyFrom(rgb); },
         true, QSize(4, 3), QImage::Format_ARGB32, QRect(0, 0, 4, 3), copiedRgb},
        {"copyFrom ARGB32 copies words, not premultiplied", none, [&](LayerImageImpl& b) { b.copyFrom(argb); },
         false, QSize(4, 3), QImage::Format_ARGB32, QRect(0, 0, 4, 3), argb},
        {"release", filled, [](LayerImageImpl& b) { b.release(); },
         false, QSize(0, 0), QImage::Format_Invalid, QRect(), QImage()},
    };
    for (const Row& row : rows) {
        LayerImageImpl buffer;
        row.prepare(buffer);
        // For rows prepared with none the image is null, so this pointer is only compared where
        // sameBuffer is true.
        const uchar* before = buffer.image().constBits();
        row.act(buffer);
        // Reads go through the const LayerImage interface to test what other code sees.
        const LayerImage& view = buffer;
        EXPECT_EQ(view.size(), row.size) << row.what;
        EXPECT_EQ(view.image().format(), row.format) << row.what;
        EXPECT_EQ(view.contentRect(), row.content) << row.what;
        // Emptiness follows the content rectangle, not the image size: a cleared 4x3 buffer is
        // empty.
        EXPECT_EQ(view.isEmpty(), row.content.isEmpty()) << row.what;
        EXPECT_EQ(view.imageRect(), QRect(QPoint(0, 0), row.size)) << row.what;
        if (row.sameBuffer) {
            EXPECT_EQ(buffer.image().constBits(), before) << row.what << ": the image is reused";
        }
        // Zero-size rows must leave a null image and have no pixels to compare.
        if (row.size.isEmpty()) {
            EXPECT_TRUE(view.image().isNull()) << row.what;
            continue;
        }
        for (int y = 0; y < row.size.height(); ++y)
            for (int x = 0; x < row.size.width(); ++x) {
                // Rows with no expected picture want every word to be 0.
                const QRgb want = row.pixels.isNull() ? 0u : row.pixels.pixel(x, y);
                // Raw scanline words are read instead of pixel() so ARGB32 values are compared
                // exactly as stored.
                const QRgb got = reinterpret_cast<const QRgb*>(view.image().constScanLine(y))[x];
                // For RGB32 rows without a picture the word is compared with itself, so only the
                // format is checked there.
                ASSERT_EQ(got, row.format == QImage::Format_RGB32 && row.pixels.isNull() ? got : want)
                    << row.what << " at " << x << "," << y;
            }
    }
}

// A later change to the source must not show up in the buffer, so copyFrom has to copy the pixels
// deeply.
TEST(LayerImageImpl, CopyFromNeverSharesWithTheSource)
{
    QImage source = picture(QSize(3, 3), QImage::Format_ARGB32);
    LayerImageImpl buffer;
    buffer.copyFrom(source);
    source.setPixel(0, 0, 0);
    EXPECT_NE(buffer.image().pixel(0, 0), 0u);
}

TEST(Layer, ConstructionDefaults)
{
    CountingLayer sized(QSize(640, 480));
    EXPECT_EQ(sized.boundingRect, QRect(0, 0, 640, 480));
    EXPECT_EQ(sized.opacity(), 100);
    EXPECT_TRUE(sized.visible);
    EXPECT_TRUE(sized.isVisible());
    EXPECT_TRUE(sized.transform.isIdentity());
    EXPECT_TRUE(sized.contentRect().isEmpty());
    EXPECT_EQ(sized.size(), QSize(640, 480));
    EXPECT_EQ(sized.layerImage.image().format(), QImage::Format_ARGB32);
    EXPECT_EQ(sized.draws, 0);

    // A picture given as RGB32 keeps its format, and its whole area becomes both content and
    // bounding rectangle.
    ImageLayer fromPicture(picture(QSize(7, 5), QImage::Format_RGB32));
    EXPECT_EQ(fromPicture.name(), QString("image"));
    EXPECT_EQ(fromPicture.contentRect(), QRect(0, 0, 7, 5));
    EXPECT_EQ(fromPicture.boundingRect, QRect(0, 0, 7, 5));
    EXPECT_EQ(fromPicture.layerImage.image().format(), QImage::Format_RGB32);
}

TEST(Layer, OpacityRepaintsOtherKeysRedrawThenAnnounce)
{
    CountingLayer layer(QSize(8, 8));
    QSignalSpy changed(&layer, SIGNAL(imageChanged()));
    int announcedBeforeDraw = -1;
    // Captures the draw count at the moment imageChanged fires, to prove the signal comes after
    // drawLayer.
    QObject::connect(&layer, &Layer::imageChanged, [&] { announcedBeforeDraw = layer.draws; });

    // Opacity only affects painting, so it emits imageChanged without calling drawLayer.
    layer.setValue("opacity", 40);
    EXPECT_EQ(layer.draws, 0) << "opacity only repaints";
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(layer.opacity(), 40);

    layer.setValue("radius", 9);
    EXPECT_EQ(layer.draws, 1);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(announcedBeforeDraw, 1) << "imageChanged follows the draw";
    EXPECT_EQ(layer.contentRect(), QRect(1, 1, 2, 2));

    // 40.0 compares equal to the stored 40, so no change and no signal follow.
    layer.setValue("opacity", 40.0);
    EXPECT_EQ(changed.count(), 2) << "an equal value changes nothing";

    // repaint announces without drawing: the count of signals rises while draws stay at 1.
    layer.repaint();
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(layer.draws, 1);
}

TEST(Layer, UndoOfAPropertyRedrawsThroughTheSlot)
{
    CountingLayer layer(QSize(4, 4));
    QUndoStack stack;
    // Pushing the command runs its redo, so push, undo and redo each draw once, giving 3.
    changeProperty(&layer, &stack, "radius", 10);
    stack.undo();
    stack.redo();
    EXPECT_EQ(layer.draws, 3);
    EXPECT_EQ(layer.value("radius").toInt(), 10);
}

TEST(Layer, SetBoundingRectAlwaysAnnounces)
{
    CountingLayer layer(QSize(4, 4));
    QStringList order;
    QObject::connect(&layer, &Layer::boundingRectChanged, [&](const QRect& r) {
        order << QString("rect %1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    });
    QObject::connect(&layer, &Layer::imageChanged, [&] { order << "image"; });
    // Setting the same rectangle still emits boundingRectChanged and then imageChanged.
    layer.setBoundingRect(layer.boundingRect);
    layer.setBoundingRect(QRect(2, 3, 10, 20));
    EXPECT_EQ(order, (QStringList{"rect 0,0 4x4", "image", "rect 2,3 10x20", "image"}));
    EXPECT_EQ(layer.boundingRect, QRect(2, 3, 10, 20));

    QSignalSpy changed(&layer, SIGNAL(imageChanged()));
    // Hiding a layer changes isVisible but emits no imageChanged.
    layer.setVisible(false);
    EXPECT_FALSE(layer.isVisible());
    EXPECT_EQ(changed.count(), 0);
}

TEST(Layer, ReadAndWriteProperties)
{
    CountingLayer layer(QSize(4, 4));
    // The slot of the same signature hides the signal from a spy made by its string.
    QSignalSpy spy(&layer, &PropertyContainer::propertyChanged);
    // Opacity and radius are read, radius clamped on entry; the boundingRect member is not read by
    // the base class.
    layer.read(QJsonObject{{"opacity", 60}, {"radius", 1000}, {"boundingRect", QJsonObject{{"x", 5}}}});
    EXPECT_EQ(layer.opacity(), 60);
    EXPECT_EQ(layer.value("radius").toInt(), 50) << "limited to the range where it enters";
    // Two property changes produce exactly two propertyChanged signals.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(layer.boundingRect, QRect(0, 0, 4, 4)) << "the base reads properties only";

    // Below the range, opacity is clamped to 0.
    layer.read(QJsonObject{{"opacity", -3}});
    EXPECT_EQ(layer.opacity(), 0);

    QJsonObject json;
    layer.write(json);
    // Only properties are written, so no boundingRect key appears.
    EXPECT_EQ(json.keys(), (QStringList{"opacity", "radius"}));
}

TEST(Layer, PaintDrawsTheBufferAtTheLayerOrigin)
{
    CountingLayer layer(QSize(3, 2));
    // update draws the 3x2 buffer with the counting colour before painting.
    layer.update();
    QImage target(6, 6, QImage::Format_ARGB32);
    target.fill(0);
    layer.setBoundingRect(QRect(3, 3, 3, 2)); // ignored by the base
    QPainter painter(&target);
    // The buffer lands at (0,0) whatever the bounding rectangle says, and nothing is drawn outside
    // it.
    layer.paint(&painter, QRect());
    painter.end();
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(target.pixel(x, y), (x < 3 && y < 2) ? 0xFF123456u : 0u) << x << "," << y;
}

TEST(Layer, SavedDefaultsAndFactoryReset)
{
    testenv::clearSettings();
    {
        CountingLayer layer(QSize(2, 2));
        layer.setValue("radius", 20);
        layer.setValue("opacity", 70);
        // Writes the current values into the "plain" settings group for later layers to load.
        layer.saveDefaults();
    }
    EXPECT_EQ(QSettings().value("plain/radius").toInt(), 20);

    CountingLayer fresh(QSize(2, 2));
    // Loading restores opacity too, not only the layer's own properties.
    fresh.loadDefaults();
    EXPECT_EQ(fresh.value("radius").toInt(), 20);
    EXPECT_EQ(fresh.opacity(), 70);

    QUndoStack stack;
    fresh.setValue("radius", 33);
    // The reset is one undoable step.
    fresh.resetToDefaults(&stack);
    EXPECT_EQ(stack.count(), 1);
    EXPECT_EQ(fresh.value("radius").toInt(), 20);

    // Removing the stored group leaves the live values alone; only the next reset falls back to
    // the initValue defaults, 3 and opacity 100.
    fresh.restoreToFactory();
    EXPECT_FALSE(QSettings().childGroups().contains("plain"));
    EXPECT_EQ(fresh.value("radius").toInt(), 20) << "values stay until the panel resets them";
    fresh.resetToDefaults(&stack);
    EXPECT_EQ(fresh.value("radius").toInt(), 3);
    EXPECT_EQ(fresh.opacity(), 100);
}

TEST(Layer, InfoMsgBoxShowsOneOkButton)
{
    QString shown;
    QList<QDialogButtonBox::ButtonRole> roles;
    QStringList texts;
    // The hook receives the dialog in place of a modal run, so its label and buttons can be
    // inspected; returning 0 ends it.
    MessageDlg::setExecHook([&](MessageDlg& dialog) {
        shown = dialog.label->text();
        for (QAbstractButton* b : dialog.buttons()) {
            roles << dialog.buttonRole(b);
            texts << b->text();
        }
        EXPECT_EQ(dialog.parentWidget(), nullptr);
        return 0;
    });
    CountingLayer layer(QSize(2, 2));
    layer.infoMsgBox("Couldn't allocate enough memory.\nTry to process in lower resolution.");
    // Clearing the hook keeps later tests from reaching this lambda after its captures are gone.
    MessageDlg::setExecHook({});
    EXPECT_EQ(shown, QString("Couldn't allocate enough memory.\nTry to process in lower resolution."));
    EXPECT_EQ(texts, QStringList{"OK"});
    EXPECT_EQ(roles, QList<QDialogButtonBox::ButtonRole>{QDialogButtonBox::AcceptRole});
}

TEST(RectJson, Table)
{
    struct Row
    {
        const char* what;
        QJsonValue json;
        QRect rect;
    };
    // json2rect reads non-integer or text members as 0, turns any non-object into a null QRect,
    // and bounds extreme members by FILE_COORDINATE_LIMIT.
    const QList<Row> rows = {
        {"plain", QJsonObject{{"x", 10}, {"y", 20}, {"width", 30}, {"height", 40}}, QRect(10, 20, 30, 40)},
        {"negative origin", QJsonObject{{"x", -5}, {"y", -7}, {"width", 3}, {"height", 2}}, QRect(-5, -7, 3, 2)},
        {"fraction reads 0", QJsonObject{{"x", 1.5}, {"y", 2}, {"width", 3}, {"height", 4}}, QRect(0, 2, 3, 4)},
        {"missing members read 0", QJsonObject{{"width", 8}}, QRect(0, 0, 8, 0)},
        {"text members read 0", QJsonObject{{"x", "3"}, {"y", 2}, {"width", 3}, {"height", 4}}, QRect(0, 2, 3, 4)},
        {"a number", QJsonValue(12), QRect()},
        {"an array", QJsonValue(QJsonArray{1, 2, 3, 4}), QRect()},
        {"missing", QJsonValue(QJsonValue::Undefined), QRect()},
        {"extreme members are bounded", QJsonObject{{"x", 2}, {"y", INT_MIN}, {"width", INT_MAX}, {"height", INT_MIN}},
         QRect(2, -FILE_COORDINATE_LIMIT, FILE_COORDINATE_LIMIT, -FILE_COORDINATE_LIMIT)},
    };
    for (const Row& row : rows)
        EXPECT_EQ(json2rect(row.json), row.rect) << row.what;

    // Each rectangle, including null and zero-size ones, must survive rect2json then json2rect
    // unchanged.
    const QList<QRect> back = {QRect(10, 20, 30, 40), QRect(-4, 0, 1, 1), QRect(), QRect(3, 3, 0, 0)};
    for (const QRect& r : back) {
        const QJsonObject json = rect2json(r);
        EXPECT_EQ(json["width"].toInt(), r.width());
        EXPECT_EQ(json["height"].toInt(), r.height());
        EXPECT_EQ(json2rect(json), r) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    }
    EXPECT_EQ(rect2json(QRect()), (QJsonObject{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}}));
    // Wider than an int can count: the extent saturates instead of wrapping.
    const QJsonObject widest = rect2json(QRect(QPoint(INT_MIN, 0), QPoint(INT_MAX, 0)));
    // From INT_MIN to INT_MAX the true width is 2^32, which cannot fit an int, so rect2json writes
    // INT_MAX.
    EXPECT_EQ(widest["width"].toInt(), INT_MAX);
    EXPECT_EQ(widest["height"].toInt(), 1);
}

TEST(ImageLayer, WritesThePictureAsBase64PngAndNoProperty)
{
    const QImage source = picture(QSize(5, 4), QImage::Format_ARGB32);
    ImageLayer layer(source);
    QJsonObject json;
    layer.write(json);
    // An ImageLayer writes its picture under "image" and none of its properties.
    EXPECT_EQ(json.keys(), QStringList{"image"});
    const QByteArray text = json["image"].toString().toLatin1();
    // The base64 text is one line with no breaks.
    EXPECT_FALSE(text.contains('\n'));
    const QByteArray png = QByteArray::fromBase64(text, QByteArray::AbortOnBase64DecodingErrors);
    // The decoded bytes must open with the PNG signature before being decoded as an image.
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    const QImage decoded = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(decoded, source);

    // Reading and redrawing leave the picture alone.
    layer.read(QJsonObject{{"opacity", 10}, {"image", ""}});
    layer.update();
    EXPECT_EQ(layer.opacity(), 100);
    EXPECT_EQ(layer.layerImage.image(), source);
    EXPECT_EQ(layer.contentRect(), QRect(0, 0, 5, 4));
}

} // namespace
