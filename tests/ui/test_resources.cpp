#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStringList>
#include <QSvgRenderer>
#include <QToolBar>
#include <QToolButton>

namespace {

QStringList g_warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // The offscreen platform's own notice says nothing about the style sheet.
    if ((type == QtWarningMsg || type == QtCriticalMsg) && !message.contains("propagateSizeHints"))
        g_warnings << message;
}

} // namespace

TEST(Resources, EveryPictureLoads)
{
    int count = 0;
    QDirIterator it(":/img", QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ++count;
        if (path.endsWith(".svg")) {
            QSvgRenderer renderer(path);
            EXPECT_TRUE(renderer.isValid()) << path.toStdString();
        } else {
            QImageReader reader(path);
            EXPECT_FALSE(reader.read().isNull()) << path.toStdString() << ": " << reader.errorString().toStdString();
        }
    }
    EXPECT_GT(count, 0);
}

TEST(Resources, ChessboardHasTwoSquareColours)
{
    const QImage chess(":/img/chess.png");
    ASSERT_EQ(chess.size(), QSize(64, 64));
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
        button->setObjectName("foregroundBtn");
        bar->addWidget(button);
        auto* reset = new QPushButton("Reset");
        reset->setObjectName("resetBtn");
        window.setCentralWidget(reset);
        window.show();
        QApplication::processEvents();
        window.grab();
    }
    qApp->setStyleSheet(QString());
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join("\n").toStdString();
}
