#include "periodbox.h"

#include "keychord.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>

namespace viewer {

int firstItemBeginning(const QStringList &items, const QString &typed)
{
    if (typed.isEmpty())
        return -1;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].startsWith(typed, Qt::CaseInsensitive))
            return static_cast<int>(i);
    }
    return -1;
}

namespace {

bool carriesTypedCharacters(const QKeyEvent *event)
{
    if (isCommandChord(event->modifiers()))
        return false;
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    for (const QChar character : text) {
        if (!character.isPrint())
            return false;
    }
    return true;
}

} // namespace

PeriodBox::PeriodBox(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);

    // On Enter or on leaving, QComboBox may swap the text for an item that
    // matches it (ignoring case under some completer settings); the text the
    // user left must stay as it is.
    disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
    disconnect(lineEdit(), &QLineEdit::returnPressed, this, nullptr);

    connect(lineEdit(), &QLineEdit::textEdited, this, &PeriodBox::textEditedByUser);
}

QStringList PeriodBox::items() const
{
    QStringList texts;
    texts.reserve(count());
    for (int i = 0; i < count(); ++i)
        texts.append(itemText(i));
    return texts;
}

void PeriodBox::keyPressEvent(QKeyEvent *event)
{
    // QComboBox hands the key on to its edit, which reports the edit while
    // this runs; the flag tells that report it came from typing.
    m_typing = carriesTypedCharacters(event);
    QComboBox::keyPressEvent(event);
    m_typing = false;
}

void PeriodBox::inputMethodEvent(QInputMethodEvent *event)
{
    m_typing = !event->commitString().isEmpty();
    QComboBox::inputMethodEvent(event);
    m_typing = false;
}

void PeriodBox::textEditedByUser(const QString &text)
{
    QLineEdit *edit = lineEdit();
    const int item = firstItemBeginning(items(), text);
    const bool insertedAtEnd = m_typing && !edit->hasSelectedText() && edit->cursorPosition() == text.size();
    if (insertedAtEnd && item >= 0)
        completeTypedText(text, item);
    else
        selectItemKeepingText(item);
}

void PeriodBox::completeTypedText(const QString &typed, int item)
{
    QLineEdit *edit = lineEdit();
    if (item != currentIndex())
        setCurrentIndex(item);
    const QString completed = itemText(item);
    if (edit->text() != completed)
        edit->setText(completed);
    // The completed remainder is selected, so further typing replaces it.
    edit->setSelection(static_cast<int>(typed.size()), static_cast<int>(completed.size() - typed.size()));
}

void PeriodBox::selectItemKeepingText(int item)
{
    if (item == currentIndex())
        return;
    QLineEdit *edit = lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    const int selectionStart = edit->selectionStart();
    const int selectionLength = static_cast<int>(edit->selectedText().size());

    // Changing the index makes QComboBox write the item's text into the
    // edit; the user's text is put back without announcing the detour.
    {
        const QSignalBlocker quiet(edit);
        setCurrentIndex(item);
        edit->setText(text);
        if (selectionLength > 0) {
            const bool cursorAtStart = cursor == selectionStart;
            if (cursorAtStart)
                edit->setSelection(selectionStart + selectionLength, -selectionLength);
            else
                edit->setSelection(selectionStart, selectionLength);
        } else {
            edit->setCursorPosition(cursor);
        }
    }
}

} // namespace viewer
