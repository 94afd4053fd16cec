/*
 * Tests the message dialog by running its real modal loop and acting on it from a zero-delay timer
 * once it is visible. The tests check that exec returns the clicked button's role value, and that
 * closing the dialog without a button gives 0. They also check that the label keeps line breaks
 * without word wrap, that texts Qt would guess to be rich text show literally, and that plain
 * texts render pixel for pixel like a default QLabel. The exec hook is process-wide static state,
 * so the first test asserts that none is installed and the hook test removes its own hook.
 */
#include "messagedlg.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <functional>

namespace {

// Runs the real modal dialog and acts on it from the event loop once it is shown.
int runShown(MessageDlg& dialog, std::function<void(MessageDlg&)> act)
{
    // A zero-delay timer fires only after exec has started its event loop, so the action sees the
    // shown dialog. With the dialog as context, the timer is dropped if the dialog is destroyed
    // first.
    QTimer::singleShot(0, &dialog, [&dialog, act] {
        if (!dialog.isVisible()) {
            ADD_FAILURE() << "dialog not shown";
            // Ends exec at once so a dialog that never appeared cannot block the test forever.
            dialog.done(-1);
            return;
        }
        act(dialog);
    });
    // Blocks until the action clicks a button, sends a key or closes the dialog; its return value
    // is what the tests compare.
    return dialog.exec();
}

// Returns the first button whose role matches, or nullptr, so the caller's ASSERT_NE reports a
// missing button instead of crashing on the click.
QAbstractButton* buttonOfRole(MessageDlg& dialog, QDialogButtonBox::ButtonRole role)
{
    for (QAbstractButton* b : dialog.buttons())
        if (dialog.buttonRole(b) == role)
            return b;
    return nullptr;
}

TEST(MessageDlg, ExecReturnsTheRoleOfTheClickedButton)
{
    struct Row
    {
        QDialogButtonBox::ButtonRole role;
        int result;
    };
    // The expected results are the QDialogButtonBox::ButtonRole enum values (YesRole 5, NoRole 6,
    // RejectRole 1), so exec is expected to return the role itself rather than a button index.
    const QList<Row> rows = {
        {QDialogButtonBox::YesRole, 5},
        {QDialogButtonBox::NoRole, 6},
        {QDialogButtonBox::RejectRole, 1},
    };
    // An installed hook would replace the modal loop that this test needs to drive with real
    // clicks.
    ASSERT_FALSE(MessageDlg::hasExecHook());
    for (const Row& row : rows) {
        MessageDlg dialog;
        dialog.label->setText("The image has been modified.\nDo you want to save your changes?");
        dialog.addButton("Yes", QDialogButtonBox::YesRole);
        dialog.addButton("No", QDialogButtonBox::NoRole);
        dialog.addButton("Cancel", QDialogButtonBox::RejectRole);
        const int result = runShown(dialog, [&](MessageDlg& d) {
            QAbstractButton* b = buttonOfRole(d, row.role);
            ASSERT_NE(b, nullptr);
            QTest::mouseClick(b, Qt::LeftButton);
        });
        EXPECT_EQ(result, row.result) << "role " << row.role;
    }
}

TEST(MessageDlg, OkReturnsZeroAndEscapeAlsoZero)
{
    {
        MessageDlg dialog;
        dialog.label->setText("Cannot read file a.png.");
        dialog.addButton("OK", QDialogButtonBox::AcceptRole);
        // AcceptRole has the value 0, so a click on OK returns 0.
        EXPECT_EQ(runShown(dialog, [](MessageDlg& d) { QTest::mouseClick(d.buttons().at(0), Qt::LeftButton); }), 0);
    }
    {
        MessageDlg dialog;
        dialog.addButton("Yes", QDialogButtonBox::YesRole);
        dialog.addButton("Cancel", QDialogButtonBox::RejectRole);
        // Escape rejects the dialog with QDialog::Rejected, which is also 0, so a caller cannot
        // tell Escape from OK by the result alone.
        EXPECT_EQ(runShown(dialog, [](MessageDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }), 0)
            << "closed without a button: QDialog::Rejected";
    }
    {
        MessageDlg dialog;
        dialog.addButton("No", QDialogButtonBox::NoRole);
        EXPECT_EQ(runShown(dialog, [](MessageDlg& d) { d.close(); }), 0);
    }
}

TEST(MessageDlg, LayoutAndLabel)
{
    MessageDlg dialog;
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_TRUE(dialog.windowTitle().isEmpty());
    dialog.label->setText("one\ntwo");
    dialog.show();
    QApplication::processEvents();
    QLabel single("one");
    // Two lines make the hint taller than one and a half single lines: with a 16-pixel line the
    // bound is 24, while two lines need about 32.
    EXPECT_GT(dialog.label->sizeHint().height(), single.sizeHint().height() * 3 / 2)
        << "a line break shows on two lines";
    // With word wrap off, only the explicit newline can break the text.
    EXPECT_FALSE(dialog.label->wordWrap());
}

// A picture that a rendered <img> would show at its full size, so that decoding it
// shows in the label's size.
constexpr int kPictureSide = 240;

// Encodes a side-by-side red square as PNG in memory; the bytes serve both as a file on disk and
// as a base64 data URI.
QByteArray pngBytes(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A temporary folder made the working folder, where a relative <img src> is looked up.
class WorkingFolder
{
public:
    WorkingFolder()
        : m_previous(QDir::currentPath())
    {
        // m_dir is declared first, so it exists before the switch; m_entered stays false if the
        // temporary folder or the change of folder failed.
        m_entered = m_dir.isValid() && QDir::setCurrent(m_dir.path());
    }
    // The body runs before the members are destroyed, so the old folder is current again before
    // QTemporaryDir removes its own.
    ~WorkingFolder() { QDir::setCurrent(m_previous); }
    bool isValid() const { return m_entered; }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
    bool m_entered = false;
};

TEST(MessageDlg, NamesThatLookLikeMarkupShowAsTheyAre)
{
    WorkingFolder folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray png = pngBytes(kPictureSide);
    {
        QFile file(folder.filePath("pic.png"));
        // The inner scope closes the file, so the picture is fully written before any label could
        // look it up.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(png) == png.size());
    }
    // A data URI carries the picture inside the text, so it could load without any file.
    const QString dataUri = "data:image/png;base64," + QString::fromLatin1(png.toBase64());

    struct Row
    {
        const char* what;
        QString name;
    };
    const QList<Row> rows = {
        {"a picture in the working folder", "<img src=pic.png>.jpg"},
        {"a picture held in the name", "<img src=\"" + dataUri + "\">.jpg"},
        {"a folder holding a picture tag", "/tmp/<img src=pic.png>/cat.jpg"},
        {"a link", "<a href=\"https://example.com/\">here</a>.png"},
        {"a line break tag", "one<br>two.png"},
        {"entities", "a&lt;b&gt;.png"},
    };
    for (const Row& row : rows) {
        const QString text = QString("Cannot read file %1.").arg(row.name);
        // Guards each row: if Qt's guess already treated the text as plain, the row would prove
        // nothing.
        ASSERT_TRUE(Qt::mightBeRichText(text)) << row.what << ": a text Qt would take for markup";
        MessageDlg dialog;
        dialog.label->setText(text);
        dialog.show();
        QApplication::processEvents();
        const QFontMetrics metrics(dialog.label->font());
        const QSize hint = dialog.label->sizeHint();
        EXPECT_EQ(dialog.label->text(), text) << row.what;
        // A rendered 240-pixel picture or a broken line would make the hint at least two lines
        // tall; a literal single line stays below that.
        EXPECT_LT(hint.height(), 2 * metrics.height()) << row.what << ": one line of text and no picture";
        // If tags were interpreted, the visible text would be shorter than the full string
        // measured here.
        EXPECT_GE(hint.width(), metrics.horizontalAdvance(text)) << row.what << ": every character shown";
        // A QTextDocument child would mean the label rendered rich text, which can fetch images
        // and links.
        EXPECT_TRUE(dialog.label->findChildren<QTextDocument*>().isEmpty())
            << row.what << ": no document that could load a resource";
    }
}

TEST(MessageDlg, PlainMessagesLookAsBefore)
{
    // Texts that Qt takes for plain text anyway must render exactly as a default label
    // (text format chosen automatically) renders them.
    const QStringList texts = {
        "Cannot read file /home/ann/Pictures/cat.jpg.",
        "Cannot write file /home/ann/a & b (2).png.",
        "Cannot read file /tmp/x<3 y>.png.",
        "The image has been modified.\nDo you want to save your changes?",
        "Something gone wrong:(\nIt is recommended to save project and restart the app.\n"
        "If problem will occur again, please contact to support.",
    };
    for (const QString& text : texts) {
        // The opposite guard to the rich-text test: these texts count as plain even under
        // automatic detection.
        ASSERT_FALSE(Qt::mightBeRichText(text)) << text.toStdString();
        MessageDlg dialog;
        dialog.label->setText(text);
        dialog.show();
        QApplication::processEvents();
        // Parenting to the dialog gives the reference label the same font and style, and matching
        // geometry lets the two grabs compare pixel by pixel.
        QLabel before(text, &dialog);
        before.setGeometry(dialog.label->geometry());
        EXPECT_EQ(dialog.label->sizeHint(), before.sizeHint()) << text.toStdString();
        const QImage expected = before.grab().toImage();
        ASSERT_FALSE(expected.isNull());
        EXPECT_EQ(dialog.label->grab().toImage(), expected) << text.toStdString();
    }
}

TEST(MessageDlg, ExecHookReplacesTheModalLoop)
{
    int calls = 0;
    // The hook gets the dialog in place of the modal loop, and its return value becomes exec's
    // result, here NoRole's value 6.
    MessageDlg::setExecHook([&](MessageDlg& d) {
        ++calls;
        EXPECT_EQ(d.label->text(), QString("hello"));
        return int(QDialogButtonBox::NoRole);
    });
    MessageDlg dialog;
    dialog.label->setText("hello");
    dialog.addButton("No", QDialogButtonBox::NoRole);
    EXPECT_EQ(dialog.exec(), 6);
    EXPECT_EQ(calls, 1);
    // With the hook in place, the dialog is never shown.
    EXPECT_FALSE(dialog.isVisible());
    // An empty function uninstalls the hook, so later tests get the real modal loop again.
    MessageDlg::setExecHook({});
    EXPECT_FALSE(MessageDlg::hasExecHook());
}

} // namespace
