/*
 * Tests the marker-stroke model and the layer that holds it. It covers JSON reading and writing of
 * strokes and layers, the exact-colour raster a layer repaints from its stroke list, and the
 * content rectangles taken from that raster. It also covers the pen's work counts and the undo
 * commands that own strokes. Painted strokes are compared with two references built here: a
 * per-pixel distance painter and Qt's round-capped polyline. TrackedStroke logs each destruction
 * in a shared multiset, so ownership tests see exactly which strokes a command or stack deleted.
 * Tests that add stack-local strokes empty the layer's list before returning.
 */
#include "scribble.h"
#include "strokeraster.h"
#include "strokeshapes.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QSignalSpy>
#include <QUndoStack>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

// Tells exactly which strokes have been freed, so a leak or a double free shows.
std::multiset<int>& freed()
{
    // A function-local static, built on first use and shared by every test. StrokeCommands::SetUp
    // clears it, so ids from earlier tests do not carry over.
    static std::multiset<int> ids;
    return ids;
}

// A MarkerAction whose destructor records its id in freed(). Tests hand it to layers and commands
// to see whether and how often it was deleted.
class TrackedStroke : public MarkerAction
{
public:
    // Points go through addPoint in the given order, so the stroke is built as the pen would build
    // it. The width defaults to 3.
    TrackedStroke(int id, uint color, std::initializer_list<QPoint> pts, int width = 3)
        : MarkerAction(width, color)
        , id(id)
    {
        for (const QPoint& p : pts)
            addPoint(p);
    }
    ~TrackedStroke() override { freed().insert(id); }
    const int id;
};

// Builds one stroke object for the read tables. An Undefined argument leaves its key out, so rows
// can test a missing width, colour or point list. The type defaults to "marker".
QJsonObject strokeJson(const QJsonValue& width, const QJsonValue& color, const QJsonValue& points,
                       const QJsonValue& type = "marker")
{
    QJsonObject o;
    if (!width.isUndefined())
        o["lineWidth"] = width;
    if (!color.isUndefined())
        o["color"] = color;
    if (!points.isUndefined())
        o["points"] = points;
    if (!type.isUndefined())
        o["type"] = type;
    return o;
}

// Expected behaviour of json2point. An array of two integers gives that point. Extra elements are
// ignored. Fewer than two elements, or a non-array, give (0,0). A fractional or text element gives
// 0 for that coordinate alone: [1.5, 2] gives (0, 2).
TEST(StrokeJson, PointTable)
{
    struct Row
    {
        const char* what;
        QJsonValue v;
        QPoint p;
    };
    const QList<Row> rows = {
        {"pair", QJsonArray{3, 4}, QPoint(3, 4)},
        {"negative", QJsonArray{-3, -9}, QPoint(-3, -9)},
        {"one element", QJsonArray{7}, QPoint(0, 0)},
        {"empty", QJsonArray{}, QPoint(0, 0)},
        {"string", QJsonValue("3,4"), QPoint(0, 0)},
        {"fraction", QJsonArray{1.5, 2}, QPoint(0, 2)},
        {"extra elements", QJsonArray{3, 4, 5}, QPoint(3, 4)},
        {"text element", QJsonArray{"3", 4}, QPoint(0, 4)},
    };
    for (const Row& row : rows)
        EXPECT_EQ(json2point(row.v), row.p) << row.what;
    // Writing is the plain inverse: a two-element array, negatives kept.
    EXPECT_EQ(point2json(QPoint(-2, 5)), (QJsonArray{-2, 5}));
}

// Expected behaviour of the MarkerAction constructor that reads JSON: what each malformed or
// extreme field becomes.
TEST(StrokeJson, ReadTable)
{
    struct Row
    {
        const char* what;
        QJsonObject json;
        int width;
        uint color;
        QVector<QPoint> points;
    };
    const QJsonArray two{QJsonArray{1, 2}, QJsonArray{3, 4}};
    // Colours read as #rrggbb and always come out opaque: "#80ffff00" gives 0xFFFFFF00. An empty,
    // unknown or missing colour gives opaque black. A width that is fractional, negative or
    // missing gives 0, and INT_MAX is capped at 92682. A non-array point list gives no points. A
    // bad point becomes (0,0) at its own index, so later points keep their positions.
    const QList<Row> rows = {
        {"plain", strokeJson(12, "#00ff00", two), 12, 0xFF00FF00, {{1, 2}, {3, 4}}},
        {"upper case", strokeJson(1, "#FF0000", two), 1, 0xFFFF0000, {{1, 2}, {3, 4}}},
        {"alpha part is dropped", strokeJson(1, "#80ffff00", two), 1, 0xFFFFFF00, {{1, 2}, {3, 4}}},
        {"empty colour is black", strokeJson(1, "", two), 1, 0xFF000000, {{1, 2}, {3, 4}}},
        {"unknown colour is black", strokeJson(1, "#zzzzzz", two), 1, 0xFF000000, {{1, 2}, {3, 4}}},
        {"missing colour is black", strokeJson(1, QJsonValue::Undefined, two), 1, 0xFF000000, {{1, 2}, {3, 4}}},
        {"fraction width", strokeJson(2.5, "#00ff00", two), 0, 0xFF00FF00, {{1, 2}, {3, 4}}},
        {"missing width", strokeJson(QJsonValue::Undefined, "#00ff00", two), 0, 0xFF00FF00, {{1, 2}, {3, 4}}},
        {"points not an array", strokeJson(4, "#00ff00", "1,2"), 4, 0xFF00FF00, {}},
        {"bad point keeps its place", strokeJson(4, "#00ff00", QJsonArray{QJsonArray{5, 6}, "x", QJsonArray{7, 8}}), 4,
         0xFF00FF00, {{5, 6}, {0, 0}, {7, 8}}},
        // Bounded so that the stroke's rectangle cannot overflow.
        {"extreme points", strokeJson(4, "#00ff00", QJsonArray{QJsonArray{INT_MAX, INT_MIN}, QJsonArray{-7, 9}}), 4,
         0xFF00FF00, {{FILE_COORDINATE_LIMIT, -FILE_COORDINATE_LIMIT}, {-7, 9}}},
        {"widest pen", strokeJson(INT_MAX, "#00ff00", two), 92682, 0xFF00FF00, {{1, 2}, {3, 4}}},
        {"negative width", strokeJson(-8, "#00ff00", two), 0, 0xFF00FF00, {{1, 2}, {3, 4}}},
    };
    for (const Row& row : rows) {
        MarkerAction m(row.json);
        EXPECT_EQ(m.lineWidth, row.width) << row.what;
        EXPECT_EQ(m.color, row.color) << row.what;
        EXPECT_EQ(m.points, row.points) << row.what;
        // boundingRect must hold every stored point unless it is null. This includes the clamped
        // extreme points, which is why the coordinates are bounded.
        const QRect box = m.boundingRect();
        for (const QPoint& p : m.points)
            EXPECT_TRUE(box.isNull() || box.contains(p)) << row.what;
    }
}

