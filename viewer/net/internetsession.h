#pragma once

// The client handle of a download: one QNetworkAccessManager per call,
// announcing the program's name and using the system's proxy settings.
// Releasing it closes its connections.

#include <QString>

#include <memory>

class QNetworkAccessManager;

class InternetSession
{
public:
    explicit InternetSession(const QString &clientName = programClientName());
    ~InternetSession();
    InternetSession(const InternetSession &) = delete;
    InternetSession &operator=(const InternetSession &) = delete;

    QNetworkAccessManager &manager() const { return *m_manager; }
    // The user agent every request of this session announces.
    QString clientName() const { return m_clientName; }

    // The program file's name with its extension, without its folder.
    static QString programClientName();

private:
    QString m_clientName;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};
