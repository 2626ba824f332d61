// Build constants of the GUI.
#include "AppConfig.h"

#include "common/versions.h"

// Joins the version constants of the tool, drive core and network library into texts for the
// window title, the log and the User-Agent, and names the tools modes.
const char* toolsModeName(toolsMode_t mode) {
    switch (mode) {
    case MODE_TEST: return "Test";
    case MODE_PACKAGE: return "Package";
    case MODE_RAW: return "Raw";
    default: return "Normal";
    }
}

namespace appconfig {

QString toolVersionText() {
    return QString::fromLatin1(kver::kToolVersion) + QLatin1Char('.') + QString::fromLatin1(kver::kToolBuild);
}

QByteArray versionLine() {
    // Starting from a QByteArray makes each + join text; '.' added to a bare character pointer
    // would only move the pointer.
    return QByteArray(kver::kToolVersion) + '.' + kver::kToolBuild + '/' + kver::kCoreVersion + '.' +
           kver::kCoreBuild + '/' + kver::kNetVersion + '.' + kver::kNetBuild;
}

QByteArray userAgentPrefix() {
    return QByteArray("kestrum/") + kver::kToolVersion + '.' + kver::kToolBuild + " ssdcore/" + kver::kCoreVersion +
           '.' + kver::kCoreBuild;
}

}  // namespace appconfig