TEST(StrokeJson, WriteAndRoundTripKeepOrderAndEverything)
{
    MarkerAction green(7, FOREGROUND_MARK_COLOR);
    green.addPoint({1, 2});
    green.addPoint({-3, 40});
    QJsonObject json;
    // write emits exactly four keys: width, colour as lower-case #rrggbb, type "marker", and the
    // points in order.
    green.write(json);
    EXPECT_EQ(json["lineWidth"], QJsonValue(7));
    EXPECT_EQ(json["color"], QJsonValue("#00ff00"));
    EXPECT_EQ(json["type"], QJsonValue("marker"));
    EXPECT_EQ(json["points"], QJsonValue(QJsonArray{QJsonArray{1, 2}, QJsonArray{-3, 40}}));

    Scribble layer(QSize(50, 50), "scribble");
    std::vector<std::unique_ptr<MarkerAction>> owned;
    // Stroke i has width i*3 and i+1 points. The first stroke therefore has width 0 and a single
    // point, so the round trip also covers those edge cases.
    const uint colors[] = {FOREGROUND_MARK_COLOR, BACKGROUND_MARK_COLOR, ERASE_MARK_COLOR, MATTING_MARK_COLOR};
    for (int i = 0; i < 4; ++i) {
        owned.emplace_back(new MarkerAction(i * 3, colors[i]));
        for (int k = 0; k <= i; ++k)
            owned.back()->addPoint(QPoint(i * 10 + k, 40 - k));
        layer.addAction(owned.back().get());
    }
    QJsonObject saved;
    layer.saveActions(saved);
    // A layer's saveActions writes only the "actions" key; opacity is left to write().
    ASSERT_EQ(saved.keys(), QStringList{"actions"});

    // Elements that are no marker strokes are skipped; the list appends.
    QJsonArray mixed = saved["actions"].toArray();
    // Three non-stroke elements are mixed in: a "brush" object, a bare number, and an object with
    // no type. All three must be skipped.
    mixed.insert(1, QJsonObject{{"type", "brush"}, {"lineWidth", 5}});
    mixed.insert(3, QJsonValue(17));
    mixed.append(QJsonObject{{"lineWidth", 5}});
    QVector<ScribbleAction*> loaded;
    std::unique_ptr<MarkerAction> first(new MarkerAction(1, 0));
    loaded.append(first.get());
    // The loader appends to the vector it is given. The stroke already in it stays at index 0, and
    // the four markers follow in saved order.
    Scribble::loadScribbleActions(QJsonObject{{"actions", mixed}}, loaded);
    ASSERT_EQ(loaded.size(), 5);
    EXPECT_EQ(loaded[0], first.get());
    for (int i = 0; i < 4; ++i) {
        auto* m = dynamic_cast<MarkerAction*>(loaded[i + 1]);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->lineWidth, owned[i]->lineWidth) << i;
        EXPECT_EQ(m->color, owned[i]->color) << i;
        EXPECT_EQ(m->points, owned[i]->points) << i;
    }
    // The loaded strokes are heap objects that nothing else deletes. Index 0 belongs to the
    // unique_ptr first.
    for (int i = 1; i < loaded.size(); ++i)
        delete loaded[i];

    QVector<ScribbleAction*> none;
    // An "actions" value that is not an array, or no "actions" key at all, appends nothing.
    Scribble::loadScribbleActions(QJsonObject{{"actions", 3}}, none);
    Scribble::loadScribbleActions(QJsonObject{}, none);
    EXPECT_TRUE(none.isEmpty());

    Scribble empty(QSize(4, 4), "matting");
    QJsonObject emptyJson;
    empty.saveActions(emptyJson);
    // An empty layer still writes the key, as an empty array.
    EXPECT_EQ(emptyJson["actions"], QJsonValue(QJsonArray()));
}

