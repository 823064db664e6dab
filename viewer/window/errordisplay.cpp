/*
 * Builds the modal error box and turns whichever exception is being handled into the text that box
 * shows.
 */
#include "errordisplay.h"

#include "applicationtitle.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <stdexcept>

namespace viewer {

void showDefaultErrorDisplay(QWidget *parent, const QString &message)
{
    QMessageBox box(QMessageBox::Critical, applicationTitle(), message, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("errorBox"));
    box.exec();
}

QString currentExceptionMessage()
{
    try {
        // Rethrows the exception currently being handled so that its type can be tested; called
        // with none active, the program ends through std::terminate.
        throw;
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QCoreApplication::translate("ErrorDisplay", "Unknown error");
    }
}

} // namespace viewer
