// The proxy settings dialog: the proxy firmware downloads go through.
//
// The setting lives in "ToolProxy.txt" in the user's private temporary directory
// (usertemp::userTempDirectory) as one line "address#port#type#flag", flag "TRUE" or
// "FALSE". The download code does not read the file: it takes the proxy from the
// environment variables ProxyAddr, ProxyPort, ProxyType and UseProxy, which this
// dialog sets while a proxy is in use and removes otherwise.
#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class ProxySettings;
}

class ProxySettings : public QDialog {
    Q_OBJECT

public:
    explicit ProxySettings(QWidget* parent = nullptr);
    ~ProxySettings() override;

    ProxySettings(const ProxySettings&) = delete;
    ProxySettings& operator=(const ProxySettings&) = delete;

    // Reads the settings file into the form and the environment. True when the
    // stored flag is "TRUE" and the environment now carries the proxy. A missing,
    // unreadable or untrusted file changes nothing and gives false.
    bool loadSettings();

    // Full path of the settings file; empty when no private directory exists.
    static QString settingsFilePath();

signals:
    void UpdateUi(bool);

private slots:
    void on_useProxy_clicked();
    void on_btnClear_clicked();
    void on_btnSave_clicked();
    void SetNumericValidator();

private:
    void enableProxyFields(bool enabled);
    bool updateEnvironment(const QString& address, const QString& port, const QString& type,
                           const QString& flag);

    Ui::ProxySettings* ui;
};
