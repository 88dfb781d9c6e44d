#include "patchwell.h"

#include "package_check.h"
#include "patchwell_form.h"
#include "update.h"
#include "updater_log.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSaveFile>
#include <QSettings>
#include <QTextCodec>
#include <QThread>
#include <QTimer>

bool g_bAutoCheckVersion = false;
bool g_bUpdateAddress = false;

namespace {

QString VersionIniPath(const QString& appDir)
{
    return appDir + QStringLiteral("/version.ini");
}

// Writes one integer into version.ini, never creating the file.
void WriteVersionIni(const QString& appDir, const QString& key, int value, bool* written = nullptr)
{
    QSettings settings(VersionIniPath(appDir), QSettings::IniFormat);
    settings.setIniCodec("GBK");
    const bool hasGroup = !settings.childGroups().isEmpty();
    if (written)
        *written = hasGroup;
    if (!hasGroup)
        return;
    settings.setValue(QStringLiteral("Vinfo/") + key, value);
    settings.sync();
}

void UseGb2312(QSettings& settings)
{
    settings.setIniCodec(QTextCodec::codecForName("GB2312"));
}

}  // namespace

// The images live in a static library, whose resource registration the
// linker would otherwise drop.
static void InitImages()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(patchwell);
        return true;
    }();
    (void)done;
}

Patchwell::Patchwell(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<PatchwellClass>())
{
    InitImages();
    m_fnEndProcess = [] { QCoreApplication::exit(0); };
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/rsc/mysource/logo.ico")));
    setPalette(QPalette(QColor(QStringLiteral("#fafafa"))));
    setAutoFillBackground(true);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setMaximumSize(460, 330);

    connect(ui->minButton, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(ui->closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->btn_checkupdate, &QPushButton::clicked, this, &Patchwell::OnBtnCheckUpdate);
    connect(ui->btn_StartUpdate, &QPushButton::clicked, this, &Patchwell::OnBtnStartUpdate);
    connect(ui->btnSkip, &QPushButton::clicked, this, &Patchwell::OnBtnSkip);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &Patchwell::OnBtnConfirm);
    connect(g_pUpdate, &CUpdate::signal_filesize, this, &Patchwell::slot_filesize, Qt::QueuedConnection);
    connect(g_pUpdate, &CUpdate::signal_downloadSuccess, this, &Patchwell::slot_downloadSuccess,
            Qt::QueuedConnection);
    connect(g_pUpdate, &CUpdate::signal_downloadFail, this, &Patchwell::slot_NetTimeOut, Qt::QueuedConnection);

    ReadLocalVersion();

    m_pTimer = new QTimer();
    connect(m_pTimer, &QTimer::timeout, this, &Patchwell::slot_dotimingwork);
}

Patchwell::~Patchwell()
{
    delete m_pTimer;
    m_pTimer = nullptr;
    if (m_pThread) {
        // A transfer still running would outlive the window; end it first.
        g_pUpdate->RequestCancel();
        m_pThread->quit();
        m_pThread->wait();
    }
}

void Patchwell::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_ptDragPos = event->pos();
}

void Patchwell::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        move(pos() + event->pos() - m_ptDragPos);
}

bool Patchwell::nativeEvent(const QByteArray&, void*, long*)
{
    return false;
}

// ---- version check ---------------------------------------------------------

void Patchwell::ReadLocalVersion()
{
    m_strAppDir = g_pUpdate->m_strAppDir;
    QSettings settings(VersionIniPath(m_strAppDir), QSettings::IniFormat);
    settings.setIniCodec("GBK");
    if (settings.childGroups().isEmpty())
        return;
    settings.beginGroup(QStringLiteral("Vinfo"));
    m_strClientName = settings.value(QStringLiteral("ClientName")).toString();
    m_strLocalVersion = settings.value(QStringLiteral("version")).toString().toStdString();
    m_bIsLastVersion = settings.value(QStringLiteral("IsLastVersion")).toInt() == 1;
    m_bIsDownload = settings.value(QStringLiteral("IsDownload")).toInt() == 1;
}

