#pragma once
// A decoder program that counts its runs, for tests that show what is decoded how often: a
// script that notes the arguments of each start, then runs the given program in its place.

#include "decoderprocess.h"

#include <QDir>
#include <QFile>
#include <QStringList>

class CountingDecoder
{
public:
    // The script and its log in folder dir, running program.
    CountingDecoder(const QString& dir, const QString& program)
        : m_script(QDir(dir).filePath(QStringLiteral("counting-decoder")))
        , m_log(QDir(dir).filePath(QStringLiteral("decoder-runs")))
    {
        QFile script(m_script);
        const QByteArray text = "#!/bin/sh\necho \"$*\" >> '" + QFile::encodeName(m_log) + "'\nexec '"
            + QFile::encodeName(program) + "' \"$@\"\n";
        m_ok = script.open(QIODevice::WriteOnly) && script.write(text) == text.size();
        script.close();
        m_ok = m_ok && script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    bool ok() const { return m_ok; }

    // Makes it the decoder the editor's side runs, with that wall clock (0: the limits').
    void use(qint64 wallMilliseconds = 0) const { setDecoderForTesting(m_script, wallMilliseconds); }

    // The arguments of each run since the last call, the request first.
    QStringList runs() const
    {
        QFile log(m_log);
        QStringList lines;
        if (log.open(QIODevice::ReadOnly))
            lines = QString::fromLocal8Bit(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        log.remove();
        return lines;
    }

private:
    QString m_script;
    QString m_log;
    bool m_ok = false;
};

// The real decoder and the one that misbehaves on purpose, each counted in a folder of its
// own under dir.
struct CountingDecoders
{
    explicit CountingDecoders(const QString& dir)
        : made(QDir(dir).mkpath(QStringLiteral("real")) && QDir(dir).mkpath(QStringLiteral("fake")))
        , real(QDir(dir).filePath(QStringLiteral("real")), QStringLiteral(ORVELLE_DECODER))
        , fake(QDir(dir).filePath(QStringLiteral("fake")), QStringLiteral(FAKE_DECODER))
    {
    }

    bool ok() const { return made && real.ok() && fake.ok(); }

    bool made;
    CountingDecoder real;
    CountingDecoder fake;
};
