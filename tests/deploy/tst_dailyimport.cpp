// deploy/sitegauge-import.sh, the daily job of the import timer, for real:
// curl against an HTTP server on 127.0.0.1 that gives a ranking list with an
// ETag and a date and answers 304 to a request that names them, the program's
// import and snapshot, and the published store opened as the service opens it.

#include "day.h"
#include "storeinternals.h"
#include "storereader.h"
#include "testhttpserver.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <sys/stat.h>

#include <mutex>
#include <optional>

using namespace graphd;

namespace {

// Path to the import script, built from the source directory the build passes in; runScript hands
// it to sh with no arguments, so everything else reaches it through the environment.
const QString kScript = QStringLiteral(SITEGAUGE_SOURCE_DIR "/deploy/sitegauge-import.sh");

// One format serves both directions: Last-Modified is written with it and If-Modified-Since is
// read back with it. For example, utc("2024-03-05T12:00:00") goes out as "Tue, 05 Mar 2024
// 12:00:00 GMT" and is parsed back to the same second.
const QString kHttpDateForm = QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'");

std::string httpDate(const QDateTime &time)
{
    return time.toUTC().toString(kHttpDateForm).toStdString();
}

QDateTime fromHttpDate(const std::string &text)
{
    QDateTime time = QDateTime::fromString(QString::fromStdString(text), kHttpDateForm);
    // The parsed fields carry no zone, so the same wall-clock time is relabelled as UTC rather
    // than converted, because the text is GMT.
    time.setTimeZone(QTimeZone::utc());
    return time;
}

// The list the server gives, and what the last request for it asked.
class ListServer
{
public:
    // What the next request gets: content, validators and an optional forced failure status.
    struct List
    {
        std::string content;
        std::string etag; // empty: no ETag
        QDateTime lastModified;
        int failStatus = 0; // answer this instead, when set
    };
    // Overwritten by every request, so only the most recent one can be checked; status stays 0
    // until answer has decided.
    struct Asked
    {
        std::string ifNoneMatch;
        std::string ifModifiedSince;
        int status = 0;
    };

    ListServer()
    {
        // Only this path is answered. The handler takes the same mutex as setList and lastAsked,
        // so a test can change the list between script runs.
        m_http.get("/top.csv", [this](const httplib::Request &req, httplib::Response &res) { answer(req, res); });
    }

    void setList(List list)
    {
        std::lock_guard lock(m_mutex);
        m_list = std::move(list);
    }
    Asked lastAsked() const
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }
    std::string url() const { return m_http.url("/top.csv"); }

private:
    void answer(const httplib::Request &req, httplib::Response &res)
    {
        std::lock_guard lock(m_mutex);
        m_asked = {req.get_header_value("If-None-Match"), req.get_header_value("If-Modified-Since"), 0};
        // A forced failure wins over everything else. With an ETag set, only an exact
        // If-None-Match string (quotes included) gives 304. Without one, an If-Modified-Since at
        // or after lastModified does. For example, a list dated 2024-05-01T03:00 asked with that
        // same date gets 304; once it is redated 2024-05-02 it gets 200.
        if (m_list.failStatus) {
            res.status = m_list.failStatus;
        } else if (!m_list.etag.empty() ? m_asked.ifNoneMatch == m_list.etag
                                        : !m_asked.ifModifiedSince.empty() &&
                                              fromHttpDate(m_asked.ifModifiedSince) >= m_list.lastModified) {
            res.status = 304;
        } else {
            res.status = 200;
            res.set_content(m_list.content, "text/csv");
        }
        // Validators go out on every answer, 304 and failures included, so the script can see them
        // whatever the status.
        if (!m_list.etag.empty())
            res.set_header("ETag", m_list.etag);
        res.set_header("Last-Modified", httpDate(m_list.lastModified));
        m_asked.status = res.status;
    }

    TestHttpServer m_http;
    mutable std::mutex m_mutex;
    List m_list;
    Asked m_asked;
};

// status stays -1 when the script times out or does not exit normally; out and err are then empty.
struct ScriptRun
{
    int status = -1;
    QString out;
    QString err;
};

// Same relabelling as fromHttpDate: an ISO time with no zone is taken as UTC, not converted from
// local time.
QDateTime utc(const char *iso)
{
    QDateTime time = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    time.setTimeZone(QTimeZone::utc());
    return time;
}