void Patchwell::ReadVersionInfo()
{
    m_strAppDir = g_pUpdate->m_strAppDir;
    QSettings settings(m_strAppDir + QStringLiteral("/Vinfo.ini"), QSettings::IniFormat);
    UseGb2312(settings);
    if (settings.childGroups().isEmpty())
        return;
    settings.beginGroup(QStringLiteral("Version"));
    m_strNewVersion = settings.value(QStringLiteral("version"), true).toString().toStdString();
    m_strFileHash = settings.value(QStringLiteral("filehash")).toString();
    const QString force = settings.value(QStringLiteral("force")).toString();
    m_bForce = !(force.isEmpty() || force == QLatin1String("0") || force.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
    m_bIsLastVersion = m_strLocalVersion == m_strNewVersion;
}

bool Patchwell::CheckVersion()
{
    if (!g_pUpdate->DownloadVersionInfo())
        return false;
    ReadVersionInfo();
    if (g_bAutoCheckVersion && m_bIsLastVersion)
        return false;
    if (!m_bIsLastVersion) {
        if (!g_pUpdate->DownloadChangeLog())
            return false;
        QFile log(m_strAppDir + QStringLiteral("/changelog.txt"));
        if (log.open(QIODevice::ReadOnly))
            ui->textBrowser->setText(QString::fromUtf8(log.readAll()));
    }
    CheckPackageHash();
    if (m_bForce) {
        ShowLogPage();
        OnBtnStartUpdate();
        return true;
    }
    if (g_bAutoCheckVersion)
        ShowLogPage();
    return true;
}

QString Patchwell::GetFileMd5(const QString& path)
{
    return Md5HexOfFile(path);
}

void Patchwell::CheckPackageHash()
{
    QString why;
    const CheckedPackage package = CheckedPackage::Open(g_pUpdate->GetSavePath(), m_strFileHash,
                                                        g_pUpdate->m_strSignKey, g_pUpdate->GetSignaturePath(), &why);
    m_bIsDownload = package.ok();
    if (!m_bIsDownload)
        WriteVersionIni(m_strAppDir, QStringLiteral("IsDownload"), 0);
}

void Patchwell::ShowFirstPage()
{
    m_bIsDownload = false;
    ui->label_4->show();
    ui->UpdatePage->hide();
    ui->FirstPage->show();
    ui->label_name->setText(m_strClientName);
    ui->label_version->setText(Local8BitToQString(m_strLocalVersion));
    ui->LoadingPage->hide();
    ui->LogPage->hide();
}

// ---- download and install ------------------------------------------------------

void Patchwell::OnBtnCheckUpdate()
{
    ui->btn_checkupdate->setEnabled(false);
    if (!g_bAutoCheckVersion && !CheckVersion()) {
        slot_NetTimeOut();
        close();
        return;
    }
    if (m_bIsLastVersion)
        ui->btn_checkupdate->setText(QStringLiteral("检查完成(已是最新版本)"));
    else
        ShowLogPage();
}

void Patchwell::ShowLogPage()
{
    if (m_bForce) {
        ui->minButton->hide();
        ui->closeButton->hide();
        ui->label_4->show();
        ui->FirstPage->hide();
        ui->LoadingPage->hide();
        ui->LogPage->show();
        ui->UpdatePage->hide();
    } else if (m_bIsDownload) {
        ui->FirstPage->hide();
        ui->LoadingPage->hide();
        ui->LogPage->show();
        ui->widget_5->hide();
        ui->UpdatePage->show();
        ui->widget_8->hide();
    } else {
        ui->label_4->show();
        ui->FirstPage->hide();
        ui->LoadingPage->hide();
        ui->LogPage->show();
        ui->UpdatePage->hide();
    }
}

void Patchwell::ShowDownloadPage()
{
    ui->LogPage->hide();
    ui->FirstPage->hide();
    ui->LoadingPage->show();
}

void Patchwell::OnBtnStartUpdate()
{
    ShowDownloadPage();
    // One package transfer at a time: a second press only shows its progress.
    if (m_bDownloading)
        return;
    m_bDownloading = true;
    if (!m_pThread) {
        m_pThread = new QThread();
        auto* worker = new CDownLoadThread();
        worker->moveToThread(m_pThread);
        connect(m_pThread, &QThread::finished, worker, &QObject::deleteLater);
        connect(m_pThread, &QThread::finished, m_pThread, &QObject::deleteLater);
        connect(this, &Patchwell::readyToDownload, worker, &CDownLoadThread::OnDownloaded);
        m_pThread->start(QThread::InheritPriority);
    }
    emit readyToDownload();
    QTimer::singleShot(1000, this, [this] {
        // A download that already ended must keep its final status text.
        if (m_bDownloading)
            m_pTimer->start(500);
    });
}

void Patchwell::slot_filesize(double llFileSize)
{
    m_dFileSizeKB = llFileSize * 0.0009765625;
}

void Patchwell::slot_dotimingwork()
{
    UpdateProgress();
}

void Patchwell::UpdateProgress()
{
    qint64 size = 0;
    QFile file(g_pUpdate->GetSavePath());
    if (file.open(QIODevice::ReadOnly)) {
        size = file.size();
        file.close();
    }
    if (m_dFileSizeKB > 0) {
        // A file past the reported size leaves the bar as it is; the check
        // also keeps a tiny reported size from overflowing the conversion.
        const double percent = size / 1024.0 / m_dFileSizeKB * 100;
        if (percent <= 100)
            ui->progressBar->setValue(static_cast<int>(percent));
    }
    QString text = tr("程序下载中");
    if (size > 0) {
        text += QStringLiteral("(") + QString::number(size / 1048576.0, 'f', 1) + QStringLiteral("/") +
                QString::number(m_dFileSizeKB / 1024.0, 'f', 1) + QStringLiteral("MB)");
    }
    ui->label->setText(text);
}

void Patchwell::slot_downloadSuccess()
{
    m_bDownloading = false;
    m_pTimer->stop();
    ui->progressBar->setValue(100);
    ui->label->setText(tr("下载已完成"));
    QTimer::singleShot(50, this, &Patchwell::MarkDownloadedAndInstall);
}

void Patchwell::MarkDownloadedAndInstall()
{
    bool written = false;
    WriteVersionIni(m_strAppDir, QStringLiteral("IsDownload"), 1, &written);
    if (!written)
        return;
    OnBtnConfirm();
}

void Patchwell::OnBtnConfirm()
{
    QString why;
    const CheckedPackage package = CheckedPackage::Open(g_pUpdate->GetSavePath(), m_strFileHash,
                                                        g_pUpdate->m_strSignKey, g_pUpdate->GetSignaturePath(), &why);
    if (!package.ok()) {
        UpdaterLog(QStringLiteral("installer refused: %1").arg(why));
        slot_NetTimeOut();
        return;
    }
    if (!WriteBeginLoad(m_strAppDir, 1))
        return;
    std::vector<std::string> args;
    if (m_bForce)
        args.emplace_back("/verysilent");
    const QString program = m_strAppDir + QStringLiteral("/") + Local8BitToQString(g_pUpdate->m_strSaveName);
    if (!StartDetached(package.fd(), program, args, &why)) {
        // The desk must not exit for an installation that is not running.
        WriteBeginLoad(m_strAppDir, 0);
        UpdaterLog(QStringLiteral("installer could not be started: %1").arg(why));
        slot_NetTimeOut();
        return;
    }
    m_fnEndProcess();
}

void Patchwell::OnBtnSkip()
{
    bool written = false;
    WriteVersionIni(m_strAppDir, QStringLiteral("IsSkip"), 1, &written);
    if (written)
        close();
}

void Patchwell::slot_NetTimeOut()
{
    m_bDownloading = false;
    QMessageBox box(QMessageBox::Information, QStringLiteral("下载失败"),
                    QStringLiteral("文件下载失败，请检查网络或稍后再试！"), QMessageBox::Ok, nullptr,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确 定"));
    box.exec();
    // A forced update hid the window's buttons; after a failure the user
    // still needs a way out.
    ui->minButton->show();
    ui->closeButton->show();
}

// ---- address update ------------------------------------------------------------

bool Patchwell::UpdateAddress()
{
    const QString saveDir = m_strAppDir + Local8BitToQString(g_pUpdate->m_strSaveDir);
    if (!QDir(saveDir).exists() && !QDir().mkpath(saveDir))
        return false;
    if (!g_pUpdate->DownloadAddressVersion())
        return false;
    CompareAddressVersion();
    if (m_bIsLastAddrVersion)
        return false;
    if (!g_pUpdate->DownloadAddressFile())
        return false;
    return InstallAddressFile();
}

void Patchwell::CompareAddressVersion()
{
    m_strAppDir = g_pUpdate->m_strAppDir;
    const QString saveDir = m_strAppDir + Local8BitToQString(g_pUpdate->m_strSaveDir);
    QSettings offered(saveDir + Local8BitToQString(g_pUpdate->m_strVinfoFileName), QSettings::IniFormat);
    UseGb2312(offered);
    if (offered.childGroups().isEmpty())
        return;
    m_strNewAddrVersion = offered.value(QStringLiteral("AddrVersion/version")).toString().trimmed().toStdString();
    m_strAddrFileHash = offered.value(QStringLiteral("AddrVersion/filehash")).toString().trimmed();

    QSettings installed(m_strAppDir + Local8BitToQString(g_pUpdate->m_strDestDir) +
                            Local8BitToQString(g_pUpdate->m_strAddressFileName),
                        QSettings::IniFormat);
    UseGb2312(installed);
    if (installed.childGroups().isEmpty())
        return;
    const std::string current = installed.value(QStringLiteral("AddrVersion/version")).toString().trimmed().toStdString();
    m_bIsLastAddrVersion = current == m_strNewAddrVersion;
}

bool Patchwell::InstallAddressFile()
{
    const QString downloaded = m_strAppDir + Local8BitToQString(g_pUpdate->m_strSaveDir) +
                               Local8BitToQString(g_pUpdate->m_strAddressFileName);
    const QString installed = m_strAppDir + Local8BitToQString(g_pUpdate->m_strDestDir) +
                              Local8BitToQString(g_pUpdate->m_strAddressFileName);
    // One read: the bytes whose digest passes are the bytes installed.
    QFile source(downloaded);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = source.readAll();
    source.close();
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    if (!DigestMatches(md5, m_strAddrFileHash)) {
        UpdaterLog(QStringLiteral("address file refused: its digest is missing, malformed or does not match"));
        return false;
    }
    // The installed file is replaced in one rename, so it is always either
    // the old file or the new one.
    QSaveFile target(installed);
    if (!target.open(QIODevice::WriteOnly) || target.write(content) != content.size() || !target.commit()) {
        UpdaterLog(QStringLiteral("address file could not be installed at %1").arg(installed));
        return false;
    }
    return true;
}
