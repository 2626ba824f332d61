// The proxy settings dialog; see ProxySettings.h.
#include "dialogs/ProxySettings.h"

#include "dialogs/UserTempDir.h"
#include "log/LogWriter.h"
#include "ui_ProxySettings.h"

#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* kFileName = "ToolProxy.txt";

// Sets a variable; empty text removes it, as the download code expects a proxy
// field that is not in use to be absent.
bool setVariable(const char* name, const QString& value) {
    if (value.isEmpty())
        return qunsetenv(name);
    return qputenv(name, value.toLocal8Bit());
}

// Joins the file's lines without their line ends. Refuses a symlink, a file that
// is not regular, or one that another user owns or may write: the settings choose
// the proxy firmware is fetched through.
bool readSettingsLine(const QString& path, QString* line) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return false;
    if (fd < 0 || !usertemp::isTrustedFile(fd)) {
        klog::orSilent(logCallback)(0, "ProxySettings::loadSettings: Ignoring %s: not a private file of this user.\n",
                                    native.constData());
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    line->clear();
    while (!file.atEnd()) {
        QByteArray chunk = file.readLine();
        if (chunk.isEmpty())
            return false;  // read error
        while (chunk.endsWith('\n') || chunk.endsWith('\r'))
            chunk.chop(1);
        line->append(QString::fromLocal8Bit(chunk));
    }
    return true;
}

// Replaces the file as a whole: the data goes to a new 0600 file beside it, which
// is then renamed over the old one, so a failed write leaves the old setting.
bool writeSettingsFile(const QString& path, const QByteArray& data) {
    if (path.isEmpty())
        return false;
    QByteArray tmpl = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    for (qsizetype done = 0; ok && done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmpl.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok)
        ::unlink(tmpl.constData());
    return ok;
}

}  // namespace

ProxySettings::ProxySettings(QWidget* parent) : QDialog(parent), ui(new Ui::ProxySettings) {
    ui->setupUi(this);
    // The form's spare second page is not used.
    if (QWidget* spare = ui->proxyTab->widget(1)) {
        ui->proxyTab->removeTab(1);
        delete spare;
    }
    setFixedSize(440, 240);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->lineAddress->setFocus();
    ui->comboType->addItems({"http", "ftp", "secure", "socks"});
    // "#" separates the fields of the settings line and cannot be stored.
    ui->lineAddress->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^#]*")), ui->lineAddress));
    SetNumericValidator();
    loadSettings();
    // Without a settings file the box is unchecked; the fields follow it.
    enableProxyFields(ui->useProxy->isChecked());
}

ProxySettings::~ProxySettings() { delete ui; }

QString ProxySettings::settingsFilePath() {
    const QString dir = usertemp::userTempDirectory();
    return dir.isEmpty() ? QString() : dir + "/" + kFileName;
}

bool ProxySettings::loadSettings() {
    const QString path = settingsFilePath();
    QString line;
    if (path.isEmpty() || !readSettingsLine(path, &line))
        return false;

    QStringList fields = line.split('#', Qt::KeepEmptyParts);
    while (fields.size() < 4)
        fields << QString();

    ui->lineAddress->setText(fields[0]);
    ui->linePort->setText(fields[1]);
    const int typeIndex = ui->comboType->findText(fields[2], Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (typeIndex >= 0)
        ui->comboType->setCurrentIndex(typeIndex);

    const bool inUse = fields[3] == QLatin1String("TRUE");
    ui->useProxy->setChecked(inUse);
    enableProxyFields(inUse);

    const bool envOk = updateEnvironment(fields[0], fields[1], fields[2], fields[3]);
    return inUse && envOk;
}

bool ProxySettings::updateEnvironment(const QString& address, const QString& port, const QString& type,
                                      const QString& flag) {
    if (ui->useProxy->isChecked()) {
        return setVariable("ProxyAddr", address) && setVariable("ProxyPort", port) &&
               setVariable("ProxyType", type) && setVariable("UseProxy", flag);
    }
    bool ok = setVariable("ProxyAddr", QString());
    ok = setVariable("ProxyPort", QString()) && ok;
    ok = setVariable("ProxyType", QString()) && ok;
    ok = setVariable("UseProxy", QString()) && ok;
    return ok;
}

void ProxySettings::enableProxyFields(bool enabled) {
    ui->lAddress->setEnabled(enabled);
    ui->lPort->setEnabled(enabled);
    ui->lineAddress->setEnabled(enabled);
    ui->linePort->setEnabled(enabled);
    ui->lType->setEnabled(enabled);
    ui->comboType->setEnabled(enabled);
}

void ProxySettings::on_useProxy_clicked() { enableProxyFields(ui->useProxy->isChecked()); }

void ProxySettings::on_btnClear_clicked() { reject(); }

void ProxySettings::on_btnSave_clicked() {
    const QString address = ui->lineAddress->text();
    const QString port = ui->linePort->text();
    const QString type = ui->comboType->currentText();

    QString flag;
    if (!ui->useProxy->isChecked()) {
        flag = QStringLiteral("FALSE");
        emit UpdateUi(false);
    } else if (!address.isEmpty() && !port.isEmpty()) {
        flag = QStringLiteral("TRUE");
        emit UpdateUi(true);
    } else {
        QMessageBox::warning(this, tr("Proxy Settings"), tr("Please Enter Address and Port"), QMessageBox::Ok);
        return;
    }

    const QString line = address + "#" + port + "#" + type + "#" + flag;
    if (!writeSettingsFile(settingsFilePath(), line.toLocal8Bit())) {
        QMessageBox::warning(this, tr("Proxy Settings"), tr("Error Saving Proxy Settings file"), QMessageBox::Ok);
        return;
    }

    if (!updateEnvironment(address, port, type, flag)) {
        QMessageBox::information(this, tr("Proxy Server Settings"), tr("Error in saving proxy server settings"),
                                 QMessageBox::Ok);
    }
    accept();
}

void ProxySettings::SetNumericValidator() {
    // Without UseUnicodePropertiesOption "\d" is the ASCII digits only.
    ui->linePort->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d+")), ui->linePort));
    ui->linePort->setMaxLength(5);
}
