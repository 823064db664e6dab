#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace viewer {

// Asks for the name "Save graph as..." writes to, through a SaveFileDialog
// (savefiledialog.h) with every setting at its default: no filters, no
// default extension, no initial folder, the system's own title, resizable and
// no overwrite prompt. It proposes the name chosen last during this run, and
// keeps nothing on disk between runs.
class SaveNameChooser : public QObject
{
    Q_OBJECT

public:
    explicit SaveNameChooser(QObject *parent = nullptr);

    // Shows the dialog modal over the owner; false when the user cancels.
    bool execute(QWidget *owner);
    QString fileName() const { return m_fileName; }

    // Names the dialog refuses as the program's temporary file; it stays
    // open for another.
    using NameTest = std::function<bool(const QString &path)>;
    void setRefusedName(NameTest isRefused) { m_isRefused = std::move(isRefused); }

    // Tests answer the dialog instead of a person: the function gets the
    // proposed name and returns the chosen path, or nothing to cancel.
    using Answerer = std::function<std::optional<QString>(const QString &proposedName)>;
    void setAnswerer(Answerer answerer) { m_answerer = std::move(answerer); }

private:
    std::optional<QString> askUser(QWidget *owner) const;

    QString m_fileName;
    NameTest m_isRefused;
    Answerer m_answerer;
};

} // namespace viewer
