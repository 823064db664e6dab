#pragma once

// What a file the window wrote holds; empty when it cannot be read.

#include <QByteArray>
#include <QFile>
#include <QString>


inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
