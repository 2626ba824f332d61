// Chooses a file in the toolkit's own (non-native) file dialog as a user typing its
// name would, the same way however fast the dialog came up.
//
// QFileDialog::selectFile() leaves the file name field alone once that field has the
// focus, which it gets some time after the dialog shows: answered before, the name
// arrives; answered after, the field stays empty and accept() does nothing, and a
// script that answers once then waits forever. The field is written directly here.
#pragma once

#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

namespace guitest {

// True when the dialog took the name and closed. Otherwise the running test is failed
// with the reason and the dialog is cancelled, so the flow ends instead of waiting.
inline bool chooseFile(QFileDialog* dialog, const QString& path) {
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name) name->setText(path);
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, public through QDialog
    if (!dialog->isVisible()) return true;
    QTest::qFail(qPrintable(QStringLiteral("the file dialog \"%1\" did not take %2").arg(dialog->windowTitle(), path)),
                 __FILE__, __LINE__);
    static_cast<QDialog*>(dialog)->reject();
    return false;
}

}  // namespace guitest
