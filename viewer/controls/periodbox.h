#pragma once

#include <QComboBox>

namespace viewer {

// The index of the first item that begins with typed, ignoring case; -1 when
// typed is empty or begins no item.
int firstItemBeginning(const QStringList &items, const QString &typed);

// An editable drop-down that completes typed text to the first item it
// begins and keeps the selected index in step with the text: -1 whenever the
// text begins no item. QComboBox's own habits of inserting the text on Enter
// and replacing it with a matching item on leaving are switched off.
class PeriodBox : public QComboBox
{
    Q_OBJECT

public:
    explicit PeriodBox(QWidget *parent = nullptr);

    QStringList items() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    void textEditedByUser(const QString &text);
    void completeTypedText(const QString &typed, int item);
    void selectItemKeepingText(int item);

    bool m_typing = false;
};

} // namespace viewer