TEST(Scribble, LayerJsonCarriesPropertiesAndStrokes)
{
    Scribble layer(QSize(20, 20), "scribble");
    // A new layer starts at opacity 60.
    EXPECT_EQ(layer.opacity(), 60);
    QJsonArray actions{strokeJson(3, "#ff0000", QJsonArray{QJsonArray{1, 1}, QJsonArray{5, 5}})};
    QSignalSpy redraws(&layer, SIGNAL(imageChanged()));
    // read applies the opacity and the strokes together. The strokes are stored but not
    // rasterized, so contentRect stays empty until a repaint.
    layer.read(QJsonObject{{"opacity", 30}, {"actions", actions}});
    EXPECT_EQ(redraws.count(), 1) << "only the opacity repaint; strokes are not redrawn on read";
    ASSERT_EQ(layer.actions().size(), 1);
    EXPECT_TRUE(layer.contentRect().isEmpty());
    QJsonObject out;
    layer.write(out);
    // QJsonObject keeps its keys sorted, so this checks that exactly these two keys are written.
    EXPECT_EQ(out.keys(), (QStringList{"actions", "opacity"}));
    EXPECT_EQ(out["opacity"].toInt(), 30);
    EXPECT_EQ(out["actions"].toArray().at(0).toObject()["color"], QJsonValue("#ff0000"));
    delete layer.actions().first(); // read strokes belong to no command
}

// Strokes must be painted without blending. Every pixel must end up transparent or exactly one of
// the painted mark colours, and erasing must leave transparent pixels, never the erase colour
// itself.
TEST(Scribble, MarkColoursArePaintedExactly)
{
    Scribble layer(QSize(40, 30), "scribble");
    TrackedStroke red(1, BACKGROUND_MARK_COLOR, {{2, 2}, {37, 27}}, 5);
    TrackedStroke green(2, FOREGROUND_MARK_COLOR, {{2, 27}, {20, 5}, {37, 27}}, 6);
    TrackedStroke erase(3, ERASE_MARK_COLOR, {{0, 15}, {39, 15}}, 4);
    TrackedStroke greenAfter(4, FOREGROUND_MARK_COLOR, {{10, 10}, {10, 20}}, 3);
    TrackedStroke thin(5, MATTING_MARK_COLOR, {{30, 2}, {38, 2}}, 0);
    for (ScribbleAction* s : {static_cast<ScribbleAction*>(&red), static_cast<ScribbleAction*>(&green),
                              static_cast<ScribbleAction*>(&erase), static_cast<ScribbleAction*>(&greenAfter),
                              static_cast<ScribbleAction*>(&thin)})
        layer.addAction(s);

    const QImage& img = layer.layerImage.image();
    // ERASE_MARK_COLOR is left out of the allowed set: an erase stroke must write 0, not its own
    // colour.
    const std::set<QRgb> allowed = {0u, FOREGROUND_MARK_COLOR, BACKGROUND_MARK_COLOR, MATTING_MARK_COLOR};
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ASSERT_TRUE(allowed.count(img.pixel(x, y))) << "pixel " << x << "," << y << " is "
                                                        << std::hex << img.pixel(x, y);
    // The erase line cleared what was under it, except where the later green stroke crosses it.
    EXPECT_EQ(img.pixel(2, 15), 0u);
    // (25,15) lies on the erase line, and no stroke painted after it reaches that pixel.
    EXPECT_EQ(img.pixel(25, 15), 0u);
    // (10,15) is on greenAfter's vertical line from (10,10) to (10,20), which is painted after the
    // erase. Later strokes win.
    EXPECT_EQ(img.pixel(10, 15), FOREGROUND_MARK_COLOR);
    EXPECT_EQ(img.pixel(3, 3), BACKGROUND_MARK_COLOR);
    EXPECT_EQ(img.pixel(20, 6), FOREGROUND_MARK_COLOR);
    EXPECT_EQ(img.pixel(34, 2), MATTING_MARK_COLOR) << "width 0 paints one pixel";
    EXPECT_EQ(img.pixel(34, 3), 0u);
    // The red and green strokes reach past the 40x30 image, so the content box stops at its last
    // pixel, (39,29).
    EXPECT_EQ(layer.contentRect(), QRect(QPoint(0, 0), QPoint(39, 29))) << "clamped to the image";

    // Empties the list before the stack-local strokes are destroyed, so the layer keeps no pointer
    // to them.
    layer.setActions({});
}

TEST(Scribble, ContentRectangles)
{
    Scribble layer(QSize(40, 30), "scribble");
    EXPECT_TRUE(layer.contentRect().isNull());
    TrackedStroke dot(1, FOREGROUND_MARK_COLOR, {{5, 5}, {5, 5}, {5, 5}}, 8);
    // A stroke whose points all coincide has a null box and paints nothing, even at width 8.
    EXPECT_TRUE(dot.boundingRect().isNull());
    layer.addAction(&dot);
    EXPECT_TRUE(layer.contentRect().isNull()) << "coinciding points add nothing";

    TrackedStroke line(2, FOREGROUND_MARK_COLOR, {{10, 10}, {20, 12}}, 5);
    // For width 5 the box is the segment's extent grown by 4 on every side: x 10..20 becomes
    // 6..24, and y 10..12 becomes 6..16.
    EXPECT_EQ(line.boundingRect(), QRect(QPoint(6, 6), QPoint(24, 16)));
    layer.addAction(&line);
    EXPECT_EQ(layer.contentRect(), QRect(QPoint(6, 6), QPoint(24, 16)));

    // The exact-colour box, on pixels set by hand.
    QImage& img = layer.layerImage.image();
    img.fill(0);
    img.setPixel(3, 4, FOREGROUND_MARK_COLOR);
    img.setPixel(12, 7, FOREGROUND_MARK_COLOR);
    img.setPixel(20, 2, BACKGROUND_MARK_COLOR);
    img.setPixel(25, 9, 0x8000FF00); // green, not opaque: no match
    struct Row
    {
        QRect scan;
        uint color;
        QRect box;
    };
    // The scan rectangle is clipped to the image and only exact colour matches count. (0,0,10,30)
    // covers x 0..9, so only (3,4) is found. (13,0,5,30) covers x 13..17, where no green was set.
    // A null scan finds nothing.
    const QList<Row> rows = {
        {QRect(-100, -100, 1000, 1000), FOREGROUND_MARK_COLOR, QRect(QPoint(3, 4), QPoint(12, 7))},
        {QRect(0, 0, 10, 30), FOREGROUND_MARK_COLOR, QRect(QPoint(3, 4), QPoint(3, 4))},
        {layer.layerImage.imageRect(), BACKGROUND_MARK_COLOR, QRect(QPoint(20, 2), QPoint(20, 2))},
        {layer.layerImage.imageRect(), MATTING_MARK_COLOR, QRect()},
        {QRect(13, 0, 5, 30), FOREGROUND_MARK_COLOR, QRect()},
        {QRect(), FOREGROUND_MARK_COLOR, QRect()},
    };
    for (const Row& row : rows) {
        const QRect box = layer.calculateContentRect(row.scan, row.color);
        EXPECT_EQ(box, row.box) << row.scan.x() << "," << row.scan.y() << " " << row.scan.width() << "x"
                                << row.scan.height() << " colour " << std::hex << row.color;
    }
    // No match is an empty QRect(), neutral in a union.
    EXPECT_EQ(layer.calculateContentRect(QRect(), 0) | QRect(1, 2, 3, 4), QRect(1, 2, 3, 4));
    // Empties the list before the tracked strokes on the stack are destroyed.
    layer.setActions({});
}

