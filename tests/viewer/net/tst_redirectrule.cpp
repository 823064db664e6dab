// Which redirects a download follows, and where to: the rule on its own, case
// by case. The download's own test follows real redirects of a real server.

#include "redirectrule.h"

#include <QtTest>

using namespace viewer;

// Checks redirectTarget, the rule that decides whether a download follows a redirect and where it
// goes, against a table of cases without any server. target_data gives each row a starting
// address, a status, a Location value and the expected next address; an empty expectation means
// the answer is taken as it stands. target calls the rule once per row and compares the result in
// fully encoded form.
class TestRedirectRule : public QObject
{
    Q_OBJECT

private slots:
    void target_data();
    void target();
};

void TestRedirectRule::target_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<QString>("to"); // empty: not followed, the answer is taken

    const QString http = QStringLiteral("http://127.0.0.1:8808/graph?w=640");
    const QString https = QStringLiteral("https://graphs.test/graph?w=640");
    // Only these five statuses are followed; the next rows show that other 3xx codes such as 300,
    // 304, 305 and 306 are not.
    for (int status : {301, 302, 303, 307, 308})
        QTest::addRow("%d is followed", status)
            << http << status << QByteArray("/png") << QStringLiteral("http://127.0.0.1:8808/png");
    for (int status : {200, 201, 300, 304, 305, 306, 404, 500})
        QTest::addRow("%d is the answer", status) << http << status << QByteArray("/png") << QString();
    QTest::newRow("no Location") << http << 302 << QByteArray() << QString();
    // Resolved as a relative reference: exact/1024 replaces the last segment b of /a/b, giving
    // /a/exact/1024.
    QTest::newRow("relative to the folder") << QStringLiteral("http://h.test/a/b") << 307 << QByteArray("exact/1024")
                                            << QStringLiteral("http://h.test/a/exact/1024");
    QTest::newRow("absolute, another host")
        << http << 303 << QByteArray("http://other.test:81/x?y=1") << QStringLiteral("http://other.test:81/x?y=1");
    QTest::newRow("http to https") << http << 301 << QByteArray("https://graphs.test/graph")
                                   << QStringLiteral("https://graphs.test/graph");
    QTest::newRow("https to https") << https << 302 << QByteArray("https://other.test/g")
                                    << QStringLiteral("https://other.test/g");
    // Going from https down to http is refused, while http up to https is followed.
    QTest::newRow("https to http is refused") << https << 302 << QByteArray("http://graphs.test/graph") << QString();
    // The scheme check ignores case, so capitals do not get past it.
    QTest::newRow("https to http, scheme in capitals, is refused")
        << https << 301 << QByteArray("HTTP://graphs.test/graph") << QString();
    QTest::newRow("https, relative, stays https")
        << https << 302 << QByteArray("/moved") << QStringLiteral("https://graphs.test/moved");
    QTest::newRow("to ftp is refused") << http << 302 << QByteArray("ftp://127.0.0.1/graph") << QString();
    QTest::newRow("to file is refused") << http << 302 << QByteArray("file:///etc/passwd") << QString();
    QTest::newRow("to javascript is refused") << http << 302 << QByteArray("javascript:alert(1)") << QString();
    QTest::newRow("escapes in the Location are kept")
        << http << 302 << QByteArray("/a%2Fb?u=%26") << QStringLiteral("http://127.0.0.1:8808/a%2Fb?u=%26");
}

void TestRedirectRule::target()
{
    QFETCH(QString, from);
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(QString, to);

    const QUrl next = redirectTarget(QUrl(from), status, location);
    // FullyEncoded keeps %2F and %26 exactly as sent, and an empty QUrl becomes an empty string,
    // which matches the rows that are not followed.
    QCOMPARE(next.toString(QUrl::FullyEncoded), to);
}

// No application object is created, because the rule needs no event loop.
QTEST_APPLESS_MAIN(TestRedirectRule)
#include "tst_redirectrule.moc"