// The published file's identity: a new file by rename has a new inode.
std::optional<ino_t> inodeOf(const QString &path)
{
    // Both an inode and a missing file are reported: nullopt means the path could not be stat'ed,
    // for instance because nothing was published.
    struct stat status
    {};
    if (::stat(path.toLocal8Bit().constData(), &status) != 0)
        return std::nullopt;
    return status.st_ino;
}

} // namespace

class TestDailyImport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void fetchesImportsAndPublishesOnlyWhatChanged();
    void withoutAnETagTheDateDecides();
    void aListThatFailsToImportIsFetchedAgain();
    void withoutAnAddressNothingRuns();

private:
    ScriptRun runScript(const QString &url);
    QString served() const { return m_folder->filePath("lib/store.sqlite"); }

    // Replaced before each test function by init, which deletes the previous folder, so no run
    // sees another test's stores, cache or saved validators.
    std::unique_ptr<QTemporaryDir> m_folder;
};

void TestDailyImport::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

ScriptRun TestDailyImport::runScript(const QString &url)
{
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The URL is inserted even when empty, as in withoutAnAddressNothingRuns. The stores and
    // download cache all sit inside the temporary folder.
    environment.insert("SITEGAUGE_LIST_URL", url);
    environment.insert("SITEGAUGE_WORK_STORE", m_folder->filePath("lib/import.sqlite"));
    environment.insert("SITEGAUGE_SERVED_STORE", served());
    environment.insert("SITEGAUGE_DOWNLOADS", m_folder->filePath("cache"));
    environment.insert("SITEGAUGE_GRAPHD", QStringLiteral(SITEGAUGE_GRAPHD_PATH));
    environment.insert("SITEGAUGE_FETCH_RETRIES", "0");
    script.setProcessEnvironment(environment);
    // lib holds both the work store and the published store, so it is created before the script
    // starts.
    QDir().mkpath(m_folder->filePath("lib"));
    script.start(QStringLiteral("sh"), {kScript});
    ScriptRun run;
    // The run is capped at 60 seconds; a timeout or crash returns the -1 default with no output.
    if (!script.waitForFinished(60000) || script.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = script.exitCode();
    run.out = QString::fromUtf8(script.readAllStandardOutput());
    run.err = QString::fromUtf8(script.readAllStandardError());
    return run;
}

void TestDailyImport::fetchesImportsAndPublishesOnlyWhatChanged()
{
    ListServer server;
    const QString url = QString::fromStdString(server.url());
    // Dated 2024-03-05T12:00 UTC with ETag "a"; the store's only day must come from this date.
    server.setList({"1,google.com\n2,yahoo.com\n3,msn.com\n", "\"a\"", utc("2024-03-05T12:00:00"), 0});

    // First run: nothing known, everything fetched, imported and published.
    ScriptRun run = runScript(url);
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    // The first run knows nothing yet, so it sends no ETag.
    QCOMPARE(server.lastAsked().ifNoneMatch, std::string());
    QCOMPARE(server.lastAsked().status, 200);
    {
        const StoreReader store = StoreReader::open(served().toStdString());
        QCOMPARE(store.days(), std::vector<int>{*parseIsoDay("2024-03-05")}); // the day the server dates it
        QCOMPARE(std::int64_t(storetest::dayRanks(store, *parseIsoDay("2024-03-05")).size()), 3);
    }
    const auto firstPublished = inodeOf(served());
    QVERIFY(firstPublished);

    // Unchanged: asked for with the ETag, answered 304, nothing published.
    run = runScript(url);
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    QCOMPARE(server.lastAsked().ifNoneMatch, std::string("\"a\""));
    QVERIFY(!server.lastAsked().ifModifiedSince.empty());
    QCOMPARE(server.lastAsked().status, 304);
    QVERIFY2(run.out.contains("not changed"), qPrintable(run.out));
    // Same inode: the published file was neither rewritten nor replaced.
    QCOMPARE(inodeOf(served()), firstPublished);

    // A new list: imported beside the first day, published as a new file.
    server.setList({"1,google.com\n2,msn.com\n3,yahoo.com\n4,baidu.com\n", "\"b\"", utc("2024-03-06T12:00:00"), 0});
    run = runScript(url);
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    // The request still carries "a", the ETag from the last successful fetch; the 200 answer then
    // brings "b".
    QCOMPARE(server.lastAsked().ifNoneMatch, std::string("\"a\""));
    QCOMPARE(server.lastAsked().status, 200);
    const auto secondPublished = inodeOf(served());
    QVERIFY(secondPublished && *secondPublished != *firstPublished);
    {
        const StoreReader store = StoreReader::open(served().toStdString());
        QCOMPARE(store.days().size(), std::size_t(2));
        QCOMPARE(std::int64_t(storetest::dayRanks(store, *parseIsoDay("2024-03-06")).size()), 4);
        QVERIFY(!store.isImmutable());
    }

    // The server fails: the run fails, the published store and the ETag stay.
    server.setList({"", "\"b\"", utc("2024-03-06T12:00:00"), 500});
    run = runScript(url);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(url), qPrintable(run.err));
    QCOMPARE(inodeOf(served()), secondPublished);
    // New content under the old ETag "b". The request still sends "b" after the failed run, and
    // because the server decides by ETag alone it answers 304, so the content is never fetched.
    server.setList({"1,google.com\n", "\"b\"", utc("2024-03-06T12:00:00"), 0});
    run = runScript(url);
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    QCOMPARE(server.lastAsked().ifNoneMatch, std::string("\"b\""));
    QCOMPARE(server.lastAsked().status, 304);
    QCOMPARE(inodeOf(served()), secondPublished);
}

