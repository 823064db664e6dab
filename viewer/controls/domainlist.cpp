/*
 * Makes DomainList a plain-text edit that wraps words at its own width, has no scroll bars and
 * moves focus on Tab. linesAsShown reads its text back one visual row at a time, and setLines
 * writes a list as one text block per line.
 */
#include "domainlist.h"

#include <QTextBlock>
#include <QTextLayout>

namespace viewer {

DomainList::DomainList(QWidget *parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A word wider than the control is broken anywhere instead of running past the edge.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
}

QStringList DomainList::linesAsShown() const
{
    QStringList lines;
    const auto *layout = qobject_cast<const QPlainTextDocumentLayout *>(document()->documentLayout());
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
        // After a resize, blocks out of view are laid out again only when
        // needed; this lays the block out at the current width.
        if (layout)
            layout->ensureBlockLayout(block);
        const QString text = block.text();
        const QTextLayout *rows = block.layout();
        // A block with no laid-out rows is taken whole, still cut to the limit.
        if (!rows || rows->lineCount() == 0) {
            lines.append(text.left(kMostLineCharacters));
            continue;
        }
        for (int i = 0; i < rows->lineCount(); ++i) {
            const QTextLine row = rows->lineAt(i);
            // A 5000-character row, for example, gives its first 4096 characters.
            lines.append(text.mid(row.textStart(), qMin(row.textLength(), kMostLineCharacters)));
        }
    }
    // A trailing newline leaves an empty last block: "a\n" gives ["a", ""], which becomes ["a"].
    // Only one such line is dropped.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void DomainList::setLines(const QStringList &lines)
{
    setPlainText(lines.join(QLatin1Char('\n')));
}

} // namespace viewer