TEST(Scribble, MattingContentIsTheYellowLeftByErasing)
{
    // A Matting layer has the fixed name "matting" and the same default opacity as a scribble
    // layer.
    Matting matting(QSize(30, 20));
    EXPECT_EQ(matting.name(), QString("matting"));
    EXPECT_EQ(matting.opacity(), 60);
    TrackedStroke yellow(1, MATTING_MARK_COLOR, {{5, 10}, {25, 10}}, 3);
    TrackedStroke eraseAll(2, ERASE_MARK_COLOR, {{0, 10}, {29, 10}}, 12);
    TrackedStroke eraseEnd(3, ERASE_MARK_COLOR, {{21, 0}, {21, 19}}, 12);
    matting.addAction(&yellow);
    // eraseEnd has half width 6 around x=21, so it covers x 15..27. That reaches past the yellow
    // line's end at 25 plus its cap, so only the yellow left of 15 survives. eraseAll is held back
    // until later.
    matting.addAction(&eraseEnd);
    const QImage& img = matting.layerImage.image();
    QRect yellowBox;
    // The expected box is gathered from exact yellow pixels, one pixel at a time.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == MATTING_MARK_COLOR)
                yellowBox |= QRect(x, y, 1, 1);
    ASSERT_FALSE(yellowBox.isEmpty());
    EXPECT_LT(yellowBox.right(), 15) << "the erase stroke cut the yellow line short";
    // Matting's content is the surviving yellow pixels, not the union of the strokes' boxes.
    EXPECT_EQ(matting.contentRect(), yellowBox);
    matting.addAction(&eraseAll);
    EXPECT_EQ(matting.contentRect(), QRect()) << "all yellow erased: empty, though the strokes' union is not";
    // Once no yellow is left, the layer image itself must report empty.
    EXPECT_TRUE(matting.layerImage.isEmpty());
    matting.setActions({});
}

// drawLast paints only the segment from the previous point to the newest one, and returns the
// rectangle it may have touched.
TEST(Scribble, DrawLastPaintsTheNewestSegment)
{
    QImage img(30, 30, QImage::Format_ARGB32);
    img.fill(0);
    MarkerAction m(4, BACKGROUND_MARK_COLOR);
    QPainter painter(&img);
    m.addPoint({5, 5});
    // With a single point there is no segment yet: nothing is drawn and the rectangle is null.
    EXPECT_TRUE(m.drawLast(&painter).isNull());
    m.addPoint({20, 8});
    // Width 4 grows the segment (5,5)-(20,8) by 3 on every side, giving (2,2)-(23,11).
    EXPECT_EQ(m.drawLast(&painter), QRect(QPoint(2, 2), QPoint(23, 11)));
    painter.end();
    EXPECT_EQ(img.pixel(12, 6), BACKGROUND_MARK_COLOR);
    EXPECT_EQ(img.pixel(12, 20), 0u);
    // A null painter draws nothing and returns a null rectangle.
    EXPECT_TRUE(m.drawLast(nullptr).isNull());
}

// A drag as the pen records it: count points, each a mouse move of up to step pixels.
QVector<QPoint> drag(QPoint from, int count, int step, unsigned seed)
{
    // Each call seeds its own generator, so a row's path is the same on every run.
    std::mt19937 random(seed);
    QVector<QPoint> points{from};
    for (int i = 1; i < count; ++i) {
        // Each coordinate moves by a uniform offset in [-step, step]. For step 3, random()%7 gives
        // 0..6, and subtracting 3 gives -3..3.
        from += QPoint(int(random() % (2 * step + 1)) - step, int(random() % (2 * step + 1)) - step);
        points.append(from);
    }
    return points;
}

// Stroke data without MarkerAction. The same values feed both reference painters and are copied
// into the layer's strokes.
struct PlainStroke
{
    int width;
    uint color;
    QVector<QPoint> points;
};

// Projects the point onto the segment and clamps the parameter t to [0,1], so beyond either end
// the distance is to that endpoint. The segment must have length; callers skip coinciding points,
// where length2 would be zero.
double distanceToSegment(double px, double py, const QPoint& a, const QPoint& b)
{
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double length2 = dx * dx + dy * dy;
    const double t = std::clamp(((px - a.x()) * dx + (py - a.y()) * dy) / length2, 0.0, 1.0);
    return std::hypot(a.x() + t * dx - px, a.y() + t * dy - py);
}

