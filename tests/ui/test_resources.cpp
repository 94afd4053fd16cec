// The compiled-in pictures and the style sheet: it parses, and it leaves Qt's own
// dialogs and the check boxes readable.
#include "mainwindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QImageReader>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QStringList>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <map>

namespace {

// A QtMessageHandler is a plain function pointer with no context, so the collected warnings live
// in this global.
QStringList g_warnings;

// Only warnings and critical messages are kept. Debug and info output is ignored.
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // The offscreen platform's own notice says nothing about the style sheet.
    if ((type == QtWarningMsg || type == QtCriticalMsg) && !message.contains("propagateSizeHints"))
        g_warnings << message;
}

int luma(QRgb c)
{
    // Integer brightness using the 299/587/114 per-mille weights, in the range 0 to 255: white
    // gives 255 and black gives 0.
    return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000;
}

// The most frequent colour of the area: the ground under its text and lines.
QRgb groundOf(const QImage& image, const QRect& area)
{
    std::map<QRgb, int> counts;
    // Clipping to the image keeps pixel() from reading outside it. An area that lies wholly
    // outside gives an empty loop.
    const QRect r = area & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb best = 0;
    int most = -1;
    // The map iterates in ascending QRgb order, and only a strictly larger count replaces the
    // best. A tie therefore keeps the smaller value, and an empty area returns 0.
    for (const auto& entry : counts)
        if (entry.second > most) {
            best = entry.first;
            most = entry.second;
        }
    return best;
}

// The largest brightness difference between a pixel of area and ground.
int contrastIn(const QImage& image, const QRect& area, QRgb ground)
{
    // An empty or clipped-away area returns 0.
    int strongest = 0;
    const QRect r = area & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            strongest = std::max(strongest, std::abs(luma(image.pixel(x, y)) - luma(ground)));
    return strongest;
}

// The application's style sheet for the lifetime of the scope.
struct AppStyle
{
    // The destructor clears the sheet even when an ASSERT returns from the test early, so later
    // tests start without it.
    AppStyle() { qApp->setStyleSheet(appStyleSheet()); }
    ~AppStyle() { qApp->setStyleSheet(QString()); }
};

// The derived class inherits the widget's constructors and makes its protected initStyleOption
// public, so a test can read the style option the widget itself would paint with.
template <class Widget>
struct OpenStyleOption : Widget
{
    using Widget::Widget;
    using Widget::initStyleOption;
};

} // namespace

TEST(Resources, EveryPictureLoads)
{
    int count = 0;
    // Walks every resource under :/img, including subfolders.
    QDirIterator it(":/img", QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ++count;
        // SVG files are checked by QSvgRenderer validity. Every other file must decode through
        // QImageReader, and its error string is reported if it does not.
        if (path.endsWith(".svg")) {
            QSvgRenderer renderer(path);
            EXPECT_TRUE(renderer.isValid()) << path.toStdString();
        } else {
            QImageReader reader(path);
            EXPECT_FALSE(reader.read().isNull()) << path.toStdString() << ": " << reader.errorString().toStdString();
        }
    }
    // Without this, an empty or missing resource folder would pass without checking anything.
    EXPECT_GT(count, 0);
}

TEST(Resources, ChessboardHasTwoSquareColours)
{
    const QImage chess(":/img/chess.png");
    ASSERT_EQ(chess.size(), QSize(64, 64));
    // The board is built from 32-pixel squares. (0, 0) and (31, 31) share one square, (63, 63) is
    // its diagonal twin, and (32, 0) and (0, 32) carry the other colour.
    EXPECT_EQ(chess.pixel(0, 0), chess.pixel(63, 63));
    EXPECT_EQ(chess.pixel(32, 0), chess.pixel(0, 32));
    EXPECT_NE(chess.pixel(0, 0), chess.pixel(32, 0));
    EXPECT_EQ(chess.pixel(0, 0), chess.pixel(31, 31));
}

