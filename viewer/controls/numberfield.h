#pragma once

#include <QWidget>

#include <optional>

class QLineEdit;
class QToolButton;

namespace viewer {

// Whether a character typed into a number field is kept: a digit, "+", "-",
// the decimal separator, or a control character other than a line break.
bool isAcceptedNumberFieldChar(QChar character, QChar decimalSeparator);

// The text read as a decimal integer with an optional sign; nothing when the
// text is not one (empty, a lone sign, other characters, beyond int).
std::optional<int> parseNumberFieldInteger(const QString &text);

// A number field: an edit box with up and down buttons at its right edge.
// Unlike QSpinBox it keeps whatever text the user leaves in it; text that is
// not an integer simply reads as the minimum.
class NumberField : public QWidget
{
    Q_OBJECT

public:
    explicit NumberField(QWidget *parent = nullptr);

    void setRange(int minimum, int maximum);
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }

    // The text as an integer, not clamped; minimum() when it is not one.
    int value() const;
    void setValue(int value);

    QString text() const;
    void setText(const QString &text);

    // Adds steps to value(), clamps and writes the result back as text.
    void stepBy(int steps);

    QLineEdit *lineEdit() const { return m_edit; }
    QToolButton *upButton() const { return m_up; }
    QToolButton *downButton() const { return m_down; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A typed character was dropped (after the beep).
    void characterRejected(QChar character);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool filterKeyPress(QKeyEvent *event);
    void reject(QChar character);
    void clampOnLeaving();
    int clamped(qint64 value) const;
    void placeButtons();

    QLineEdit *m_edit = nullptr;
    QToolButton *m_up = nullptr;
    QToolButton *m_down = nullptr;
    int m_minimum = 0;
    int m_maximum = 100;
};

} // namespace viewer