// The strokes painted one by one, in order: a pen of two pixels or more by its definition,
// every pixel whose sample (1/64 right of and below its corner) lies within half the width
// of a segment; a thinner pen by Qt. distance, when given, receives each pixel's distance to
// the last wide stroke reaching near it, less the pen's half width.
QImage referenceStrokes(const std::vector<PlainStroke>& strokes, const QSize& size, std::vector<double>* edge = nullptr)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(0);
    // Starts every pixel at 1e9, so a pixel no wide segment comes near counts as far from any pen
    // edge.
    if (edge)
        edge->assign(size_t(size.width()) * size_t(size.height()), 1e9);
    for (const PlainStroke& s : strokes) {
        // An erase stroke writes transparent 0 rather than its marker colour.
        const QRgb value = s.color == ERASE_MARK_COLOR ? 0u : s.color;
        // Widths 0 and 1 are painted by Qt itself. The Clear composition mode makes an erase
        // stroke remove pixels.
        if (s.width <= 1) {
            QPainter painter(&image);
            if (s.color == ERASE_MARK_COLOR)
                painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.setPen(QPen(QBrush(QColor(QRgb(s.color)), Qt::SolidPattern), s.width, Qt::SolidLine, Qt::RoundCap,
                                Qt::RoundJoin));
            painter.drawPolyline(s.points.constData(), s.points.size());
            continue;
        }
        const double r = s.width / 2.0;
        for (int i = 1; i < s.points.size(); ++i) {
            const QPoint a = s.points.at(i - 1), b = s.points.at(i);
            if (a == b)
                continue;
            // The segment's box, grown by the half width plus one pixel and clipped to the image.
            // Only pixels that could lie within r are tested, which keeps the loops short even for
            // points at ±20000.
            const int x0 = std::max(0, int(std::floor(std::min(a.x(), b.x()) - r)) - 1);
            const int x1 = std::min(size.width() - 1, int(std::ceil(std::max(a.x(), b.x()) + r)) + 1);
            const int y0 = std::max(0, int(std::floor(std::min(a.y(), b.y()) - r)) - 1);
            const int y1 = std::min(size.height() - 1, int(std::ceil(std::max(a.y(), b.y()) + r)) + 1);
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    const double d = distanceToSegment(x + 1.0 / 64, y + 1.0 / 64, a, b);
                    // Later strokes and segments overwrite earlier ones, so paint order decides
                    // each pixel.
                    if (d <= r)
                        image.setPixel(x, y, value);
                    if (edge) {
                        double& e = (*edge)[size_t(y) * size_t(size.width()) + size_t(x)];
                        // Keeps the smallest distance from the pen's outline over every wide
                        // segment whose box covers this pixel.
                        e = std::min(e, std::abs(d - r));
                    }
                }
        }
    }
    return image;
}

// The same strokes as Qt paints round-capped, round-joined polylines.
QImage qtPolylines(const std::vector<PlainStroke>& strokes, const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(0);
    // One painter serves all strokes. save/restore keeps an erase stroke's Clear mode from
    // reaching the strokes after it.
    QPainter painter(&image);
    for (const PlainStroke& s : strokes) {
        painter.save();
        if (s.color == ERASE_MARK_COLOR)
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(QPen(QBrush(QColor(QRgb(s.color)), Qt::SolidPattern), s.width, Qt::SolidLine, Qt::RoundCap,
                            Qt::RoundJoin));
        painter.drawPolyline(s.points.constData(), s.points.size());
        painter.restore();
    }
    return image;
}

