// The end-user licence agreement window; see Eula.h.
#include "dialogs/Eula.h"

#include "ui_Eula.h"

#include <QFile>

// Shows the licence from a built-in HTML resource read as UTF-8; if it cannot be opened, the
// browser keeps the form's content.
Eula::Eula(QWidget* parent) : QDialog(parent), ui(new Ui::Eula) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    QFile file(QStringLiteral(":/dialogs/Eula.html"));
    if (file.open(QIODevice::ReadOnly))
        ui->textBrowser->setHtml(QString::fromUtf8(file.readAll()));
}

Eula::~Eula() { delete ui; }
