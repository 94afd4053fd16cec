#pragma once
// Files from outside opened for reading in one step. A check of the name before an open by
// the name leaves a moment in which the name may come to stand for a pipe, whose open waits
// for a writer that never comes: so the name is opened without waiting, what was opened is
// checked, and everything after reads through that descriptor.

#include <QFile>
#include <QString>

#include <sys/stat.h>

// fileName opened read-only and closed on exec: the descriptor, or -1 where it cannot be
// opened or is no regular file (a folder, pipe, socket or device). Never waits, whatever
// the name stands for. status, where given, receives what fstat told of it.
int openRegularFile(const QString& fileName, struct stat* status = nullptr);

// A regular file read through its descriptor that keeps the name it was opened by: Qt's
// picture readers take the format the name's suffix suggests, and QtSvg an SVG's relative
// names from its folder, from the name of the QFile they read. It is never opened by the
// name the way QFile is.
class RegularFile : public QFile
{
public:
    explicit RegularFile(const QString& fileName) : m_name(fileName) {}

    // Opens it as openRegularFile does; read-only modes only.
    bool open(OpenMode mode) override;
    // Reads, from its start, the regular file that descriptor fd already holds open (the
    // one the editor hands to the decoder program), which stays open after; false where it
    // is no regular file.
    bool openDescriptor(int fd);
    QString fileName() const override { return m_name; }
    // What fstat told of it when it was opened.
    const struct stat& status() const { return m_status; }

private:
    QString m_name;
    struct stat m_status {};
};