TEST(Scribble, StrokesOfEveryWidthPaintWhatThePenReaches)
{
    // The pen's widths run from 0 (marker size 1 at zoom 16) to 1600 (size 100 at zoom 1/16).
    struct Row
    {
        const char* what;
        QSize size;
        std::vector<PlainStroke> strokes;
    };
    // Points far outside the picture, so the segments cross it from well beyond either side.
    const QVector<QPoint> across{{-20000, 50}, {-5000, 120}, {150, 100}, {20000, 160}, {150, 20}};
    // Rows mix widths on both sides of the split at 2 between Qt's path and the distance path,
    // include every colour and erasing, and cover off-picture and coinciding points.
    const std::vector<Row> rows = {
        {"short strokes of every colour",
         QSize(40, 30),
         {{3, BACKGROUND_MARK_COLOR, drag({5, 5}, 40, 3, 1)},
          {15, FOREGROUND_MARK_COLOR, drag({20, 15}, 30, 4, 2)},
          {4, ERASE_MARK_COLOR, {{0, 15}, {39, 14}}},
          {0, MATTING_MARK_COLOR, drag({30, 3}, 30, 2, 3)},
          {1, FOREGROUND_MARK_COLOR, drag({10, 25}, 30, 2, 4)},
          {2, BACKGROUND_MARK_COLOR, drag({35, 25}, 30, 2, 5)}}},
        {"drags that leave the picture and come back",
         QSize(200, 150),
         {{30, BACKGROUND_MARK_COLOR, drag({100, 75}, 2000, 60, 6)},
          {180, FOREGROUND_MARK_COLOR, drag({0, 0}, 1500, 120, 7)},
          {7, ERASE_MARK_COLOR, drag({100, 75}, 1500, 80, 8)}}},
        {"the widest pen over a small picture, and strokes after it",
         QSize(64, 48),
         {{30, FOREGROUND_MARK_COLOR, drag({10, 10}, 50, 5, 9)},
          {1600, BACKGROUND_MARK_COLOR, drag({30, 20}, 300, 8, 10)},
          {15, FOREGROUND_MARK_COLOR, drag({30, 20}, 60, 6, 11)},
          {180, ERASE_MARK_COLOR, {{-150, 0}, {-100, 47}}}}},
        {"the widest pen erasing everything",
         QSize(64, 48),
         {{30, FOREGROUND_MARK_COLOR, drag({10, 10}, 50, 5, 12)},
          {1600, ERASE_MARK_COLOR, {{32, 24}, {33, 24}}},
          {5, BACKGROUND_MARK_COLOR, {{0, 0}, {63, 47}}}}},
        {"the widest pen passing beside the picture",
         QSize(120, 90),
         {{1600, BACKGROUND_MARK_COLOR, drag({-760, 45}, 400, 10, 13)},
          {1600, FOREGROUND_MARK_COLOR, {{200, -3000}, {900, -40}, {3000, 3000}}}}},
        {"drags across the screen at the smallest zoom",
         QSize(300, 200),
         {{1600, FOREGROUND_MARK_COLOR, across},
          {1600, MATTING_MARK_COLOR, {{-20000, -700}, {20000, -650}, {20000, 900}}},
          {30, BACKGROUND_MARK_COLOR, drag({-18000, 100}, 120, 400, 14) + across},
          {180, ERASE_MARK_COLOR, QVector<QPoint>{{-16000, 0}, {150, 100}, {-16000, 199}}}}},
        {"thousands of points",
         QSize(300, 200),
         {{180, FOREGROUND_MARK_COLOR, drag({150, 100}, 5000, 6, 15)},
          {3, BACKGROUND_MARK_COLOR, drag({150, 100}, 5000, 9, 16)}}},
        {"thin pens leaving the picture",
         QSize(100, 80),
         {{0, BACKGROUND_MARK_COLOR, drag({50, 40}, 500, 200, 17)},
          {1, FOREGROUND_MARK_COLOR, drag({50, 40}, 500, 200, 18)}}},
        {"a thin pen coming back over the edge from far away",
         QSize(4, 11),
         {{0, FOREGROUND_MARK_COLOR, {{37, 11}, {-219, -10}, {-216, 21}, {32, 17}, {28, -4}}},
          {1, BACKGROUND_MARK_COLOR, {{37, 11}, {-219, -10}, {-216, 21}, {32, 20}, {28, -4}}}}},
        {"coinciding points",
         QSize(50, 40),
         {{30, FOREGROUND_MARK_COLOR, {{10, 10}, {10, 10}, {10, 10}}},
          {1600, BACKGROUND_MARK_COLOR, {{25, 20}, {25, 20}}},
          {1600, ERASE_MARK_COLOR, {{-900, 20}, {-900, 20}}}}},
    };
    for (const Row& row : rows) {
        Scribble layer(row.size, "scribble");
        std::vector<std::unique_ptr<MarkerAction>> owned;
        QVector<ScribbleAction*> list;
        for (const PlainStroke& stroke : row.strokes) {
            owned.emplace_back(new MarkerAction(stroke.width, stroke.color));
            // Points are assigned directly rather than added one by one. setActions then installs
            // the whole list in one call, and the layer repaints from it.
            owned.back()->points = stroke.points;
            list.append(owned.back().get());
        }
        layer.setActions(list);
        std::vector<double> edge;
        const QImage expected = referenceStrokes(row.strokes, row.size, &edge);
        const QImage qt = qtPolylines(row.strokes, row.size);
        const QImage& painted = layer.layerImage.image();
        int differing = 0, awayFromEdge = 0;
        for (int y = 0; y < row.size.height(); ++y)
            for (int x = 0; x < row.size.width(); ++x) {
                // Every pixel must match the distance reference exactly. For thin pens that
                // reference is Qt's own output.
                differing += painted.pixel(x, y) != expected.pixel(x, y);
                // Qt flattens the pen's circles: it may differ only on the pen's edge.
                awayFromEdge += painted.pixel(x, y) != qt.pixel(x, y)
                    && edge[size_t(y) * size_t(row.size.width()) + size_t(x)] > 1;
            }
        EXPECT_EQ(differing, 0) << row.what;
        EXPECT_EQ(awayFromEdge, 0) << row.what << ": unlike Qt's pen away from its edge";
        // Empties the list before the owned strokes are destroyed at the end of the iteration.
        layer.setActions({});
    }
}

TEST(Scribble, ALiveDragPaintsTheFinishedStrokesPixels)
{
    // The pen paints each new segment as the mouse moves; the finished stroke's redraw must
    // show the same pixels, at every width and colour, also across the picture's edge.
    const QSize size(160, 120);
    std::mt19937 random(21);
    // Widths on both sides of the thin/wide split, up to 180. The drag, with steps up to 12 pixels
    // over 300 points, can leave the 160x120 picture.
    for (int width : {0, 1, 2, 3, 4, 7, 16, 33, 180}) {
        for (uint color : {BACKGROUND_MARK_COLOR, ERASE_MARK_COLOR}) {
            QImage live(size, QImage::Format_ARGB32);
            // A green background, so erasing shows as changed pixels rather than vanishing into
            // the transparent fill.
            live.fill(0xFF00FF00);
            MarkerAction stroke(width, color);
            const QVector<QPoint> points = drag({80, 60}, 300, 12, random());
            // Replays the live drag: each new point is followed by drawLast on a fresh painter.
            // The first call paints nothing.
            for (const QPoint& p : points) {
                stroke.addPoint(p);
                QPainter painter(&live);
                stroke.drawLast(&painter);
            }
            QImage whole(size, QImage::Format_ARGB32);
            whole.fill(0xFF00FF00);
            {
                QPainter painter(&whole);
                stroke.draw(&painter);
            }
            int differing = 0;
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x)
                    differing += live.pixel(x, y) != whole.pixel(x, y);
            // Qt draws a thin pen's polyline and its lines with their own end pixels.
            if (width >= 2)
                EXPECT_EQ(differing, 0) << "width " << width << " colour " << std::hex << color;
            else
                EXPECT_LE(differing, points.size()) << "width " << width;
        }
    }
}

