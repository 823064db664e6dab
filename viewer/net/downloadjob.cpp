#include "downloadjob.h"

#include "errors.h"
#include "freshfile.h"
#include "networksetup.h"
#include "redirectrule.h"

#include <QNetworkProxyFactory>
#include <QSslSocket>
#include <QTcpSocket>

namespace viewer {

namespace {

constexpr quint16 kHttpPort = 80;
constexpr quint16 kHttpsPort = 443;

bool isHttps(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// The proxy the system names for the address; NoProxy for none.
QNetworkProxy proxyFor(const QUrl &url)
{
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    for (const QNetworkProxy &proxy : proxies) {
        if (proxy.type() != QNetworkProxy::DefaultProxy)
            return proxy;
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

// A plain request through an HTTP proxy goes to the proxy itself, which is
// given the whole address; anything else is tunnelled, or goes straight.
bool viaPlainProxy(const QUrl &url, const QNetworkProxy &proxy)
{
    return !isHttps(url) &&
           (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy);
}

QByteArray hostHeader(const QUrl &url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = isHttps(url) ? kHttpsPort : kHttpPort;
    if (url.port() != -1 && url.port() != defaultPort)
        host += ':' + QByteArray::number(url.port());
    return host;
}

QByteArray requestFor(const QUrl &url, const QNetworkProxy &proxy)
{
    QByteArray target;
    if (viaPlainProxy(url, proxy)) {
        target = url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    } else {
        target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
        if (!target.startsWith('/'))
            target.prepend('/');
    }
    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + hostHeader(url) + "\r\n";
    request += "User-Agent: " + programClientName().toUtf8() + "\r\n";
    // The body as the server sends it: a coding is neither asked for nor
    // decoded. One answer per connection: the job's connection ends with it.
    request += "Accept-Encoding: identity\r\nConnection: close\r\n";
    if (viaPlainProxy(url, proxy) && !proxy.user().isEmpty())
        request += "Proxy-Authorization: Basic " + (proxy.user() + ':' + proxy.password()).toUtf8().toBase64() + "\r\n";
    // Cookies are neither kept nor sent: the program keeps no state.
    return request + "\r\n";
}

} // namespace

DownloadJob::DownloadJob(const QUrl &url, const QString &destinationPath, const DownloadOptions &options,
                         QObject *parent)
    : DownloadJob(
          url, [destinationPath] { return std::make_unique<FreshFile>(destinationPath); }, options, parent)
{}

DownloadJob::DownloadJob(const QUrl &url, FileMaker makeFile, const DownloadOptions &options, QObject *parent)
    : QObject(parent), m_originalUrl(url), m_makeFile(std::move(makeFile)), m_options(options)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &DownloadJob::onTimeout);
}

DownloadJob::~DownloadJob()
{
    abort();
}

void DownloadJob::start()
{
    if (m_started)
        return;
    m_started = true;
    send(m_originalUrl);
}

void DownloadJob::send(const QUrl &url)
{
    m_url = url;
    m_answer = AnswerReader();
    m_timer.start(m_options.connectTimeout);
    const QNetworkProxy proxy = proxyFor(url);
    m_request = requestFor(url, proxy);
    const bool https = isHttps(url);
    if (https && !QSslSocket::supportsSsl()) {
        // Not from inside start(): the caller connects to finished() first.
        QTimer::singleShot(0, this, [this] {
            if (isRunning())
                finish(Outcome::NotConnected);
        });
        return;
    }
    m_socket = https ? new QSslSocket(this) : new QTcpSocket(this);
    // The socket stops reading from the system when this much waits unread.
    m_socket->setReadBufferSize(m_options.readBufferSize);
    connect(m_socket, &QTcpSocket::readyRead, this, &DownloadJob::onReadable);
    connect(m_socket, &QTcpSocket::disconnected, this, &DownloadJob::onSocketEnded);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &DownloadJob::onSocketEnded);
    if (viaPlainProxy(url, proxy)) {
        m_socket->setProxy(QNetworkProxy::NoProxy);
        connect(m_socket, &QTcpSocket::connected, this, &DownloadJob::onConnected);
        m_socket->connectToHost(proxy.hostName(), proxy.port());
        return;
    }
    m_socket->setProxy(proxy);
    const quint16 port = quint16(url.port(https ? kHttpsPort : kHttpPort));
    if (https) {
        auto *tls = static_cast<QSslSocket *>(m_socket);
        connect(tls, &QSslSocket::encrypted, this, &DownloadJob::onConnected);
        tls->connectToHostEncrypted(url.host(), port);
    } else {
        connect(m_socket, &QTcpSocket::connected, this, &DownloadJob::onConnected);
        m_socket->connectToHost(url.host(), port);
    }
}

void DownloadJob::onConnected()
{
    if (m_socket)
        m_socket->write(m_request);
}

// Closes the connection at once, whatever is still on its way.
void DownloadJob::releaseSocket()
{
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    // Later: this may run inside one of the socket's own signals.
    socket->deleteLater();
}

void DownloadJob::onReadable()
{
    char piece[kReadPieceSize];
    while (m_socket && m_socket->bytesAvailable() > 0) {
        const qint64 got = m_socket->read(piece, kReadPieceSize);
        if (got <= 0)
            break;
        QByteArray body;
        const bool headWasIn = m_answer.headIsIn();
        const AnswerReader::State state = m_answer.feed(piece, got, body);
        if (!headWasIn && m_answer.headIsIn() && !onHeaders())
            return; // redirected, or the file could not be made
        if (state == AnswerReader::State::Broken && !m_taking) {
            m_error = std::make_exception_ptr(AnswerError(m_url.toString(), m_answer.problem()));
            finish(Outcome::BadAnswer);
            return;
        }
        if (m_taking && !writeBody(body))
            return;
        if (state == AnswerReader::State::Done || state == AnswerReader::State::Broken) {
            // Complete, or its framing broke off: what arrived is written.
            closeFile();
            return;
        }
    }
}

// The answer's head is in: a redirect is followed, any other answer taken.
// False when the job has gone on elsewhere or ended.
bool DownloadJob::onHeaders()
{
    const QUrl next = redirectTarget(m_url, m_answer.status(), m_answer.location());
    if (!next.isEmpty() && m_redirects < kMostRedirects) {
        ++m_redirects;
        releaseSocket();
        send(next);
        return false;
    }
    m_taking = true;
    try {
        m_file = m_makeFile();
        m_destinationPath = m_file->path();
    } catch (const InOutError &error) {
        fail(error);
        return false;
    }
    m_timer.start(m_options.stallTimeout);
    return true;
}

bool DownloadJob::writeBody(const QByteArray &body)
{
    if (body.isEmpty())
        return true;
    try {
        m_file->write(body.constData(), body.size());
    } catch (const InOutError &error) {
        // What was written so far goes, so the disk is as free as before.
        m_file->remove();
        fail(error);
        return false;
    }
    m_timer.start(m_options.stallTimeout);
    return true;
}

void DownloadJob::onSocketEnded()
{
    if (!m_socket)
        return;
    onReadable(); // what the socket still holds
    if (!m_socket)
        return;
    if (!m_taking) {
        finish(Outcome::NotConnected); // refused, unresolvable, unreachable, closed before a head
        return;
    }
    // The end of the body, or the transfer broke off: what arrived is written.
    m_answer.endOfStream();
    closeFile();
}

void DownloadJob::onTimeout()
{
    if (!m_taking) {
        finish(Outcome::NotConnected);
        return;
    }
    // A stall ends the transfer like a failed read.
    onReadable();
    if (m_socket)
        closeFile();
}

void DownloadJob::closeFile()
{
    try {
        m_file->finishWriting();
    } catch (const InOutError &error) {
        m_file->remove();
        fail(error);
        return;
    }
    finish(Outcome::Written);
}

void DownloadJob::fail(const InOutError &error)
{
    m_error = std::make_exception_ptr(error);
    finish(Outcome::FileError);
}

void DownloadJob::finish(Outcome outcome)
{
    m_outcome = outcome;
    m_timer.stop();
    releaseSocket();
    if (outcome != Outcome::Written)
        m_file.reset(); // closed; a file that failed was removed before
    emit finished();
}

void DownloadJob::abort()
{
    if (!isRunning())
        return;
    m_outcome = Outcome::Aborted;
    m_timer.stop();
    releaseSocket();
    if (m_file) {
        m_file->remove();
        m_file.reset();
    }
}

std::unique_ptr<FreshFile> DownloadJob::takeFile()
{
    if (m_outcome != Outcome::Written)
        return nullptr;
    return std::move(m_file);
}

} // namespace viewer
