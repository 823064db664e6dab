#include "captionfit.h"

#include <QFrame>
#include <QLabel>

namespace viewer {

namespace {

// Smallest pixel size a caption is shrunk to: below it text is unreadable
// anyway, and cut text at least shows where it goes on.
constexpr int kSmallestPixelSize = 7;

int roomRightEdge(const QLabel *caption)
{
    const QWidget *parent = caption->parentWidget();
    int right = parent->contentsRect().right() + 1;
    if (const auto *frame = qobject_cast<const QFrame *>(parent))
        right = qMin(right, frame->width() - frame->frameWidth());
    const QRect own = caption->geometry();
    for (const QObject *child : parent->children()) {
        const auto *sibling = qobject_cast<const QWidget *>(child);
        if (!sibling || sibling == caption || sibling->isWindow())
            continue;
        const QRect other = sibling->geometry();
        if (other.contains(own.topLeft()))
            continue; // laid over the caption, not beside it
        const bool sameRow = other.top() <= own.bottom() && other.bottom() >= own.top();
        if (sameRow && other.left() >= own.left())
            right = qMin(right, other.left());
    }
    return right;
}

} // namespace

void fitCaptionToRoom(QLabel *caption)
{
    const int room = roomRightEdge(caption) - caption->x();
    QFont font = caption->font();
    while (caption->fontMetrics().horizontalAdvance(caption->text()) > room) {
        const int size = QFontInfo(font).pixelSize();
        if (size <= kSmallestPixelSize)
            break;
        font.setPixelSize(size - 1);
        caption->setFont(font);
    }
    caption->resize(caption->sizeHint().width(), caption->height());
}

} // namespace viewer
