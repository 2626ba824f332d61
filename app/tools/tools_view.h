// The Tools pane's view: the form with its five tool rows, the progress bar and the
// status line, the signals of its buttons, and the plain operations and message
// boxes its controller uses. It holds no state of the operations.
#pragma once

#include <QWidget>

namespace Ui {
class tools_view;
}

class tools_view : public QWidget {
    Q_OBJECT

public:
    explicit tools_view(QWidget* parent = nullptr);
    ~tools_view() override;

    // btnBIOS, btnUpdate, btnTRIM and btnBoot together.
    void setButtonsEnabled(bool enabled);
    void setTrimEnabled(bool enabled);
    void showProgressBar(bool visible);
    void setStatusText(const QString& text);
    void showStatus(bool visible);
    void setDriveName(const QString& text);
    void showBIOSRow(bool visible);
    void showSupercapRow(bool visible);
    void showBootRow(bool visible);
    // Puts the supercap row where the BIOS row stands (used when that one is hidden).
    void moveSupercapRowUp();

    // Modal boxes with title, text and informative text: Yes/No with No as the
    // default (true for Yes), or a single OK.
    bool askYesNo(const QString& title, const QString& text, const QString& informative);
    void showMessage(const QString& title, const QString& text, const QString& informative);

    Ui::tools_view* form() const { return ui; }

signals:
    void doFWUpdate();
    void doBIOSUpdate();
    void doSupercapTest();
    void doTRIM();
    void doBootMedia();

public slots:
    void updateProgress(int percent);

private slots:
    void on_btnUpdate_clicked();
    void on_btnBIOS_clicked();
    void on_btnSupercap_clicked();
    void on_btnTRIM_clicked();
    void on_btnBoot_clicked();

private:
    Ui::tools_view* ui;
};
