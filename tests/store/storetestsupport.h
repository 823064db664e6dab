#pragma once

// Small helpers shared by the store tests: writing list files (plain and
// gzip) and capturing a command's output.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

#include <zlib.h>

#include <sstream>
#include <string>
#include <vector>

namespace storetest {

inline void writePlain(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

inline void writeGzip(const QString &path, const QByteArray &content)
{
    gzFile file = gzopen(path.toLocal8Bit().constData(), "wb6");
    QVERIFY2(file, qPrintable(path));
    QCOMPARE(gzwrite(file, content.constData(), static_cast<unsigned>(content.size())), int(content.size()));
    QCOMPARE(gzclose(file), Z_OK);
}

// "1,a.com\n2,b.com\n..." for the given names.
inline QByteArray listOf(const std::vector<std::string> &domains, int firstRank = 1)
{
    QByteArray content;
    int rank = firstRank;
    for (const std::string &domain : domains)
        content += QByteArray::number(rank++) + ',' + QByteArray::fromStdString(domain) + '\n';
    return content;
}

inline std::string str(const QString &s) { return s.toStdString(); }

// What a command printed and returned.
struct CommandRun
{
    int status = -1;
    std::string out;
    std::string err;
};

template<typename Command>
CommandRun run(Command command, const std::vector<std::string> &args)
{
    std::ostringstream out, err;
    CommandRun result;
    result.status = command(args, out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

} // namespace storetest
