#pragma once

// A server on 127.0.0.1 that answers every request with bytes the test
// scripts: a fixed answer, or a fixed start followed by one line sent again
// and again until the client closes the connection (or a cap is reached).
// It counts the requests and, for a flood, the bytes sent before the client
// went and when it went. Runs on a thread of its own with Qt's blocking
// socket calls, so it works the same on every platform.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>


class ScriptedAnswerServer
{
public:
    struct Script
    {
        QByteArray start;     // sent first
        QByteArray repeated;  // then sent again and again, when not empty
        qint64 mostBytes = 0; // the flood stops after this many bytes
    };

    explicit ScriptedAnswerServer(Script script) : m_script(std::move(script))
    {
        std::promise<quint16> port;
        std::future<quint16> bound = port.get_future();
        m_thread = std::thread([this, &port] { run(port); });
        m_port = bound.get();
    }
    ~ScriptedAnswerServer()
    {
        m_stop = true;
        m_thread.join();
    }

    QString url(const char *path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }
    int requests() const { return m_requests; }
    // The request line of the last request.
    QByteArray lastRequestLine() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastRequestLine;
    }
    // The last flood: bytes that went out, and whether and when (ms after
    // its start) the client closed the connection.
    qint64 floodBytes() const { return m_floodBytes; }
    bool floodSawClose() const { return m_floodSawClose; }
    qint64 floodMilliseconds() const { return m_floodMilliseconds; }
    bool floodEnded() const { return m_floodEnded; }

private:
    void run(std::promise<quint16> &port)
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        port.set_value(server.serverPort());
        while (!m_stop) {
            if (!server.waitForNewConnection(50))
                continue;
            QTcpSocket *socket = server.nextPendingConnection();
            serve(*socket);
            delete socket;
        }
    }

    void serve(QTcpSocket &socket)
    {
        QByteArray request;
        while (!request.contains("\r\n\r\n") && socket.waitForReadyRead(5000))
            request += socket.readAll();
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_lastRequestLine = request.left(request.indexOf("\r\n"));
        }
        ++m_requests;
        socket.write(m_script.start);
        socket.waitForBytesWritten(5000);
        if (!m_script.repeated.isEmpty())
            flood(socket);
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(2000);
    }

    void flood(QTcpSocket &socket)
    {
        m_floodEnded = false;
        m_floodSawClose = false;
        QElapsedTimer clock;
        clock.start();
        qint64 sent = 0;
        while (sent < m_script.mostBytes && !m_stop && clock.elapsed() < 30000) {
            if (socket.state() != QAbstractSocket::ConnectedState || socket.write(m_script.repeated) < 0) {
                m_floodSawClose = true;
                break;
            }
            sent += m_script.repeated.size();
            while (socket.bytesToWrite() > 64 * 1024 && socket.state() == QAbstractSocket::ConnectedState)
                socket.waitForBytesWritten(100);
            if (socket.bytesAvailable() > 0)
                socket.readAll();
        }
        if (!m_floodSawClose)
            m_floodSawClose = socket.state() != QAbstractSocket::ConnectedState;
        m_floodBytes = sent;
        m_floodMilliseconds = clock.elapsed();
        m_floodEnded = true;
    }

    const Script m_script;
    std::thread m_thread;
    quint16 m_port = 0;
    std::atomic_bool m_stop{false};
    std::atomic_int m_requests{0};
    std::atomic<qint64> m_floodBytes{0};
    std::atomic<qint64> m_floodMilliseconds{0};
    std::atomic_bool m_floodSawClose{false};
    std::atomic_bool m_floodEnded{false};
    mutable std::mutex m_mutex;
    QByteArray m_lastRequestLine;
};