TEST(Resources, StyleSheetParsesWithoutWarnings)
{
    QFile file(":/style.css");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString css = QString::fromUtf8(file.readAll());
    ASSERT_FALSE(css.isEmpty());

    g_warnings.clear();
    // The previous handler is kept so it can be restored after the check.
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    qApp->setStyleSheet(css);
    {
        // Polishing is lazy: build and show one of each styled kind of widget.
        QMainWindow window;
        window.menuBar()->addMenu("File")->addAction("Open");
        QToolBar* bar = window.addToolBar("Tools");
        bar->addWidget(new QSpinBox);
        bar->addWidget(new QComboBox);
        bar->addWidget(new QSlider(Qt::Horizontal));
        bar->addWidget(new QCheckBox("check"));
        bar->addWidget(new QProgressBar);
        auto* button = new QToolButton;
        // Object names are set so that any sheet rule selecting by name is also applied and
        // parsed.
        button->setObjectName("foregroundBtn");
        bar->addWidget(button);
        auto* reset = new QPushButton("Reset");
        reset->setObjectName("resetBtn");
        window.setCentralWidget(reset);
        window.show();
        // Processing events and grabbing force the polish and a full paint, which is when sheet
        // rules are applied.
        QApplication::processEvents();
        window.grab();
    }
    // The window's scope has ended, so it is gone before the sheet is cleared. The handler is
    // restored only afterwards, so warnings raised while clearing the sheet are collected too.
    qApp->setStyleSheet(QString());
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join("\n").toStdString();
}

TEST(Resources, QtsFileDialogIsReadableUnderTheStyleSheet)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = "readable-file-name.png";
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An empty file is enough; only its name is looked at.
    file.close();

    AppStyle style;
    // The dialog the editor gets on Linux.
    QFileDialog dialog(nullptr, "Open Image", dir.path(), "*.png");
    // Qt's widget-based dialog is forced, so its child widgets exist and can be found by name.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.resize(800, 500);
    dialog.show();
    auto* tree = dialog.findChild<QTreeView*>("treeView");
    ASSERT_NE(tree, nullptr);

    // The folder is read on a thread of the file system model.
    QModelIndex row;
    // Polls for up to 10 seconds in 20 ms slices until the file's row appears in column 0 under
    // the tree's root.
    for (QDeadlineTimer deadline(10000); !row.isValid() && !deadline.hasExpired();) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QModelIndexList found =
            tree->model()->match(tree->model()->index(0, 0, tree->rootIndex()), Qt::DisplayRole, name);
        if (!found.isEmpty())
            row = found.first();
    }
    ASSERT_TRUE(row.isValid()) << "the file never showed";
    // One more pass lets paints still pending after the row appeared land before the grab.
    QCoreApplication::processEvents();
    const QImage shot = dialog.grab().toImage();

    // The name's text, right of its icon, and the "Name" header text.
    const int icon = tree->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, tree);
    // The row's cell is mapped from the tree viewport's coordinates into the dialog's, to match
    // the grabbed image.
    const QRect cell = tree->visualRect(row).translated(tree->viewport()->mapTo(&dialog, QPoint()));
    // The cell must hold the two-icon offset plus the 60-pixel sample, otherwise the sample would
    // run past the cell.
    ASSERT_GT(cell.width(), 2 * icon + 60);
    // The sample starts two icon widths in, past the icon, and covers 60 pixels of the name's
    // text.
    const QRect text(cell.left() + 2 * icon, cell.top(), 60, cell.height());
    // The most frequent colour is taken as the row's ground, and some pixel of the text must
    // differ from it by more than 128 out of 255.
    EXPECT_GT(contrastIn(shot, text, groundOf(shot, text)), 128) << "file name against its row";

    QHeaderView* header = tree->header();
    const QRect section =
        QRect(header->sectionViewportPosition(0), 0, header->sectionSize(0), header->height())
            .translated(header->viewport()->mapTo(&dialog, QPoint()));
    // The sample is at most 60 pixels wide and no wider than half the section, to stay on the
    // title text.
    const QRect title(section.left(), section.top(), std::min(60, section.width() / 2), section.height());
    EXPECT_GT(contrastIn(shot, title, groundOf(shot, title)), 128) << "header text against the header";

    // The navigation buttons show their icons at their size, not squashed to dots.
    const QList<QToolButton*> buttons = dialog.findChildren<QToolButton*>();
    ASSERT_FALSE(buttons.isEmpty());
    for (QToolButton* button : buttons) {
        // Hidden buttons and buttons without an icon have nothing to measure.
        if (!button->isVisible() || button->icon().isNull())
            continue;
        const QImage picture = button->grab().toImage();
        // A 3-pixel inset leaves out the button's frame.
        const QRect inner = picture.rect().adjusted(3, 3, -3, -3);
        const QRgb ground = groundOf(picture, inner);
        QRect drawn;
        for (int y = inner.top(); y <= inner.bottom(); ++y)
            for (int x = inner.left(); x <= inner.right(); ++x)
                if (std::abs(luma(picture.pixel(x, y)) - luma(ground)) > 40)
                    drawn |= QRect(x, y, 1, 1);
        // The icon's own opaque width at that size.
        const QImage own = button->icon().pixmap(button->iconSize()).toImage();
        int left = own.width(), right = -1;
        for (int y = 0; y < own.height(); ++y)
            for (int x = 0; x < own.width(); ++x)
                if (qAlpha(own.pixel(x, y)) > 128) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(right, left) << button->objectName().toStdString();
        // The drawn width must reach three quarters of the icon's opaque width. For example, 16
        // opaque columns need 12 drawn ones.
        EXPECT_GE(drawn.width(), (right - left + 1) * 3 / 4) << button->objectName().toStdString();
    }
}