void TestDailyImport::withoutAnETagTheDateDecides()
{
    ListServer server;
    const QString url = QString::fromStdString(server.url());
    server.setList({"1,google.com\n2,yahoo.com\n", "", utc("2024-05-01T03:00:00"), 0});

    ScriptRun run = runScript(url);
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    // No ETag is set, so from the second run on the date is the only validator; the first run has
    // none to send.
    QCOMPARE(server.lastAsked().ifModifiedSince, std::string());
    const auto published = inodeOf(served());
    QVERIFY(published);

    run = runScript(url);
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    QCOMPARE(server.lastAsked().ifNoneMatch, std::string());
    // The script sends back exactly the Last-Modified second it was given.
    QCOMPARE(fromHttpDate(server.lastAsked().ifModifiedSince), utc("2024-05-01T03:00:00"));
    QCOMPARE(server.lastAsked().status, 304);
    QCOMPARE(inodeOf(served()), published);

    // A later date: fetched again.
    server.setList({"1,google.com\n2,yahoo.com\n", "", utc("2024-05-02T03:00:00"), 0});
    run = runScript(url);
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    QCOMPARE(server.lastAsked().status, 200);
    // The later date lands as a second day beside 2024-05-01.
    QCOMPARE(StoreReader::open(served().toStdString()).days().size(), std::size_t(2));
}

void TestDailyImport::aListThatFailsToImportIsFetchedAgain()
{
    ListServer server;
    const QString url = QString::fromStdString(server.url());
    // Each row has a rank but an empty site name, so the import finds nothing valid and fails.
    server.setList({"1,\n2,\n", "\"x\"", utc("2024-03-05T12:00:00"), 0});

    ScriptRun run = runScript(url);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("no valid"), qPrintable(run.err));
    // A failed import publishes nothing, not even an empty store.
    QVERIFY(!QFile::exists(served()));

    // Its ETag was not kept: the next run fetches it whole.
    server.setList({"1,google.com\n", "\"x\"", utc("2024-03-05T12:00:00"), 0});
    run = runScript(url);
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    // No ETag is sent, which shows "x" was not saved after the failed import.
    QCOMPARE(server.lastAsked().ifNoneMatch, std::string());
    QCOMPARE(server.lastAsked().status, 200);
    QCOMPARE(
        std::int64_t(storetest::dayRanks(StoreReader::open(served().toStdString()), *parseIsoDay("2024-03-05")).size()),
        1);
}

void TestDailyImport::withoutAnAddressNothingRuns()
{
    // An empty URL must stop the script before it creates anything.
    const ScriptRun run = runScript(QString());
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("SITEGAUGE_LIST_URL is not set"), qPrintable(run.err));
    // The work store not existing shows the script stopped before importing.
    QVERIFY(!QFile::exists(m_folder->filePath("lib/import.sqlite")));
}

// The tests need an event loop for QProcess but no GUI, so a core application is enough.
QTEST_GUILESS_MAIN(TestDailyImport)
#include "tst_dailyimport.moc"
