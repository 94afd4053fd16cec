// Draws the raster pictures compiled into the program (textures, the checkerboard, the
// application icon and the welcome dialog's illustration) into resources/img.
// Run by hand after changing a picture: build target "makeimages", then
//   QT_QPA_PLATFORM=offscreen ./makeimages <path to resources/img>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <cstdio>

namespace {

bool save(const QImage& image, const QString& dir, const QString& name, int quality = -1)
{
    const QString path = QDir(dir).filePath(name);
    if (!image.save(path, nullptr, quality)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// A dark, finely grained tile that repeats without visible seams.
QImage texture()
{
    QImage image(128, 128, QImage::Format_RGB32);
    QRandomGenerator rng(7);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int v = 38 + int(rng.bounded(7));
            image.setPixel(x, y, qRgb(v, v, v));
        }
    return image;
}

// Bottom border image of the selected menu-bar item: a 4-pixel accent strip.
QImage menubarItem()
{
    QImage image(16, 4, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.fillRect(0, 1, 16, 3, QColor(0x8C, 0x8C, 0x8C));
    return image;
}

QImage checkerboard()
{
    QImage image(64, 64, QImage::Format_RGB32);
    QPainter p(&image);
    const QColor light(0xCC, 0xCC, 0xCC);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            p.fillRect(x * 32, y * 32, 32, 32, (x + y) % 2 ? light : QColor(Qt::white));
    return image;
}

// A cut-out figure lifted off a checkerboard: the program's one job.
QImage appIcon()
{
    QImage image(128, 128, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(8, 8, 112, 112, 20, 20);
    p.setClipPath(tile);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            p.fillRect(8 + x * 28, 8 + y * 28, 28, 28, (x + y) % 2 ? QColor(0xCC, 0xCC, 0xCC) : QColor(Qt::white));
    p.setClipping(false);
    p.setPen(QPen(QColor(0x2B, 0x2B, 0x2B), 4));
    p.setBrush(QColor(0x00, 0xC0, 0x40));
    p.drawEllipse(QPointF(64, 56), 26, 26);
    p.drawRoundedRect(QRectF(34, 80, 60, 30), 14, 14);
    p.setPen(QPen(QColor(0xFF, 0x30, 0x30), 5, Qt::DashLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(20, 22, 88, 94), 18, 18);
    return image;
}

// Illustration for the welcome dialog: a picture with a green and a red stroke.
QImage step2()
{
    QImage image(400, 240, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 240);
    sky.setColorAt(0, QColor(0x7F, 0xB2, 0xE5));
    sky.setColorAt(1, QColor(0xD8, 0xE8, 0xF2));
    p.fillRect(image.rect(), sky);
    p.fillRect(QRect(0, 180, 400, 60), QColor(0x6B, 0x8E, 0x4E));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC0, 0x60, 0x30));
    p.drawEllipse(QPointF(200, 110), 60, 70);
    p.setBrush(QColor(0x50, 0x30, 0x20));
    p.drawRect(QRectF(190, 170, 20, 30));
    p.setPen(QPen(QColor(0x00, 0xFF, 0x00), 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF() << QPointF(170, 90) << QPointF(200, 120) << QPointF(230, 100));
    p.setPen(QPen(QColor(0xFF, 0x00, 0x00), 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF() << QPointF(60, 40) << QPointF(80, 200) << QPointF(330, 210) << QPointF(350, 40));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: makeimages <output folder>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    bool ok = save(texture(), dir, "texture.jpg", 90);
    ok = save(menubarItem(), dir, "menubar-item.png") && ok;
    ok = save(checkerboard(), dir, "chess.png") && ok;
    ok = save(appIcon(), dir, "app-icon.png") && ok;
    ok = save(step2(), dir, "step2.jpg", 90) && ok;
    return ok ? 0 : 1;
}
