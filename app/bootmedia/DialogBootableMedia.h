// The boot media options shown for a drive that runs the system: an ISO file path or
// one of the removable drives (each shown as its mount point and device). It keeps the
// medium kind (0 ISO, 1 USB stick) and the path: the ISO path, or the stick's mount
// point. An empty path is refused with a box and the dialog stays open.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <vector>

#include "app/bootmedia/core/RemovableDrives.h"

namespace Ui {
class DialogBootableMedia;
}

class DialogBootableMedia : public QDialog {
    Q_OBJECT

public:
    // The removable drives are listed by listRemovableDrives unless given.
    explicit DialogBootableMedia(QWidget* parent = nullptr);
    DialogBootableMedia(QWidget* parent, const std::vector<bootmedia::RemovableDrive>& drives);
    ~DialogBootableMedia() override;

    int kind() const { return kind_; }
    QString path() const { return path_; }

public slots:
    void accept() override;

private slots:
    void on_pushBtnBrowseISO_clicked();
    void on_radioISOFile_clicked();
    void on_radioUSBStick_clicked();

private:
    void updateEnabledStates();
    QString chosenPath() const;

    std::unique_ptr<Ui::DialogBootableMedia> ui;
    int kind_ = 0;
    QString path_;
};
