#pragma once

// Types text into a control key by key, as a person at the keyboard would:
// "\b" is Backspace and "\r" is Return.

#include <QTest>
#include <QWidget>


inline void typeKeys(QWidget *target, const QString &keys)
{
    for (const QChar character : keys) {
        if (character == QLatin1Char('\b'))
            QTest::keyClick(target, Qt::Key_Backspace);
        else if (character == QLatin1Char('\r'))
            QTest::keyClick(target, Qt::Key_Return);
        else
            QTest::sendKeyEvent(QTest::Click, target, Qt::Key(character.toUpper().unicode()), QString(character),
                                Qt::NoModifier);
    }
}
