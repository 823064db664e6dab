#pragma once

// Qt's own save-file dialog, never the desktop's, so that it can refuse a
// name the way it refuses others: a warning over the dialog, which stays
// open for another name.

#include <QFileDialog>

#include <functional>

namespace viewer {

class SaveFileDialog : public QFileDialog
{
    Q_OBJECT

public:
    using NameTest = std::function<bool(const QString &path)>;

    // `isTemporaryName` tells the names of the program's temporary file.
    SaveFileDialog(QWidget *owner, NameTest isTemporaryName);

    // The warning's text for a refused name.
    static QString refusalText(const QString &fileName);

public slots:
    void accept() override;

private:
    NameTest m_isTemporaryName;
};

} // namespace viewer
