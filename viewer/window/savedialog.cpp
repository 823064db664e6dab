/*
 * Asks for the name to save to, either from a test answerer or from a modal Qt file dialog, and
 * keeps the last accepted name so that the next call proposes it.
 */
#include "savedialog.h"

#include <QFileDialog>

SaveDialog::SaveDialog(QObject *parent)
    : QObject(parent)
{
}

bool SaveDialog::execute(QWidget *owner)
{
    // When an answerer is set, no dialog opens; it gets the current name, which is empty before
    // the first accepted one.
    const std::optional<QString> chosen = m_answerer ? m_answerer(m_fileName) : askUser(owner);
    if (!chosen)
        return false;
    m_fileName = *chosen;
    return true;
}

std::optional<QString> SaveDialog::askUser(QWidget *owner) const
{
    QFileDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("saveFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!m_fileName.isEmpty())
        dialog.selectFile(m_fileName);
    // A cancel, or an accept with no file selected, leaves the kept name as it was.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}
