// The box that says an operation was refused because another one holds the drive
// (in this program or another): the drive and the holder are named in the text.
#pragma once

#include <QMessageBox>
#include <QString>

#include <string>

inline void showDriveBusyBox(QWidget* parent, const std::string& text) {
    QMessageBox box(QMessageBox::Warning, QObject::tr("Drive Busy"), QString::fromStdString(text), QMessageBox::Ok,
                    parent);
    box.exec();
}
