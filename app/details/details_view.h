// The Details pane's view: the drive line and the two buttons that open the IDENTIFY
// report and the SMART table. It only emits; DetailsController does the work.
#pragma once

#include <QWidget>

namespace Ui {
class details_view;
}

class details_view : public QWidget {
    Q_OBJECT

public:
    explicit details_view(QWidget* parent = nullptr);
    ~details_view() override;

    void setDriveText(const QString& text);

signals:
    void showIdentifyData();
    void showSmartData();

private slots:
    void on_btn_Identity_clicked();
    void on_btn_Smart_clicked();

private:
    Ui::details_view* ui;
};
