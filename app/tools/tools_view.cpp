// The Tools pane's view.
#include "tools/tools_view.h"

#include <QMessageBox>

#include "ui_tools_view.h"

// setupUi comes first because it creates the children that every ui-> access needs. The view
// starts hidden, so its owner has to show it.
tools_view::tools_view(QWidget* parent) : QWidget(parent), ui(new Ui::tools_view) {
    ui->setupUi(this);
    // A plain widget paints no style-sheet background of its own: without this only
    // the children would be grey, in patches on the window.
    setAttribute(Qt::WA_StyledBackground, true);
    move(230, 220);
    hide();
    ui->progressBar->hide();
}

// Frees only the struct of pointers; the widgets themselves are children of this view, and the
// QWidget destructor deletes them.
tools_view::~tools_view() { delete ui; }

// Covers btnTRIM as well, so passing true undoes an earlier setTrimEnabled(false); a caller that
// keeps TRIM off must apply that again afterwards.
void tools_view::setButtonsEnabled(bool enabled) {
    for (QWidget* b : {static_cast<QWidget*>(ui->btnBIOS), static_cast<QWidget*>(ui->btnUpdate),
                       static_cast<QWidget*>(ui->btnTRIM), static_cast<QWidget*>(ui->btnBoot),
                       static_cast<QWidget*>(ui->btnSupercap)})
        b->setEnabled(enabled);
}

void tools_view::setTrimEnabled(bool enabled) { ui->btnTRIM->setEnabled(enabled); }
void tools_view::showProgressBar(bool visible) { ui->progressBar->setVisible(visible); }
void tools_view::setStatusText(const QString& text) { ui->lstatus->setText(text); }
void tools_view::showStatus(bool visible) { ui->lstatus->setVisible(visible); }
void tools_view::setDriveName(const QString& text) { ui->lDriveName->setText(text); }

void tools_view::showBIOSRow(bool visible) {
    for (QWidget* w : {static_cast<QWidget*>(ui->btnBIOS), static_cast<QWidget*>(ui->lBIOS),
                       static_cast<QWidget*>(ui->lBIOSDesc)})
        w->setVisible(visible);
}

void tools_view::showSupercapRow(bool visible) {
    for (QWidget* w : {static_cast<QWidget*>(ui->btnSupercap), static_cast<QWidget*>(ui->lSupercap),
                       static_cast<QWidget*>(ui->lSupercapDesc)})
        w->setVisible(visible);
}

void tools_view::showBootRow(bool visible) {
    for (QWidget* w : {static_cast<QWidget*>(ui->btnBoot), static_cast<QWidget*>(ui->lBoot),
                       static_cast<QWidget*>(ui->lBootDesc)})
        w->setVisible(visible);
}

// Fixed form coordinates: the title sits 45 to the right of the button and 1 below it (50, 130
// against 5, 129). Nothing here moves the row back.
void tools_view::moveSupercapRowUp() {
    ui->btnSupercap->move(5, 129);
    ui->lSupercap->move(50, 130);
    ui->lSupercapDesc->move(60, 150);
}

// exec() runs a nested event loop, so other slots can run before the answer returns. Closing the
// box or pressing Escape counts as No.
bool tools_view::askYesNo(const QString& title, const QString& text, const QString& informative) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No, this);
    box.setInformativeText(informative);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void tools_view::showMessage(const QString& title, const QString& text, const QString& informative) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, this);
    box.setInformativeText(informative);
    box.exec();
}

// QProgressBar ignores a value outside its range, so the bar then keeps its last position.
void tools_view::updateProgress(int percent) { ui->progressBar->setValue(percent); }

// setupUi connects these slots by their on_<object>_clicked names; renaming a button or slot still
// compiles but leaves the button dead.
void tools_view::on_btnUpdate_clicked() { emit doFWUpdate(); }
void tools_view::on_btnBIOS_clicked() { emit doBIOSUpdate(); }
void tools_view::on_btnSupercap_clicked() { emit doSupercapTest(); }
void tools_view::on_btnTRIM_clicked() { emit doTRIM(); }
void tools_view::on_btnBoot_clicked() { emit doBootMedia(); }
