// The Security pane's view.
#include "security/security_view.h"

#include <QMessageBox>
#include <QShowEvent>

#include "ops/erase.h"
#include "ui_security_view.h"

namespace {

// The erase's questions as modal boxes without parent: a notice with OK, or Yes and No
// with No as the default.
class EraseBoxes : public kops::EraseQuestions {
public:
    // Yes alone returns true; No, or closing the box, counts as a refusal.
    bool ask(kops::Question q) override {
        return show(kops::questionText(q), QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No,
                    QMessageBox::No) == QMessageBox::Yes;
    }
    void tell(kops::Notice n) override {
        show(kops::noticeText(n), QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok);
    }

private:
    // Blocks in the event loop of exec() until the box is answered and returns the chosen button,
    // which ask() compares with Yes.
    static int show(const kops::MessageText& t, QMessageBox::Icon icon, QMessageBox::StandardButtons buttons,
                    QMessageBox::StandardButton byDefault) {
        QMessageBox box(icon, security_view::tr(t.title.c_str()), security_view::tr(t.text.c_str()), buttons);
        box.setInformativeText(security_view::tr(t.informative.c_str()));
        box.setDefaultButton(byDefault);
        return box.exec();
    }
};

}  // namespace

// The widget stays hidden until the controller has set the drive label and calls show(); that
// triggers showEvent(), which sets the starting texts.
security_view::security_view(int systemDrive_, QWidget* parent)
    : QWidget(parent), systemDrive(systemDrive_), ui(new Ui::security_view) {
    ui->setupUi(this);
    hide();
    move(230, 220);
    // showEvent() leaves this label alone, so once showPowerCycleNotice() has shown it, it stays
    // for the life of the view.
    ui->lbl_powercycle->hide();
}

security_view::~security_view() { delete ui; }

void security_view::setDriveLabel(const QString& text) { ui->ldrive->setText(text); }

QString security_view::eraseResultText(int status) { return tr(kops::eraseResultText(status)); }

// Leaves the erase button hidden: with erasing cleared, the next show event brings it back and
// replaces the result with the starting text.
void security_view::showEraseResult(int status) {
    erasing = false;
    ui->SEProgressBar->hide();
    ui->ldesc1->setText(eraseResultText(status));
}

void security_view::showPowerCycleNotice() { ui->lbl_powercycle->show(); }

void security_view::setEraseProgress(float percent) { ui->SEProgressBar->setValue(static_cast<int>(percent)); }

// setupUi connects this slot by its name, so renaming it or the button loses the click. A refusal
// returns before anything changes; otherwise the pane is switched to its running state before the
// signal starts the worker.
void security_view::on_btn_Security_clicked() {
    EraseBoxes boxes;
    if (!kops::confirmErase(systemDrive, boxes)) return;
    erasing = true;
    ui->btn_Security->hide();
    ui->ldesc1->setText(tr(kops::kEraseRunning));
    ui->lsecure->hide();
    ui->SEProgressBar->setValue(0);
    ui->SEProgressBar->show();
    emit startSecureErase();
}

void security_view::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (erasing) return;
    ui->btn_Security->show();
    ui->ldesc1->setText(tr("Wipe your drive clean"));
    ui->lsecure->show();
    ui->SEProgressBar->hide();
}
