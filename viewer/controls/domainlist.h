#pragma once

#include <QPlainTextEdit>

namespace viewer {

// A multi-line edit that wraps at its own width and has no scroll bars; Tab
// moves the focus on instead of typing a tab.
class DomainList : public QPlainTextEdit
{
    Q_OBJECT

public:
    // Longer rows are read cut to this many characters.
    static constexpr int kMostLineCharacters = 4096;

    explicit DomainList(QWidget *parent = nullptr);

    // The lines as the control shows them: every visual row is a line, so a
    // wrapped paragraph gives several; a final empty line is left out. Rows
    // keep their characters exactly (a space at a break stays at the end of
    // its row). Wrapping follows the width the list was last laid out at,
    // which needs the list to have been shown.
    QStringList linesAsShown() const;

    void setLines(const QStringList &lines);
};

} // namespace viewer
