// Fuzz entry for the proxy settings file ("ToolProxy.txt"): the input becomes the file
// and the settings dialog reads it into its form and the environment, as it does when
// the main window starts. Needs a QApplication (offscreen) before the first call.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>

#include "dialogs/ProxySettings.h"
#include "fuzz/settings_entry.h"

namespace kfuzz {

// 1 when the file turned the proxy on, 0 when not, -1 when the environment does not
// match what the dialog reported (a proxy in use leaves UseProxy "TRUE"; empty fields
// are removed from the environment).
inline ProxySettings*& proxyDialog() {
    static ProxySettings* dialog = nullptr;
    return dialog;
}

// Deletes the dialog before the application goes (the corpus test; libFuzzer just exits).
inline void proxyRelease() {
    delete proxyDialog();
    proxyDialog() = nullptr;
}

inline int proxyOne(const uint8_t* data, std::size_t size) {
    ProxySettings*& dialog = proxyDialog();
    if (!dialog) {
        // The private directory the dialog looks in.
        ::setenv("TMPDIR", fuzzDirectory().c_str(), 1);
        dialog = new ProxySettings(nullptr);
    }
    const QString path = ProxySettings::settingsFilePath();
    if (path.isEmpty() || !writePrivateFile(QFile::encodeName(path).toStdString(), data, size)) return -1;
    const bool inUse = dialog->loadSettings();
    if (inUse && QByteArray(std::getenv("UseProxy")) != "TRUE") return -1;
    return inUse ? 1 : 0;
}

}  // namespace kfuzz
