#pragma once

// Small helpers shared by the store tests: writing list files (plain and
// gzip) and capturing a command's output.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

#include <sqlite3.h>
#include <zlib.h>

#include <sstream>
#include <string>
#include <vector>

namespace storetest {

// Runs SQL straight on the store file, behind the store's back.
inline void runSql(const std::string &path, const char *sql)
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char *message = nullptr;
    const int code = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    const QString reason = message ? QString::fromUtf8(message) : QString();
    sqlite3_free(message);
    sqlite3_close(db);
    QVERIFY2(code == SQLITE_OK, qPrintable(reason));
}

inline void runSql(const QString &path, const char *sql)
{
    runSql(path.toStdString(), sql);
}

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
