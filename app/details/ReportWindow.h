// The window both Details buttons open: a read-only monospace text in a top-level
// window of its own, a new one every time.
#pragma once

#include <QString>

class QWidget;

// Shows text in a new 980 x 600 window whose parent is parent (so it closes with the
// main window) and returns it. The window deletes itself when closed.
QWidget* openReportWindow(QWidget* parent, const QString& title, const QString& text);
