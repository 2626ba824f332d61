// Report window of the Details pane.
#include "details/ReportWindow.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QTextEdit>
#include <QWidget>

QWidget* openReportWindow(QWidget* parent, const QString& title, const QString& text) {
    auto* window = new QWidget(parent);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    auto* layout = new QGridLayout(window);
    auto* editor = new QTextEdit(window);
    editor->setObjectName("reportText");
    editor->setReadOnly(true);
    editor->setLineWrapMode(QTextEdit::NoWrap);
    QFont font("Monospace");
    font.setStyleHint(QFont::TypeWriter);
    editor->setFont(font);
    // The SMART table separates its columns with tabs; stops every twelve characters
    // keep each heading over its values (the widest, "THRESHOLD", has nine, and the
    // UPDATED values are padded to eight).
    editor->setTabStopDistance(12 * QFontMetricsF(editor->font()).horizontalAdvance(QLatin1Char('0')));
    layout->addWidget(editor, 0, 0);
    window->resize(980, 600);
    // A window of its own with a close button only: no minimize or maximize.
    window->setWindowFlags(window->windowFlags() & ~(Qt::Window | Qt::Dialog));
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    editor->setPlainText(text);
    window->show();
    return window;
}
