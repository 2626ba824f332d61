// The Tools pane's controller.
#include "tools/ToolsController.h"

#include <QWidget>

ToolsController::ToolsController() = default;

ToolsController::~ToolsController() { closeView(); }

void ToolsController::openView(QWidget* parent, const DeviceModel& drive, toolsMode_t mode, int netInitStatus) {
    closeView();
    drive_ = drive;
    parent_ = parent;
    mode_ = mode;
    netStatus_ = netInitStatus;
    view_ = new QWidget(parent);
    view_->setObjectName(QStringLiteral("tools_view"));
    view_->setGeometry(235, 150, 537, 345);
    view_->show();
}

void ToolsController::closeView() {
    if (!view_) return;
    view_->hide();
    disconnect(view_, nullptr, this, nullptr);
    delete view_;
    view_ = nullptr;
}

void ToolsController::toolsModeChanged(toolsMode_t newMode) { mode_ = newMode; }
