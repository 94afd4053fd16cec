#pragma once
// A marks or project file's text, read in one pass before Qt parses any of it: Qt's parser
// holds the whole text and its document at once, takes seconds for a few tens of millions
// of values, and doubles every string it keeps, so what a file may bring is bounded here
// (see filelimits.h) while it is read. A project's picture, the one long string a file
// holds, is taken out of the text as it goes by and decoded from base64 straight away.
// GUI thread.

#include <QByteArray>
#include <QtGlobal>

#include <vector>

class QIODevice;

struct FileText
{
    enum Kind { Marks, Project };

    // What Qt parses to the same values: the text without the whitespace between its tokens,
    // a project's picture string emptied.
    QByteArray json;
    // A project's picture: the bytes QByteArray::fromBase64 gives for the string that Qt
    // reads as "image"."image", taken as Latin-1; empty when there is none.
    QByteArray picture;
    qint64 bytes = 0;       // of the file
    qint64 values = 0;      // the commas and brackets that separate values, outside strings
    qint64 members = 0;     // of objects
    qint64 containers = 0;  // objects and arrays that hold something
    qint64 stringBytes = 0; // in the strings but the picture's
    qint64 pictureBytes = 0; // decoded from picture strings, the ones replaced too
};

// Reads the device to its end into text. False where the text is no JSON object as Qt
// reads it (such a file reads as nothing), or holds more than a file of this kind may.
bool readFileText(QIODevice& device, FileText::Kind kind, FileText& text);

// The same, fed in pieces: feed() and finish() return false once the text is refused.
class FileTextScanner
{
public:
    FileTextScanner(FileText::Kind kind, FileText& text);
    bool feed(const char* data, qint64 size);
    bool finish();

private:
    enum class State : quint8 { Start, Value, ValueOrClose, Key, KeyOrClose, Colon, CommaOrClose, End, String, Scalar };
    enum class Part : quint8 { Plain, Escape, Hex, Utf8 };
    enum class Role : quint8 { Key, Value, Picture };

    bool fail();
    bool open(char bracket);
    bool close(char bracket);
    bool startValue(char c);
    void endValue();
    bool scanPicture(const uchar*& p, const uchar* end, const uchar*& kept);
    bool pictureBytesWithin();
    void resetPicture();
    void takeUnit(uint unit);

    FileText& m_text;
    const FileText::Kind m_kind;
    State m_state = State::Start;
    bool m_failed = false;
    int m_markBytes = 0; // of the byte-order mark at the start, or 3 once past it

    std::vector<char> m_open;     // the brackets of the containers open
    std::vector<int> m_members;   // members of each object open so far, in the same order
    qint64 m_pictureText = 0;     // bytes of every picture string so far

    // The string or scalar being read.
    Role m_role = Role::Value;
    Part m_part = Part::Plain;
    qint64 m_tokenSize = 0;
    int m_pending = 0;            // hex digits or UTF-8 continuation bytes still to come
    uint m_unit = 0;
    uchar m_low = 0x80, m_high = 0xBF; // range of the next UTF-8 continuation byte
    QByteArray m_key;             // the start of a key that may name the picture
    bool m_keyMatters = false;

    // Where the picture's string sits: the root's member "image", an object, and its own.
    bool m_memberIsImage = false;
    int m_imageObjectDepth = 0;   // 2 while the root's "image" object is open

    // The picture decoded so far.
    qint64 m_pictureSize = 0;
    qint64 m_pictureLimit = 0;
    qint64 m_pictureTextLimit = 0;
    uint m_bits = 0;
    int m_bitCount = 0;
    bool m_headerSeen = false;
};
