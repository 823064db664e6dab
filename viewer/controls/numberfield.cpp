/*
 * Builds a number field from a line edit that fills the widget and two auto-repeating arrow
 * buttons placed inside the edit's right edge. An event filter on the edit steps on arrow keys and
 * rejects bad characters with a beep and characterRejected. It passes other keys on, and clamps an
 * out-of-range integer when focus leaves. No value is stored: value(), stepBy() and the clamp all
 * parse the current text with parseNumberFieldInteger, and the filter tests characters with
 * isAcceptedNumberFieldChar.
 */
#include "numberfield.h"

#include "keychord.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QStyle>
#include <QToolButton>

#include <limits>

namespace viewer {

namespace {

// Holding a button steps once at once, again after this delay, then at the interval.
constexpr int kRepeatDelayMs = 400;
constexpr int kRepeatIntervalMs = 100;
constexpr int kButtonWidth = 15;

QChar localeDecimalSeparator()
{
    const QString separator = QLocale().decimalPoint();
    // A locale with no decimal point falls back to ".".
    return separator.isEmpty() ? QLatin1Char('.') : separator.front();
}

QToolButton *createStepButton(Qt::ArrowType arrow, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(kRepeatDelayMs);
    button->setAutoRepeatInterval(kRepeatIntervalMs);
    return button;
}

} // namespace

bool isAcceptedNumberFieldChar(QChar character, QChar decimalSeparator)
{
    if (character >= QLatin1Char('0') && character <= QLatin1Char('9'))
        return true;
    if (character == QLatin1Char('+') || character == QLatin1Char('-') || character == decimalSeparator)
        return true;
    if (character == QLatin1Char('\r') || character == QLatin1Char('\n'))
        return false;
    // Keys whose text is a control character pass on to the edit instead of being rejected. Line
    // breaks were refused just above.
    return character.category() == QChar::Other_Control;
}

std::optional<int> parseNumberFieldInteger(const QString &text)
{
    qsizetype position = 0;
    bool negative = false;
    if (position < text.size() && (text[position] == QLatin1Char('+') || text[position] == QLatin1Char('-'))) {
        negative = text[position] == QLatin1Char('-');
        ++position;
    }
    // An empty text or a lone sign has no digits and is not a number.
    if (position == text.size())
        return std::nullopt;

    // Accumulated as a negative number so that the int minimum fits.
    constexpr qint64 kLowest = std::numeric_limits<int>::min();
    qint64 magnitude = 0;
    for (; position < text.size(); ++position) {
        const QChar digit = text[position];
        if (digit < QLatin1Char('0') || digit > QLatin1Char('9'))
            return std::nullopt;
        // For "-2147483648" the sum reaches exactly the int minimum and is kept. For "+2147483648"
        // it reaches the same sum, but is rejected at the maximum check. Stopping below kLowest
        // keeps the qint64 far from overflowing.
        magnitude = magnitude * 10 - (digit.unicode() - '0');
        if (magnitude < kLowest)
            return std::nullopt;
    }
    const qint64 result = negative ? magnitude : -magnitude;
    if (result > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(result);
}

NumberField::NumberField(QWidget *parent) : QWidget(parent)
{
    m_edit = new QLineEdit(this);
    m_edit->installEventFilter(this);
    // The buttons are children of the edit, so they sit inside its frame and move with it.
    m_up = createStepButton(Qt::UpArrow, m_edit);
    m_down = createStepButton(Qt::DownArrow, m_edit);

    // Stepping on "pressed" gives one step at the press and one per repeat.
    connect(m_up, &QToolButton::pressed, this, [this] {
        m_edit->setFocus(Qt::MouseFocusReason);
        stepBy(1);
    });
    connect(m_down, &QToolButton::pressed, this, [this] {
        m_edit->setFocus(Qt::MouseFocusReason);
        stepBy(-1);
    });

    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(m_edit);
    setSizePolicy(m_edit->sizePolicy());
    // The starting text is "0", which is inside the default range of 0 to 100.
    setValue(0);
}

void NumberField::setRange(int minimum, int maximum)
{
    m_minimum = minimum;
    // A maximum below the minimum is raised to it. The current text is not re-clamped.
    m_maximum = qMax(minimum, maximum);
}

int NumberField::value() const
{
    return parseNumberFieldInteger(m_edit->text()).value_or(m_minimum);
}

void NumberField::setValue(int value)
{
    m_edit->setText(QString::number(clamped(value)));
}

QString NumberField::text() const
{
    return m_edit->text();
}

void NumberField::setText(const QString &text)
{
    m_edit->setText(text);
}

void NumberField::stepBy(int steps)
{
    // The sum is taken in qint64, so stepping up from the int maximum cannot overflow before the
    // clamp. Text that is not a number steps from the minimum: with 0 to 100, "abc" becomes "1".
    m_edit->setText(QString::number(clamped(qint64(value()) + steps)));
}

int NumberField::clamped(qint64 value) const
{
    return static_cast<int>(qBound(qint64(m_minimum), value, qint64(m_maximum)));
}

QSize NumberField::sizeHint() const
{
    return m_edit->sizeHint() + QSize(kButtonWidth, 0);
}

QSize NumberField::minimumSizeHint() const
{
    return m_edit->minimumSizeHint() + QSize(kButtonWidth, 0);
}

bool NumberField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit) {
        // Returning true swallows the key, so the edit never inserts it.
        if (event->type() == QEvent::KeyPress)
            return filterKeyPress(static_cast<QKeyEvent *>(event));
        if (event->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            // A context menu or another window taking over is not leaving the field.
            if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
                clampOnLeaving();
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool NumberField::filterKeyPress(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        stepBy(event->key() == Qt::Key_Up ? 1 : -1);
        return true;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return and Enter are refused like a bad character, reported as "\r".
        reject(QLatin1Char('\r'));
        return true;
    }
    // Keys with no text, such as navigation keys, and command chords such as Ctrl+V go to the edit
    // unchecked.
    if (event->text().isEmpty() || isCommandChord(event->modifiers()))
        return false;

    const QChar separator = localeDecimalSeparator();
    const QString typed = event->text();
    // One unaccepted character drops the whole key press, and only the first bad character is
    // reported.
    for (const QChar character : typed) {
        if (!isAcceptedNumberFieldChar(character, separator)) {
            reject(character);
            return true;
        }
    }
    return false;
}

void NumberField::reject(QChar character)
{
    QApplication::beep();
    emit characterRejected(character);
}

void NumberField::clampOnLeaving()
{
    const std::optional<int> typed = parseNumberFieldInteger(m_edit->text());
    // Text that is not an integer is left as the user typed it.
    if (!typed)
        return;
    // Text in range stays as typed, so "+5" is not rewritten to "5".
    if (*typed < m_minimum || *typed > m_maximum)
        setValue(*typed);
}

void NumberField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The edit covers the whole field; the buttons are laid over its right end.
    m_edit->setGeometry(rect());
    placeButtons();
}

void NumberField::placeButtons()
{
    const int frame = m_edit->hasFrame() ? style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, m_edit) : 0;
    // With height 23 and frame 2, the inner height is 19, giving the up button 9 pixels and the
    // down button 10 at y 11; the odd pixel goes to the lower button.
    const int innerHeight = qMax(2, m_edit->height() - 2 * frame);
    const int upHeight = innerHeight / 2;
    const int left = m_edit->width() - frame - kButtonWidth;
    m_up->setGeometry(left, frame, kButtonWidth, upHeight);
    m_down->setGeometry(left, frame + upHeight, kButtonWidth, innerHeight - upHeight);
    // The right text margin keeps typed text from running under the buttons.
    m_edit->setTextMargins(0, 0, kButtonWidth, 0);
}

} // namespace viewer