// Shapes that load one step of the pen's walk each: what is counted before painting is at
// least what painting does, step by step, so the estimate built on it holds for every shape.
TEST(Scribble, TheCountBeforePaintingBoundsWhatPaintingDoes)
{
    struct Shape
    {
        const char* what;
        QSize size;
        int width;
        QVector<QPoint> points;
    };
    using fixtures::comb;
    using fixtures::zigzag;
    // circles and spiral are thin wrappers that pass different arguments to fixtures::turns.
    auto circles = [](int count, QPoint centre, double radius, double step) {
        return fixtures::turns(count, centre, radius, step);
    };
    auto spiral = [](int count, QPoint centre, double growth) {
        return fixtures::turns(count, centre, 0, 0.02, growth * 0.02);
    };
    std::vector<Shape> shapes = {
        {"zigzag up and down", QSize(600, 400), 8, zigzag(600, 1, 0, 399, false)},
        {"zigzag across", QSize(600, 400), 8, zigzag(400, 1, 0, 599, true)},
        {"zigzag over a few rows", QSize(600, 400), 8, zigzag(300, 2, 200, 203, false)},
        {"comb", QSize(600, 400), 2, comb(190, 3, 399, false)},
        {"comb drawn backwards", QSize(600, 400), 3, comb(190, 3, 399, true)},
        {"circles again and again", QSize(600, 400), 20, circles(3000, {300, 200}, 150, 0.05)},
        {"half turns", QSize(600, 400), 40, circles(600, {300, 200}, 100, 3.1)},
        {"a spiral", QSize(600, 400), 12, spiral(3000, {300, 200}, 5)},
        {"coinciding points", QSize(600, 400), 30, QVector<QPoint>(500, QPoint(300, 200))},
        {"back and forth by a pixel", QSize(600, 400), 33, zigzag(2000, 0, 100, 101, false)},
        {"a very wide picture", QSize(8000, 16), 6, zigzag(2000, 4, 0, 15, false)},
        {"a very tall picture", QSize(16, 8000), 6, zigzag(2000, 4, 0, 15, true)},
        {"the widest pen", QSize(300, 200), 1600, drag({150, 100}, 300, 20, 31)},
        {"far beyond the picture and back", QSize(600, 400), 30,
         {{-100000, -100000}, {100000, 100000}, {-100000, 100000}, {100000, -100000}, {300, 200}}},
    };
    // Adds 60 random shapes from a fixed seed. Sizes run 20..519 by 20..419, widths 2..61, and
    // 2..401 points. Each coordinate runs from -100 to size+99: random()%(w+200) gives 0..w+199,
    // minus 100.
    std::mt19937 random(5);
    for (int i = 0; i < 60; ++i) {
        const QSize size(20 + int(random() % 500), 20 + int(random() % 400));
        QVector<QPoint> points;
        const int count = 2 + int(random() % 400);
        for (int j = 0; j < count; ++j)
            points.append(QPoint(int(random() % (size.width() + 200)) - 100, int(random() % (size.height() + 200)) - 100));
        shapes.push_back({"random points", size, 2 + int(random() % 60), points});
    }
    for (const Shape& shape : shapes) {
        QImage image(shape.size, QImage::Format_ARGB32);
        image.fill(0);
        // work counts each stage without painting. paint does the painting and fills done with
        // what it actually did.
        const PenWork counted = penreach::work(shape.points.constData(), shape.points.size(), shape.width, shape.size);
        PenWork done;
        penreach::paint(image, shape.points.constData(), shape.points.size(), shape.width, 0xFFFF0000, &done);
        // Each counted field is paired with the matching field of done and widened to double.
        // Every counted value must be at least the done value.
        const std::pair<const char*, std::pair<double, double>> steps[] = {
            {"segments", {counted.segments, done.segments}}, {"reached", {counted.reached, done.reached}},
            {"batches", {counted.batches, done.batches}}, {"rows", {counted.rows, done.rows}},
            {"spans", {counted.spans, done.spans}}, {"kept", {counted.kept, done.kept}},
            {"sort steps", {counted.sortSteps, done.sortSteps}}, {"pixels", {counted.cells, done.cells}},
            {"bytes", {counted.bytes, done.bytes}}};
        for (const auto& step : steps)
            EXPECT_GE(step.second.first, step.second.second) << shape.what << ": " << step.first;
    }
}

class StrokeCommands : public ::testing::Test
{
protected:
    // Clears the shared record before each test, so every freed() check sees only that test's
    // destructions.
    void SetUp() override { freed().clear(); }
};

