#pragma once

// Whole-file reads and writes for tests that set a scene on disk and look at
// it afterwards.

#include <QByteArray>
#include <QFile>
#include <QString>

// The file's bytes, or "<cannot read>" when it cannot be opened.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

// Writes the bytes as the whole file; false when it cannot.
inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
