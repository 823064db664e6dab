/*
 * Polls every 5 ms for the application's active modal widget. When that widget is a message box
 * not yet answered, the watcher records what the box shows and then accepts it. The timer only
 * fires while an event loop runs, including the loop of a modal box itself.
 */
#pragma once

// Answers the modal message boxes a command opens, the way a person would
// press OK, and remembers what each box said.

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <vector>


struct SeenMessageBox
{
    QString objectName;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool hasParent = false;
    bool modal = false;
    int buttonCount = 0;
};

class ModalWatcher : public QObject
{
public:
    ModalWatcher()
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalWatcher::answer);
        m_timer.start(5);
    }

    const std::vector<SeenMessageBox> &seen() const { return m_seen; }
    void clear() { m_seen.clear(); }

private:
    void answer()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box == m_last)
            return;
        // Remembering the box stops it from being recorded twice if it stays active on the next
        // tick; the QPointer turns null once the box is deleted.
        m_last = box;
        m_seen.push_back({box->objectName(), box->windowTitle(), box->text(), box->icon(),
                          box->parentWidget() != nullptr, box->isModal(), int(box->buttons().size())});
        box->accept();
    }

    QTimer m_timer;
    QPointer<QMessageBox> m_last;
    std::vector<SeenMessageBox> m_seen;
};
