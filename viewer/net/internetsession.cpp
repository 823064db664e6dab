#include "internetsession.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>

InternetSession::InternetSession(const QString &clientName)
    : m_clientName(clientName)
{
    // The user's own proxy configuration (on Unix the http_proxy and no_proxy
    // variables), as the desktop's other programs use it.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    // No cache is set, so every call asks the server. Redirects are followed
    // by InternetRequest, not by the manager.
    m_manager = std::make_unique<QNetworkAccessManager>();
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

InternetSession::~InternetSession() = default;

QString InternetSession::programClientName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}
