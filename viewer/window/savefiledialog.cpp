/*
 * A save dialog in Qt's own form that checks the chosen path against the given test when accepted,
 * and refuses a matching path with a warning while staying open.
 */
#include "savefiledialog.h"

#include <QFileInfo>
#include <QMessageBox>

namespace viewer {

SaveFileDialog::SaveFileDialog(QWidget *owner, NameTest isTemporaryName)
    : QFileDialog(owner), m_isTemporaryName(std::move(isTemporaryName))
{
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setOption(QFileDialog::DontConfirmOverwrite);
}

QString SaveFileDialog::refusalText(const QString &fileName)
{
    // Worded as the dialog's own refusals are.
    return tr("%1\nThis name is the program's temporary file.\nPlease choose another name.").arg(fileName);
}

void SaveFileDialog::accept()
{
    const QStringList files = selectedFiles();
    // Only the first selected path is tested, and an empty test function refuses nothing.
    if (!files.isEmpty() && m_isTemporaryName && m_isTemporaryName(files.constFirst())) {
        // The warning shows the name without its folder, so "/tmp/graph.png" appears as
        // "graph.png".
        QMessageBox::warning(this, windowTitle(), refusalText(QFileInfo(files.constFirst()).fileName()));
        // Returning without the base accept keeps the dialog open with the refused name still in
        // it.
        return;
    }
    QFileDialog::accept();
}

} // namespace viewer