TEST(Resources, UncheckedBoxesStandOutFromThePanel)
{
    AppStyle style;
    // As in the side panels: a check box and a checkable group scrolled in the dock.
    QMainWindow window;
    auto* dock = new QDockWidget(&window);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    auto* box = new OpenStyleOption<QCheckBox>("Fill Hole");
    auto* group = new OpenStyleOption<QGroupBox>("Fit to Result");
    group->setCheckable(true);
    group->setChecked(false);
    layout->addWidget(box);
    layout->addWidget(group);
    scroll->setWidget(panel);
    dock->setWidget(scroll);
    window.addDockWidget(Qt::RightDockWidgetArea, dock);
    window.resize(400, 300);
    window.show();
    QCoreApplication::processEvents();
    const QImage shot = window.grab().toImage();
    // The ground is the panel's most frequent colour, measured over the panel's area mapped into
    // the window.
    const QRgb ground = groundOf(shot, QRect(panel->mapTo(&window, QPoint()), panel->size()));

    QStyleOptionButton boxOption;
    box->initStyleOption(&boxOption);
    // The indicator rectangles come from the widgets' own style, in widget coordinates.
    const QRect boxIndicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &boxOption, box);
    QStyleOptionGroupBox groupOption;
    group->initStyleOption(&groupOption);
    const QRect groupIndicator =
        group->style()->subControlRect(QStyle::CC_GroupBox, &groupOption, QStyle::SC_GroupBoxCheckBox, group);
    const struct {
        const char* name;
        QWidget* widget;
        QRect indicator;
    } rows[] = {{"check box", box, boxIndicator}, {"checkable group", group, groupIndicator}};
    for (const auto& row : rows) {
        ASSERT_FALSE(row.indicator.isEmpty()) << row.name;
        // The indicator is moved into window coordinates to match the grabbed image.
        const QRect area = row.indicator.translated(row.widget->mapTo(&window, QPoint()));
        // Some pixel of each unchecked indicator must differ from the panel's ground by more than
        // 100 brightness levels.
        EXPECT_GT(contrastIn(shot, area, ground), 100) << row.name;
    }
}
