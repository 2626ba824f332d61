// The Security pane's controller.
#include "security/SecurityController.h"

#include <QWidget>

SecurityController::SecurityController() = default;

SecurityController::~SecurityController() { closeView(); }

void SecurityController::openView(QWidget* parent, const DeviceModel& drive) {
    closeView();
    drive_ = drive;
    parent_ = parent;
    view_ = new QWidget(parent);
    view_->setObjectName(QStringLiteral("security_view"));
    view_->setGeometry(235, 150, 537, 345);
    view_->show();
}

void SecurityController::closeView() {
    if (!view_) return;
    view_->hide();
    disconnect(view_, nullptr, this, nullptr);
    delete view_;
    view_ = nullptr;
}
