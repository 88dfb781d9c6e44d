#include "update.h"

#include "updater_log.h"

#include <QCoreApplication>
#include <QSettings>
#include <QVariant>

#include <cstring>

const char* const kUpdateConfigName = "/updateconfig.ini";
CUpdate* g_pUpdate = nullptr;

std::string QStringToLocal8Bit(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    return std::string(bytes.constData(), strnlen(bytes.constData(), bytes.size()));
}

QString Local8BitToQString(const std::string& text)
{
    return QString::fromLocal8Bit(text.c_str(), static_cast<int>(strnlen(text.c_str(), text.size())));
}

namespace {

QString ConfigPath(const QString& appDir)
{
    return appDir + Local8BitToQString(kUpdateConfigName);
}

std::string ReadText(QSettings& settings, const char* key, const QVariant& fallback)
{
    return QStringToLocal8Bit(settings.value(key, fallback).toString());
}

}  // namespace

CUpdate::CUpdate(const std::string& user, const std::string& password, QObject* parent,
                 const QString& appDir)
    : QObject(parent), m_strUser(user), m_strPassword(password)
{
    ReadConfig(appDir);
    // 0 or a negative time-out would mean "wait forever" to libcurl.
    const long seconds = m_nTimeOut > 0 ? m_nTimeOut : 5;
    if (m_nTimeOut <= 0)
        UpdaterLog(QStringLiteral("time_out %1 is not a limit; using 5 seconds").arg(m_nTimeOut));
    m_limits.connectSeconds = seconds;
    m_limits.smallTotalSeconds = seconds;
}

CUpdate::~CUpdate() = default;

void CUpdate::ReadConfig(const QString& appDir)
{
    m_strAppDir = appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir;
    QSettings settings(ConfigPath(m_strAppDir), QSettings::IniFormat);
    if (settings.childGroups().isEmpty())
        return;

    settings.beginGroup(QStringLiteral("Comm"));
    // The default is the boolean true read back as text: "true".
    m_strHostAddr = ReadText(settings, "host_addr", true);
    m_strSourceAddr = ReadText(settings, "srource_addr", true);
    m_strTargetFileName = ReadText(settings, "target_file_name", true);
    m_strVersionInfo = ReadText(settings, "version_info", true);
    m_strChangeLog = ReadText(settings, "change_log", true);
    m_strSaveName = ReadText(settings, "save_name", true);
    m_nTimeOut = settings.value(QStringLiteral("time_out"), 5).toInt();
    m_strSignKey = ReadText(settings, "sign_key", QString());

    const std::string appDir8 = QStringToLocal8Bit(m_strAppDir);
    m_strSavePath = appDir8 + "/" + m_strSaveName;
    m_strVersionInfoPath = appDir8 + "/" + m_strVersionInfo;
    m_strChangeLogPath = appDir8 + "/" + m_strChangeLog;

    // The desk reads this after we end: 0 until an installer is about to start.
    settings.setValue(QStringLiteral("begin_load"), 0);
    settings.sync();
    settings.endGroup();

    settings.beginGroup(QStringLiteral("Address"));
    m_strAddrHost = ReadText(settings, "host_addr", QString());
    m_strAddrSource = ReadText(settings, "srource_addr", QString());
    m_strVinfoFileName = ReadText(settings, "vinfo_filename", QString());
    m_strAddressFileName = ReadText(settings, "address_filename", QString());
    m_strSaveDir = ReadText(settings, "save_dir", QString());
    m_strDestDir = ReadText(settings, "dest_dir", QString());
    settings.endGroup();
}

bool WriteBeginLoad(const QString& appDir, int value)
{
    QSettings settings(ConfigPath(appDir), QSettings::IniFormat);
    if (settings.childGroups().isEmpty())
        return false;
    settings.setValue(QStringLiteral("Comm/begin_load"), value);
    settings.sync();
    return true;
}

QString CUpdate::GetSavePath() const
{
    return Local8BitToQString(m_strSavePath);
}

QString CUpdate::GetSignaturePath() const
{
    return Local8BitToQString(m_strSavePath + ".sig");
}

std::string CUpdate::PackageUrl() const
{
    return m_strHostAddr + m_strSourceAddr + m_strTargetFileName;
}

bool CUpdate::DownloadVersionInfo()
{
    return DownloadToFile(m_strVersionInfoPath, m_strHostAddr, m_strSourceAddr, m_strVersionInfo,
                          m_limits.smallTotalSeconds);
}

bool CUpdate::DownloadChangeLog()
{
    return DownloadToFile(m_strChangeLogPath, m_strHostAddr, m_strSourceAddr, m_strChangeLog,
                          m_limits.smallTotalSeconds);
}

bool CUpdate::DownloadAddressVersion()
{
    const std::string path = QStringToLocal8Bit(m_strAppDir) + m_strSaveDir + m_strVinfoFileName;
    return DownloadToFile(path, m_strAddrHost, m_strAddrSource, m_strVinfoFileName,
                          m_limits.smallTotalSeconds);
}

bool CUpdate::DownloadAddressFile()
{
    const std::string path = QStringToLocal8Bit(m_strAppDir) + m_strSaveDir + m_strAddressFileName;
    return DownloadToFile(path, m_strAddrHost, m_strAddrSource, m_strAddressFileName,
                          m_limits.smallTotalSeconds);
}

CDownLoadThread::CDownLoadThread(QObject* parent) : QObject(parent) {}

void CDownLoadThread::OnDownloaded()
{
    g_pUpdate->GetFileSize();
    g_pUpdate->DownloadFile();
}

void UpdaterLog(const QString& text)
{
    const QByteArray line = text.toLocal8Bit();
    std::fprintf(stderr, "Patchwell: %s\n", line.constData());
}
