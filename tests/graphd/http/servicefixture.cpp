#include "servicefixture.h"

#include <sqlite3.h>

#include "samplecommand.h"

#include <chrono>
#include <csignal>
#include <sstream>

// Runs the normal sample filler, then deletes the 'content_changed_at' meta row. sqlite3_close
// runs even when the open failed, because sqlite3_open can still hand back a handle. A failure to
// open or delete becomes the path followed by SQLite's message.
std::string ServiceFixture::fillWithSampleWithoutChangeTime(const std::string &path)
{
    std::string error = fillWithSample(path);
    if (!error.empty())
        return error;
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "DELETE FROM meta WHERE key = 'content_changed_at'", nullptr, nullptr, nullptr) != SQLITE_OK)
        error = path + ": " + sqlite3_errmsg(db);
    sqlite3_close(db);
    return error;
}

std::string ServiceFixture::fillWithSample(const std::string &path)
{
    std::ostringstream out, err;
    // Fixes the end day so the store's content does not depend on today; a non-zero exit returns
    // the command's error output.
    if (graphd::runSampleCommand({"--db", path, "--end", kSampleEnd}, out, err) != 0)
        return "sample store: " + err.str();
    return {};
}

ServiceFixture::ServiceFixture(graphd::ServerSettings settings, std::size_t cacheBytes, const StoreFiller &fill)
{
    // A client that goes away mid-answer must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    m_storePath = m_folder.filePath(QStringLiteral("store.sqlite")).toStdString();
    m_error = fill(m_storePath);
    // On a fill error neither service nor server is made: port() then gives -1.
    if (!m_error.empty())
        return;
    // Both the service and the server log through this sink; the mutex lets logLines() copy the
    // log while server threads append to it.
    const auto log = [this](const std::string &line) {
        std::lock_guard lock(m_logMutex);
        m_log.push_back(line);
    };
    m_service = std::make_unique<graphd::GraphService>(graphd::ServiceSettings{m_storePath, cacheBytes, log});
    // Port 0 lets the system choose a free port, which port() reads back from the server.
    settings.host = "127.0.0.1";
    settings.port = 0;
    // /healthz asks the service, as in 'serve'.
    if (!settings.storeProblem)
        settings.storeProblem = [this] { return m_service->storeProblem(); };
    m_server = std::make_unique<graphd::GraphHttpServer>(*m_service, settings, log);
    try {
        m_server->start();
    } catch (const std::exception &error) {
        m_error = error.what();
        return;
    }
    // run() is given its own thread, and the loop waits until isRunning() is true so that a test
    // never connects before the server is up.
    m_thread = std::thread([this] { m_server->run(); });
    while (!m_server->isRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ServiceFixture::~ServiceFixture()
{
    stop();
}

void ServiceFixture::stop()
{
    if (m_server)
        m_server->stop();
    // Stopping first lets run() return, so the join does not wait forever; a later call finds the
    // thread no longer joinable.
    if (m_thread.joinable())
        m_thread.join();
}

std::unique_ptr<httplib::Client> ServiceFixture::client() const
{
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port());
    client->set_connection_timeout(5);
    client->set_read_timeout(20);
    client->set_write_timeout(5);
    // Targets go out exactly as written, the way the viewer sends them.
    client->set_url_encode(false);
    return client;
}

std::vector<std::string> ServiceFixture::logLines() const
{
    std::lock_guard lock(m_logMutex);
    return m_log;
}

QImage ServiceFixture::decodePng(const std::string &body)
{
    // A body that is not a readable PNG gives a null QImage.
    return QImage::fromData(reinterpret_cast<const uchar *>(body.data()), static_cast<int>(body.size()), "PNG");
}