TEST_F(StrokeCommands, ChangeCommandOwnsItsStroke)
{
    // The stack is on the heap so that deleting it, which deletes the commands still on it, can be
    // checked at the end.
    auto* stack = new QUndoStack;
    Scribble layer(QSize(20, 20), "scribble");
    QSignalSpy redraws(&layer, SIGNAL(imageChanged()));
    auto* a = new TrackedStroke(1, FOREGROUND_MARK_COLOR, {{1, 1}, {10, 10}});
    auto* b = new TrackedStroke(2, BACKGROUND_MARK_COLOR, {{10, 1}, {1, 10}});
    // Pushing runs the command: the stroke is appended and the layer repaints. That gives one
    // imageChanged per push.
    stack->push(new ScribbleChangeCommand(&layer, a));
    stack->push(new ScribbleChangeCommand(&layer, b));
    EXPECT_EQ(layer.actions(), (QVector<ScribbleAction*>{a, b}));
    EXPECT_EQ(redraws.count(), 2);
    EXPECT_EQ(layer.layerImage.image().pixel(2, 2), FOREGROUND_MARK_COLOR);
    EXPECT_EQ(layer.layerImage.image().pixel(9, 2), BACKGROUND_MARK_COLOR);

    stack->undo();
    EXPECT_EQ(layer.actions(), QVector<ScribbleAction*>{a});
    stack->undo();
    EXPECT_FALSE(layer.hasActions());
    EXPECT_TRUE(layer.contentRect().isNull());
    stack->redo();
    EXPECT_EQ(layer.actions(), QVector<ScribbleAction*>{a});
    // Undone commands still hold their strokes, so nothing has been freed yet.
    EXPECT_TRUE(freed().empty());

    // A push after undo drops the undone command and its stroke, which is in no list.
    auto* c = new TrackedStroke(3, FOREGROUND_MARK_COLOR, {{2, 2}, {3, 3}});
    stack->push(new ScribbleChangeCommand(&layer, c));
    // b is freed exactly once.
    EXPECT_EQ(freed(), std::multiset<int>{2});
    EXPECT_EQ(layer.actions(), (QVector<ScribbleAction*>{a, c}));

    // Undoing a command whose stroke is no longer listed changes and redraws nothing.
    layer.setActions({c});
    const int before = redraws.count();
    stack->undo(); // removes c
    stack->undo(); // a is not listed
    // Only the undo that removes c repaints. The undo for a, which is no longer listed, emits
    // nothing.
    EXPECT_EQ(redraws.count(), before + 1);
    EXPECT_FALSE(layer.hasActions());

    delete stack;
    // Deleting the stack frees a and c through their commands. Each id appears once, so nothing
    // was freed twice.
    EXPECT_EQ(freed(), (std::multiset<int>{1, 2, 3}));
}

TEST_F(StrokeCommands, ClearCommandRestoresTheSameStrokes)
{
    auto* stack = new QUndoStack;
    Scribble layer(QSize(20, 20), "scribble");
    auto* a = new TrackedStroke(1, FOREGROUND_MARK_COLOR, {{1, 1}, {10, 10}});
    auto* b = new TrackedStroke(2, BACKGROUND_MARK_COLOR, {{10, 1}, {1, 10}});
    stack->push(new ScribbleChangeCommand(&layer, a));
    stack->push(new ScribbleChangeCommand(&layer, b));
    // The spy starts after the two pushes, so it counts only the clear, the undo, the redo and the
    // second clear.
    QSignalSpy redraws(&layer, SIGNAL(imageChanged()));
    stack->push(new ScribbleClearCommand(&layer));
    EXPECT_FALSE(layer.hasActions());
    EXPECT_EQ(layer.layerImage.image().pixel(5, 5), 0u);
    stack->undo();
    EXPECT_EQ(layer.actions(), (QVector<ScribbleAction*>{a, b}));
    stack->redo();
    stack->push(new ScribbleClearCommand(&layer)); // of an empty list: still redraws
    // Four repaints: clear, undo, redo, and the clear of an already empty list.
    EXPECT_EQ(redraws.count(), 4);
    stack->undo();
    // Undoing both clears brings back the same two stroke pointers.
    stack->undo();
    EXPECT_EQ(layer.actions(), (QVector<ScribbleAction*>{a, b}));
    delete stack;
    // Clear commands free no strokes; only the change commands free a and b, once each.
    EXPECT_EQ(freed(), (std::multiset<int>{1, 2}));
}

TEST_F(StrokeCommands, LoadCommandOwnsTheLoadedStrokes)
{
    auto* stack = new QUndoStack;
    Scribble layer(QSize(20, 20), "scribble");
    auto* a = new TrackedStroke(1, FOREGROUND_MARK_COLOR, {{1, 1}, {10, 10}});
    stack->push(new ScribbleChangeCommand(&layer, a));
    auto* x = new TrackedStroke(10, BACKGROUND_MARK_COLOR, {{0, 0}, {19, 19}});
    auto* y = new TrackedStroke(11, FOREGROUND_MARK_COLOR, {{0, 19}, {19, 0}});
    // A load replaces the whole list rather than appending.
    stack->push(new ScribbleLoadCommand(&layer, {x, y}));
    EXPECT_EQ(layer.actions(), (QVector<ScribbleAction*>{x, y}));
    stack->undo();
    // Undo restores the list as it was before the load.
    EXPECT_EQ(layer.actions(), QVector<ScribbleAction*>{a});
    stack->redo();
    stack->undo();

    // Replacing the undone load frees its strokes once.
    auto* z = new TrackedStroke(12, FOREGROUND_MARK_COLOR, {{3, 3}, {4, 4}});
    // Pushing after the undo drops the undone load command, which frees x and y.
    stack->push(new ScribbleLoadCommand(&layer, {z}));
    EXPECT_EQ(freed(), (std::multiset<int>{10, 11}));
    EXPECT_EQ(layer.actions(), QVector<ScribbleAction*>{z});
    stack->push(new ScribbleClearCommand(&layer));
    stack->undo();
    // Undoing a clear restores the loaded list.
    EXPECT_EQ(layer.actions(), QVector<ScribbleAction*>{z});
    delete stack;
    // The stack's deletion frees a and z. Every id appears exactly once.
    EXPECT_EQ(freed(), (std::multiset<int>{1, 10, 11, 12}));
}

} // namespace
