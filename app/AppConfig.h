// Build constants of the GUI and the tools mode the main window holds.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

// The tools mode, chosen with the keyboard chords of the main window. A fixed
// underlying type, so that any int held in it is a valid value.
enum toolsMode_t : int {
    MODE_NORMAL = 0,
    MODE_TEST = 1,
    MODE_PACKAGE = 2,
    MODE_RAW = 3,
};
Q_DECLARE_METATYPE(toolsMode_t)

// "Normal", "Test", "Package", "Raw"; "Normal" for any value outside 1..3.
const char* toolsModeName(toolsMode_t mode);

namespace appconfig {

// "4.7.1.358": tool version and build.
QString toolVersionText();

// "4.7.1.358/0.16.667/1.11.183": tool, drive core and network library, for the log.
QByteArray versionLine();

// "kestrum/4.7.1.358 ssdcore/0.16.667": goes in front of the network library's User-Agent.
QByteArray userAgentPrefix();

}  // namespace appconfig
