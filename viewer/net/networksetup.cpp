#include "networksetup.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkProxyFactory>

void useSystemProxySettings()
{
    QNetworkProxyFactory::setUseSystemConfiguration(true);
}

QString programClientName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}
