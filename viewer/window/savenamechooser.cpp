#include "savenamechooser.h"

#include "errors.h"
#include "savefiledialog.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

namespace viewer {

namespace {

// Qt's file dialog reads its history and folders from the user's settings
// when made and writes them back when destroyed (QtProject.conf), with no
// switch to stop it. The program keeps no settings, so while a dialog lives
// the toolkit's user settings go to a folder of their own, removed with it.
class ThrowawaySettingsFolder
{
public:
    ThrowawaySettingsFolder()
    {
        if (!m_folder.isValid())
            throw InOutError(FileOperation::Create, QDir::tempPath(), m_folder.errorString());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_folder.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_folder.path());
    }

private:
    QTemporaryDir m_folder;
};

} // namespace

SaveNameChooser::SaveNameChooser(QObject *parent) : QObject(parent) {}

bool SaveNameChooser::execute(QWidget *owner)
{
    const std::optional<QString> chosen = m_answerer ? m_answerer(m_fileName) : askUser(owner);
    if (!chosen)
        return false;
    m_fileName = *chosen;
    return true;
}

std::optional<QString> SaveNameChooser::askUser(QWidget *owner) const
{
    const ThrowawaySettingsFolder settings; // outlives the dialog
    SaveFileDialog dialog(owner, m_isRefused);
    dialog.setObjectName(QStringLiteral("saveFileDialog"));
    if (!m_fileName.isEmpty())
        dialog.selectFile(m_fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace viewer
