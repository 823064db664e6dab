#pragma once

// A real graph service for tests: a sample store in a temporary folder and
// the HTTP server on 127.0.0.1 with an ephemeral port, in threads of its own.

#include "graphhttpserver.h"
#include "graphservice.h"

#include <httplib.h>

#include <QImage>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ServiceFixture
{
public:
    // The newest day of the sample store, so that charts do not depend on today.
    static constexpr const char *kSampleEnd = "2024-06-30";

    // Fills the new store at `path`; returns an error text, empty on success.
    using StoreFiller = std::function<std::string(const std::string &path)>;
    static std::string fillWithSample(const std::string &path);
    // The sample as a store written before the time of each change was kept:
    // its Last-Modified is its newest day, kSampleEnd, whenever it was made.
    static std::string fillWithSampleWithoutChangeTime(const std::string &path);

    explicit ServiceFixture(graphd::ServerSettings settings = {}, std::size_t cacheBytes = 16u << 20,
                            const StoreFiller &fill = fillWithSample);
    ~ServiceFixture();
    ServiceFixture(const ServiceFixture &) = delete;
    ServiceFixture &operator=(const ServiceFixture &) = delete;

    bool ok() const { return m_error.empty(); }
    const std::string &error() const { return m_error; }

    int port() const { return m_server ? m_server->port() : -1; }
    const std::string &storePath() const { return m_storePath; }
    QString folder() const { return m_folder.path(); }
    graphd::GraphService &service() { return *m_service; }

    // Stops the server as a signal would, and waits until it has stopped.
    void stop();

    // A client of the fixture's server, with short time-outs.
    std::unique_ptr<httplib::Client> client() const;
    std::vector<std::string> logLines() const;

    static QImage decodePng(const std::string &body);

private:
    QTemporaryDir m_folder;
    std::string m_storePath;
    std::string m_error;
    std::unique_ptr<graphd::GraphService> m_service;
    std::unique_ptr<graphd::GraphHttpServer> m_server;
    std::thread m_thread;
    mutable std::mutex m_logMutex;
    std::vector<std::string> m_log;
};
