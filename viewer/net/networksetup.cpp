/*
 * Turns on the system proxy configuration for the whole process, and derives the user agent from
 * the program file's name.
 */
#include "networksetup.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkProxyFactory>

namespace viewer {

void useSystemProxySettings()
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

QString programClientName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

} // namespace viewer
