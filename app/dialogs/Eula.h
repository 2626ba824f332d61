// The end-user licence agreement window; the text is the resource ":/dialogs/Eula.html".
#pragma once

#include <QDialog>

namespace Ui {
class Eula;
}

class Eula : public QDialog {
    Q_OBJECT

public:
    explicit Eula(QWidget* parent = nullptr);
    ~Eula() override;

    Eula(const Eula&) = delete;
    Eula& operator=(const Eula&) = delete;

private:
    Ui::Eula* ui;
};
