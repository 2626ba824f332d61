// The Security pane's view: the erase button, the pane's texts, the progress bar and
// the power-cycle notice. It asks the user (refusing the system drive, confirming the
// erase) and then only emits startSecureErase(); SecurityController runs the erase and
// tells the view what to show.
#pragma once

#include <QWidget>

namespace Ui {
class security_view;
}
class QShowEvent;

class security_view : public QWidget {
    Q_OBJECT

public:
    // systemDrive: 1 the drive holds the running system, 0 it does not, -1 unknown.
    security_view(int systemDrive, QWidget* parent = nullptr);
    ~security_view() override;

    void setDriveLabel(const QString& text);
    // Replaces the progress bar by the result text of a secure-erase status.
    void showEraseResult(int status);
    void showPowerCycleNotice();

    // The text ldesc1 shows for a secure-erase status.
    static QString eraseResultText(int status);

signals:
    void startSecureErase();

public slots:
    // percent 0-100; the bar shows it truncated towards zero.
    void setEraseProgress(float percent);
    void on_btn_Security_clicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    int systemDrive;
    // From the confirmed start until the result: a show event meanwhile (the window
    // restored from its task bar) must not offer the button again mid-erase.
    bool erasing = false;
    Ui::security_view* ui;
};
