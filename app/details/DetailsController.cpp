// The Details pane's controller.
#include "details/DetailsController.h"

#include <QWidget>

DetailsController::DetailsController() = default;

DetailsController::~DetailsController() { closeView(); }

void DetailsController::openView(QWidget* parent, const DeviceModel& drive) {
    closeView();
    drive_ = drive;
    parent_ = parent;
    view_ = new QWidget(parent);
    view_->setObjectName(QStringLiteral("details_view"));
    view_->setGeometry(235, 150, 537, 345);
    view_->show();
}

void DetailsController::closeView() {
    if (!view_) return;
    view_->hide();
    disconnect(view_, nullptr, this, nullptr);
    delete view_;
    view_ = nullptr;
}
