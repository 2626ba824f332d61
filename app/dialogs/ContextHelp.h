// The help window: one built-in page per pane of the main window.
#pragma once

#include <QDialog>

namespace Ui {
class ContextHelp;
}

class ContextHelp : public QDialog {
    Q_OBJECT

public:
    // page: 0 Drives, 1 Tools, 2 Security, 3 Details (the main window's pane);
    // any other value shows an empty page.
    ContextHelp(int page, QWidget* parent = nullptr);
    ~ContextHelp() override;

    ContextHelp(const ContextHelp&) = delete;
    ContextHelp& operator=(const ContextHelp&) = delete;

private:
    Ui::ContextHelp* ui;
};
