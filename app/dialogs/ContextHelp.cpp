// The help window; see ContextHelp.h. The pages are the resources
// ":/ContextHelp/1.html" to ":/ContextHelp/4.html".
#include "dialogs/ContextHelp.h"

#include "ui_ContextHelp.h"

#include <QFile>

// Fills a dialog with one of four HTML resources picked by page number, keeping the form's own
// content when none can be loaded.
ContextHelp::ContextHelp(int page, QWidget* parent) : QDialog(parent), ui(new Ui::ContextHelp) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(QStringLiteral("Kestrum help"));

    if (page < 0 || page > 3)
        return;
    // Files count from 1 and pages from 0, so page 3 loads 4.html.
    QFile file(QStringLiteral(":/ContextHelp/%1.html").arg(page + 1));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray html = file.readAll();
    if (!html.isEmpty())
        ui->textEditHelp->setHtml(QString::fromLatin1(html));
}

ContextHelp::~ContextHelp() { delete ui; }
