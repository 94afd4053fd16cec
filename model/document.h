#pragma once
// The one open picture: its seven layers, their wiring, the undo history and its files.

#include <QImage>
#include <QObject>
#include <QString>
#include <QUndoStack>
#include <QVector>

#include <exiv2/exif.hpp>

class Background;
class Foreground;
class ImageLayer;
class MaskLayer;
class Matting;
class PropertyContainer;
class QJsonObject;
class Scribble;
class ScribbleAction;
class Shadow;

// Owns the layers, the undo stack and the opened file's Exif list. A new stroke leads
// to a segmentation, a segmentation to the redraw of the three result layers. Lives on
// the GUI thread; every call here is made there, and workers never call back into it.
class Document : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Document)

public:
    explicit Document(const QImage& picture);
    // Stops every worker before any layer goes; blocks until the four threads have ended.
    ~Document() override;

    // Background, shadow (at its opacity) and cut-out, composed at the background
    // rectangle's size; waits for the draws queued so far. Null for an empty rectangle.
    QImage renderImage();

    // The file operations show nothing and return whether they succeeded; running out of
    // memory fails them too. A target is replaced only by a complete file, so a failed
    // save leaves the old one intact (unless its folder allows no new file, in which case
    // the target itself is rewritten).

    // In the format the suffix selects, with the Exif list and the software tag where
    // the metadata library can write them (a failed Exif step does not fail the save).
    bool saveResult(const QString& fileName, int quality);
    // The cut-out's alpha as an 8-bit grey PNG at the source picture's size.
    bool saveAlphaMask(const QString& fileName);
    // The project: picture, strokes and layer settings.
    bool save(const QString& fileName);
    // A new document that the caller owns, or null.
    static Document* load(const QString& fileName);
    // The red, green and yellow strokes with the picture size.
    bool saveMarkings(const QString& fileName);
    // One undo step; false (and nothing changed) for another version or picture size.
    bool loadMarkings(const QString& fileName);

    QUndoStack stack;
    MaskLayer* mask = nullptr;
    Shadow* shadow = nullptr;
    Scribble* scribble = nullptr;
    Matting* matting = nullptr;
    Background* background = nullptr;
    Foreground* foreground = nullptr;
    ImageLayer* image = nullptr;
    Exiv2::ExifData exif;

signals:
    // True while the mask holds no cut-out pixel.
    void maskChanged(bool empty);

private slots:
    void maskChanged();

private:
    void init(const QImage& picture);
    void stopWorkers();
    void deleteLayers();

    // Strokes read from a project file: no undo command owns them, so the document
    // frees them after its undo stack.
    QVector<ScribbleAction*> m_loadedActions;
};

// The layer's own object, stored in root under the layer's name.
void writeLayer(PropertyContainer* layer, QJsonObject& root);
// Hands root's member named after the layer to its read, unless it is empty or missing.
void readLayer(PropertyContainer* layer, const QJsonObject& root);
