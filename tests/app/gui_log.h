// The test support's log capture as the GUI tests read it: one "<level><sep><text>"
// string per line logged.
#pragma once

#include <QString>
#include <QStringList>

#include "tests/support/log_capture.h"

namespace guilog {

inline QStringList lines(const QString& sep) {
    QStringList out;
    for (const ktest::LogLine& l : ktest::loggedLines())
        out << QString::number(l.level) + sep + QString::fromLatin1(l.text.data(), static_cast<qsizetype>(l.text.size()));
    return out;
}

}  // namespace guilog
