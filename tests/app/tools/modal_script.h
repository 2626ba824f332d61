// Answers the modal boxes and dialogs the Tools pane opens, in order, as a user would:
// polls for the active modal widget while the pane's slot runs its nested event loop,
// records what it saw and answers it from the script (message boxes Yes/No/OK, the
// text input dialog with a text, the open-file dialog with a path). A box or dialog
// still open after its answer fails the test at once and is cancelled.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <initializer_list>

#include "tests/app/file_dialog_answer.h"

struct ModalAnswer {
    enum Kind { Yes, No, Ok, Text, File, Cancel } kind;
    QString value;  // Text: the text; File: the path
};

class ModalScript : public QObject {
public:
    ModalScript(std::initializer_list<ModalAnswer> answers = {}) : answers_(answers) { start(); }
    explicit ModalScript(const std::deque<ModalAnswer>& answers) : answers_(answers) { start(); }

    QStringList titles;  // every box or dialog seen, in order
    QStringList texts;   // message box texts (the dialogs' labels)
    QStringList informative;

private:
    void start() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }

    void poll() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible()) return;
        // Every answer closes what it answers at once: one still open took no answer,
        // and waiting for it would hang the test.
        if (w == answered_) {
            QTest::qFail(qPrintable(QStringLiteral("\"%1\" stayed open after its answer").arg(w->windowTitle())),
                         __FILE__, __LINE__);
            answered_ = nullptr;
            if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
            else w->close();
            return;
        }
        answered_ = w;
        titles << w->windowTitle();
        const ModalAnswer a = answers_.empty() ? ModalAnswer{ModalAnswer::Yes, {}} : answers_.front();
        if (!answers_.empty()) answers_.pop_front();
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            texts << box->text();
            informative << box->informativeText();
            QMessageBox::StandardButton b = a.kind == ModalAnswer::No ? QMessageBox::No
                                            : a.kind == ModalAnswer::Ok ? QMessageBox::Ok
                                                                        : QMessageBox::Yes;
            if (!box->button(b)) b = QMessageBox::Ok;
            if (QAbstractButton* button = box->button(b)) button->click();
            else box->reject();
        } else if (auto* input = qobject_cast<QInputDialog*>(w)) {
            texts << input->labelText();
            informative << QString();
            if (a.kind == ModalAnswer::Cancel) {
                input->reject();
            } else {
                input->setTextValue(a.value);
                input->accept();
            }
        } else if (auto* files = qobject_cast<QFileDialog*>(w)) {
            texts << files->nameFilters().join(QStringLiteral(";;"));
            informative << QString();
            if (a.kind == ModalAnswer::Cancel) files->reject();
            else guitest::chooseFile(files, a.value);
        } else {
            w->close();
        }
    }

    std::deque<ModalAnswer> answers_;
    QPointer<QWidget> answered_;  // the last box or dialog answered, while it exists
    QTimer timer_;
};
