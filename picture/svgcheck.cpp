// QtSvg decodes the picture of every image element while it parses, even when only the
// size is asked, and reads the style sheet an xml-stylesheet instruction names. So before
// Qt parses a document, it is walked with the XML reader QtSvg uses, set up as QtSvg sets
// it up, and whatever QtSvg would read passes the gate first.
#include "imageloader.h"
#include "picturechecks.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QIODevice>
#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <QXmlStreamReader>

#include <zlib.h>

#include <algorithm>

namespace {

// The most text that the documents of one picture may add for QtSvg to parse beyond their
// own: entities and attribute defaults expanded, style sheets, and the documents read from
// the files they name. A document's own text, with the documents its data URIs hold, is a
// few times the picture's length at most, and the limits the picture is decoded under
// follow its length.
constexpr qint64 MAX_SVG_TEXT = qint64(32) << 20;
// gzip inflates up to a thousand times, and QtSvg keeps some nine bytes for each byte it
// parses, while real SVGZ files hold 3 to 30 times their length in text. So all the gzip
// streams of one picture together inflate to at most SVGZ_INFLATION times the picture's
// length, within limits that follow the length, or to MAX_SVG_TEXT where that is more, as
// any SVGZ could before; never past MAX_SVG_BYTES.
constexpr qint64 SVGZ_INFLATION = 64;
// The most text one document may have, read whole here (QtSvg would take 10 GB for it).
constexpr qint64 MAX_SVG_BYTES = qint64(1) << 30;
// How deep documents may nest, an SVG whose picture is an SVG counting one more.
constexpr int MAX_SVG_NESTING = 4;

// What the documents of the picture being checked have used so far, shared down the
// nesting on the thread that checks.
struct Budget
{
    int depth = 0;
    qint64 text = 0; // added to the documents' own, against MAX_SVG_TEXT
    qint64 inflatable = 0; // what the gzip streams may inflate to, from the picture's length
    qint64 inflated = 0;
    qint64 work = 0; // of the decoders: pixels, or bytes where a picture has more
};

thread_local Budget* currentBudget = nullptr;

// Holds the budget for the document being walked and for all it nests.
class BudgetScope
{
public:
    BudgetScope() : m_outer(currentBudget)
    {
        currentBudget = m_outer ? m_outer : &m_own;
        ++currentBudget->depth;
    }
    ~BudgetScope()
    {
        --currentBudget->depth;
        currentBudget = m_outer;
    }
    Budget& budget() { return *currentBudget; }

private:
    Q_DISABLE_COPY(BudgetScope)
    Budget* m_outer;
    Budget m_own;
};

// Adds count pieces of each characters to the text used; false past the bound.
bool charge(Budget& budget, qint64 count, qint64 each = 1)
{
    if (count > 0 && each > (MAX_SVG_TEXT - budget.text) / count)
        return false;
    budget.text += count * each;
    return true;
}

// The gzip members of data inflated into text, as QtSvg inflates them: member after member
// while bytes are left, and a stream cut short gives what it held. Where a member is
// broken QtSvg parses nothing, unless the member before ended where one of its 4096-byte
// reads did: it then reads no further and parses the members before. text is those
// members, all that QtSvg may parse. False on more than limit bytes of text.
bool inflateGzip(const QByteArray& data, qint64 limit, QByteArray& text)
{
    z_stream stream = {};
    if (inflateInit2(&stream, MAX_WBITS + 16) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    bool ok = true;
    int members = 0; // the text of the members ended so far
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = uInt(chunk.size());
        const int result = inflate(&stream, Z_NO_FLUSH);
        const int produced = chunk.size() - int(stream.avail_out);
        if (text.size() + qint64(produced) > limit) {
            ok = false;
            break;
        }
        text.append(chunk.constData(), produced);
        if (result == Z_STREAM_END) {
            members = text.size();
            if (stream.avail_in == 0 || inflateReset(&stream) != Z_OK)
                break;
        } else if (result == Z_BUF_ERROR) {
            break; // every byte used: the stream was cut short
        } else if (result != Z_OK) {
            text.truncate(members);
            break;
        }
    }
    inflateEnd(&stream);
    return ok;
}

// Whether encoding writes '&' and '<' as the bytes they are in ASCII (UTF-16 and UTF-32
// have those bytes too), so that counting bytes counts the characters.
bool asciiDelimiters(const QString& encoding)
{
    const QString name = encoding.toLower();
    for (const char* prefix : {"utf-8", "utf8", "utf-16", "utf-32", "ucs-", "iso-8859-", "iso8859-", "us-ascii",
             "ascii", "latin", "windows-125", "cp125"})
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    return name.isEmpty();
}

// The characters the attribute-list declarations in declarations may add to one element:
// every quoted default, an entity reference in it counting as entity characters.
qint64 declaredDefaults(const QStringRef& declarations, qint64 entity)
{
    qint64 total = 0;
    const QLatin1String keyword("<!ATTLIST");
    for (int at = declarations.indexOf(keyword); at >= 0; at = declarations.indexOf(keyword, at)) {
        QChar quote;
        for (at += keyword.size(); at < declarations.size(); ++at) {
            const QChar c = declarations.at(at);
            if (!quote.isNull())
                total += c == quote ? 0 : c == QLatin1Char('&') ? entity : 1;
            if (c == quote)
                quote = QChar();
            else if (quote.isNull() && (c == QLatin1Char('"') || c == QLatin1Char('\'')))
                quote = c;
            else if (quote.isNull() && c == QLatin1Char('>'))
                break;
        }
    }
    return total;
}

// The reader expands each entity reference to at most entityExpansionLimit() characters
// and gives every element the defaults its attribute list declares, but nothing bounds how
// often: a short entity named a hundred thousand times, or a long default on a hundred
// thousand elements, is gigabytes of text for QtSvg. So the text the document's DTD can
// add is bounded before the reader expands any of it, by what each '&' and each '<' of the
// document can stand for.
bool expansionBounded(const QXmlStreamReader& xml, const QByteArray& text, Budget& budget)
{
    // Entities and attribute lists are declared in the internal subset only: QtSvg reads
    // no external DTD.
    const int subsetStart = xml.text().indexOf(QLatin1Char('['));
    if (subsetStart < 0)
        return true;
    const QStringRef dtd = xml.text().mid(subsetStart);
    qint64 entity = 0;
    for (const QXmlStreamEntityDeclaration& declaration : xml.entityDeclarations()) {
        const QStringRef value = declaration.value();
        entity = std::max<qint64>(entity, value.contains(QLatin1Char('&')) ? xml.entityExpansionLimit() : value.size());
    }
    qint64 defaults = 0;
    if (dtd.contains(QLatin1Char('%'))) {
        // Parameter entities can assemble declarations from pieces: all of the DTD's text
        // may become defaults.
        defaults = dtd.size() + dtd.count(QLatin1Char('&')) * entity;
        for (const QXmlStreamEntityDeclaration& declaration : xml.entityDeclarations())
            defaults += declaration.value().size() + declaration.value().count(QLatin1Char('&')) * entity;
    } else {
        defaults = declaredDefaults(dtd, entity);
        for (const QXmlStreamEntityDeclaration& declaration : xml.entityDeclarations())
            defaults += declaredDefaults(declaration.value(), entity);
    }
    if (entity == 0 && defaults == 0)
        return true;
    if (!asciiDelimiters(xml.documentEncoding().toString()))
        return false;
    return charge(budget, text.count('&'), entity) && charge(budget, text.count('<'), defaults);
}

// QtSvg reads the style sheet an xml-stylesheet instruction names by href, a local file
// name taken from the working folder, whatever it is; whatever its type, the one it names
// is to be a regular file within the budget.
bool styleSheetAcceptable(const QStringRef& target, const QStringRef& data, Budget& budget)
{
    if (target != QLatin1String("xml-stylesheet"))
        return true;
    // Found as QtSvg finds it: the first href="..." anywhere in the instruction, to the
    // nearest quote.
    static const QRegularExpression href(
        QStringLiteral("href=\\\"(.+)\\\""), QRegularExpression::InvertedGreedinessOption);
    const QFileInfo sheet(href.match(data.toString()).captured(1));
    if (!sheet.exists())
        return true;
    return sheet.isFile() && charge(budget, sheet.size());
}

// Whether QtSvg takes an image element's width or height as greater than 0: it reads the
// number the value starts with, of at most 255 characters (nothing gives 0; a unit is left
// over), and leaves out an element whose width or height is not. It also takes a number
// beyond float's range as 0; here that counts, so that no picture it decodes goes unchecked.
bool positiveLength(const QStringRef& value)
{
    const QString text = value.trimmed().toString();
    QByteArray number;
    int at = 0;
    const auto next = [&] { return at < text.size() ? text.at(at).unicode() : ushort(0); };
    const auto room = [&] { return number.size() < 255; };
    const auto append = [&] { number += char(text.at(at++).unicode()); };
    const auto digits = [&] {
        while (next() >= '0' && next() <= '9' && room())
            append();
    };
    if (next() == '-')
        append();
    else if (next() == '+')
        ++at;
    digits();
    if (next() == '.' && room())
        append();
    digits();
    bool exponent = false;
    if ((next() == 'e' || next() == 'E') && room()) {
        exponent = true;
        append();
        if ((next() == '-' || next() == '+') && room())
            append();
        digits();
    }
    if (!exponent && number.size() < 10) { // read digit by digit
        const auto nonZero = [](char c) { return c > '0' && c <= '9'; };
        return !number.startsWith('-') && std::any_of(number.cbegin(), number.cend(), nonZero);
    }
    return number.toDouble() > 0;
}

// The file Qt's reader opens for name: name itself, or where that opens nothing (there is
// no such file, or a folder) name with the first picture suffix that opens a file; empty
// where none does. A file: URL is a file name like any other to it.
QString fileReaderOpens(const QString& name)
{
    const auto opens = [](const QString& fileName) {
        const QFileInfo file(fileName);
        return file.exists() && !file.isDir() && file.isReadable();
    };
    if (opens(name))
        return name;
    for (const QByteArray& suffix : QImageReader::supportedImageFormats()) {
        const QString fileName = name + QLatin1Char('.') + QString::fromLatin1(suffix);
        if (opens(fileName))
            return fileName;
    }
    return QString();
}

// After checkBeforeDecoding refused reader's picture: whether no reader takes it at all,
// so that Qt's reader decodes nothing and QtSvg leaves the picture out.
bool noReaderTakes(const QImageReader& reader)
{
    return reader.error() == QImageReader::UnsupportedFormatError;
}

// The picture an image element names, checked as QtSvg would decode it: a data URI that
// holds base64 from its bytes, anything else as a file name, relative to the document's
// folder where the document is read from its file (documentFile), else to the working
// folder, opened as fileReaderOpens. QtSvg skips an empty name, data without base64, and
// what opens no file or no reader takes.
bool pictureAcceptable(const QStringRef& reference, const QString& documentFile, Budget& budget)
{
    const QStringRef name = reference.trimmed();
    if (name.isEmpty())
        return true;
    QSize size;
    qint64 bytes = 0;
    if (name.startsWith(QLatin1String("data"))) {
        const int at = name.lastIndexOf(QLatin1String("base64,"));
        if (at < 0)
            return true;
        QByteArray data = QByteArray::fromBase64(name.mid(at + 7).toLatin1());
        bytes = data.size();
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        if (!checkBeforeDecoding(reader, size))
            return noReaderTakes(reader);
    } else {
        QString fileName = name.toString();
        if (!documentFile.isEmpty() && QUrl(fileName).isRelative())
            fileName = QFileInfo(documentFile).absoluteDir().absoluteFilePath(fileName);
        fileName = fileReaderOpens(fileName);
        if (fileName.isEmpty())
            return true;
        // Anything but a regular file would have Qt's reader block on a pipe or read a
        // device; otherwise as isImageFileAcceptable, sized.
        const QFileInfo file(fileName);
        if (!file.isFile())
            return false;
        bytes = file.size();
        QImageReader reader(fileName);
        // A document read from a file is text beyond the picture's own.
        const QByteArray format = reader.format();
        if ((format == "svg" || format == "svgz") && !charge(budget, bytes))
            return false;
        if (!checkBeforeDecoding(reader, size))
            return noReaderTakes(reader);
    }
    // QtSvg keeps every picture it decodes, and decodes a picture named twice twice: all of
    // them together get the bound of one. A picture the gate could not size counts as
    // large as the gate lets it be.
    budget.work += size.isValid() ? std::max(qint64(size.width()) * size.height(), bytes) : MAX_IMAGE_PIXELS;
    return budget.work <= MAX_IMAGE_PIXELS;
}

// Every element, attribute default and instruction QtSvg would see in text, to the end of
// the document or to where it is no longer well formed: up to there QtSvg has done all it
// will do. Namespaces are not processed, as in QtSvg: an image element is named image
// whatever its prefix, and QtSvg's xlink:href (with SVG 2's href, which a newer QtSvg reads)
// is any attribute named href.
bool walkDocument(const QByteArray& text, const QString& documentFile, Budget& budget)
{
    QXmlStreamReader xml(text);
    xml.setNamespaceProcessing(false);
    int depth = 0;
    bool closed = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            if (!expansionBounded(xml, text, budget))
                return false;
            break;
        case QXmlStreamReader::StartElement:
            ++depth;
            if (xml.name() == QLatin1String("image")) {
                const QXmlStreamAttributes attributes = xml.attributes();
                if (!positiveLength(attributes.value(QLatin1String("width")))
                    || !positiveLength(attributes.value(QLatin1String("height"))))
                    break; // QtSvg leaves the element out before it reads the picture
                for (const QXmlStreamAttribute& attribute : attributes)
                    if (attribute.name() == QLatin1String("href")
                        && !pictureAcceptable(attribute.value(), documentFile, budget))
                        return false;
            }
            break;
        case QXmlStreamReader::EndElement:
            if (--depth == 0)
                closed = true;
            break;
        case QXmlStreamReader::ProcessingInstruction:
            if (!styleSheetAcceptable(xml.processingInstructionTarget(), xml.processingInstructionData(), budget))
                return false;
            break;
        default:
            break;
        }
    }
    // A document that breaks only past its root element QtSvg still opens from a file,
    // having read no more than was walked.
    return !xml.hasError() || closed;
}

} // namespace

qint64 svgzTextBound(qint64 length)
{
    return qBound(MAX_SVG_TEXT, SVGZ_INFLATION * qMax<qint64>(length, 0), MAX_SVG_BYTES);
}

// What starts as gzip is walked inflated, as QtSvg inflates an SVGZ and whatever it reads
// from memory. QtSvg resolves relative names against the document's folder only where it
// parses straight from the file; an SVGZ, or a document in memory, resolves them against
// the working folder.
bool svgAcceptable(QIODevice* device, const QString& fileName, bool compressed)
{
    BudgetScope scope;
    Budget& budget = scope.budget();
    if (budget.depth > MAX_SVG_NESTING)
        return false;
    const qint64 length = device->size() - device->pos();
    if (length < 0 || length > MAX_SVG_BYTES)
        return false;
    if (budget.depth == 1)
        budget.inflatable = svgzTextBound(length);
    QByteArray text = device->read(length);
    bool ok = text.size() == length;
    if (ok && text.startsWith("\x1f\x8b")) {
        QByteArray inflated;
        ok = inflateGzip(text, budget.inflatable - budget.inflated, inflated);
        budget.inflated += inflated.size();
        text = inflated;
    }
    return ok && walkDocument(text, compressed ? QString() : fileName, budget);
}
