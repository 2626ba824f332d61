// The Details pane's view.
#include "details/details_view.h"

#include "ui_details_view.h"

// Turns button clicks into signals; setupUi connects the on_..._clicked slots by object name, so a
// slot and its button must be renamed together.
details_view::details_view(QWidget* parent) : QWidget(parent), ui(new Ui::details_view) { ui->setupUi(this); }

details_view::~details_view() { delete ui; }

void details_view::setDriveText(const QString& text) { ui->ldrive->setText(text); }

void details_view::on_btn_Identity_clicked() { emit showIdentifyData(); }

void details_view::on_btn_Smart_clicked() { emit showSmartData(); }
