/*
 * Turns updateconfig.ini into the settings of CUpdate and names what each transfer fetches and
 * where it lands. The constructor reads and checks the settings once; a name or directory that
 * fails its check is cleared. The small download methods join these fields into a local path and
 * the parts of an address and leave the work to DownloadToFile, which returns false when path,
 * host or file name is empty. The begin_load flag is written back into the same file. OnDownloaded
 * works through g_pUpdate, which must point to a live CUpdate by then.
 */
#include "update.h"

#include "updater_log.h"

#include "files.h"
#include "profile_ini.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

// A GBK value as a file-system name in the local code page.
std::string Text(const ProfileIni& ini, const char* section, const char* key)
{
    return QStringToLocal8Bit(DecodeGbk(ini.value(section, key, QByteArray())));
}

// The leading integer, as the profile functions read one: "soon" is 0.
int Integer(const QByteArray& text, int fallback)
{
    const QByteArray t = text.trimmed();
    if (t.isEmpty())
        return fallback;
    int i = 0;
    const bool negative = t[0] == '-';
    if (t[0] == '-' || t[0] == '+')
        ++i;
    // Digits stop counting once the value reaches 2 to the 31st, so it cannot overflow a long
    // long: "99999999999" stops at 9999999999 and is clamped to 2147483647. Text after the digits
    // is ignored, so "5s" is 5.
    long long value = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9' && value < (1ll << 31); ++i)
        value = value * 10 + (t[i] - '0');
    value = negative ? -value : value;
    return static_cast<int>(qBound<long long>(INT32_MIN, value, INT32_MAX));
}

bool SameName(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// A name of a file in one directory, none of the updater's own files and
// none of the names taken before it.
bool AcceptName(const char* key, std::string* name, std::vector<std::string>* taken)
{
    if (name->empty())
        return false;
    bool ok = *name != "." && *name != ".." && name->find('/') == std::string::npos;
    // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
    // control characters.
    for (const char c : *name)
        ok = ok && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
    for (const std::string& other : *taken)
        ok = ok && !SameName(*name, other);
    if (!ok) {
        UpdaterLog(QStringLiteral("updateconfig.ini: %1 is not a plain file name of its own; it is not used")
                       .arg(QString::fromLatin1(key)));
        name->clear();
        return false;
    }
    // The order of the calls decides between equal names: the first one keeps it, the later one is
    // cleared.
    taken->push_back(*name);
    return true;
}

// A directory setting below the installation: "/", or "/a/b/".
bool AcceptDirectory(const char* key, std::string* dir)
{
    const QString text = Local8BitToQString(*dir);
    // "/" passes as the installation itself; "/a/../b/" and "a/" do not.
    bool ok = text.startsWith('/') && text.endsWith('/');
    for (const QString& part : text.split('/', Qt::SkipEmptyParts))
        ok = ok && part != QLatin1String(".") && part != QLatin1String("..");
    if (!ok && !dir->empty()) {
        UpdaterLog(QStringLiteral("updateconfig.ini: %1 must be a directory below the installation, written "
                                  "with a / at its start and end; it is not used")
                       .arg(QString::fromLatin1(key)));
        dir->clear();
    }
    return ok;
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
    // time_out bounds the connection and the small files only; the package keeps its own total
    // limit.
    m_limits.connectSeconds = seconds;
    m_limits.smallTotalSeconds = seconds;
}

CUpdate::~CUpdate() = default;

void CUpdate::ReadConfig(const QString& appDir)
{
    m_strAppDir = appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir;
    const ProfileIni ini = ProfileIni::Load(ConfigPath(m_strAppDir));
    // Without a section the fields keep their initial values and begin_load is not written.
    if (!ini.hasAnySection())
        return;

    // A missing key stays empty: an address or name that is not configured
    // fails its transfer at once instead of naming a host "true".
    m_strHostAddr = Text(ini, "Comm", "host_addr");
    m_strSourceAddr = Text(ini, "Comm", "srource_addr");
    m_strTargetFileName = Text(ini, "Comm", "target_file_name");
    m_strVersionInfo = Text(ini, "Comm", "version_info");
    m_strChangeLog = Text(ini, "Comm", "change_log");
    m_strSaveName = Text(ini, "Comm", "save_name");
    // A missing time_out gives 5 here; text such as "soon" gives 0, which the constructor replaces
    // with 5.
    m_nTimeOut = Integer(ini.value("Comm", "time_out", QByteArray()), 5);
    // Only the number 1 turns this on; "true" reads as 0 and leaves it off.
    m_bAllowDowngrade = Integer(ini.value("Comm", "allow_downgrade", QByteArray()), 0) == 1;

    // A sign_key that is repeated or stands in another section marks the keys unusable instead of
    // being passed over as if none were given.
    const QList<QByteArray> keySections = ini.sectionsWithKey("sign_key");
    if (keySections.size() == 1 && keySections.front().compare("Comm", Qt::CaseInsensitive) == 0)
        m_signKeys = SigningKeys::Parse(ini.value("Comm", "sign_key", QByteArray()).toStdString());
    else if (!keySections.isEmpty())
        m_signKeys = SigningKeys::Unusable(QStringLiteral("sign_key must be given once, in [Comm]"));
    if (m_signKeys.configured && !m_signKeys.usable())
        UpdaterLog(QStringLiteral("updateconfig.ini: %1; no package will be installed").arg(m_signKeys.problem));

    m_strAddrHost = Text(ini, "Address", "host_addr");
    m_strAddrSource = Text(ini, "Address", "srource_addr");
    m_strVinfoFileName = Text(ini, "Address", "vinfo_filename");
    m_strAddressFileName = Text(ini, "Address", "address_filename");
    m_strSaveDir = Text(ini, "Address", "save_dir");
    m_strDestDir = Text(ini, "Address", "dest_dir");

    // Downloads land in the installation under these names: none may be a
    // path, or the name of a file the updater or the desk keeps there.
    std::vector<std::string> taken = {"updateconfig.ini", "version.ini", ".patchwell.lock",
                                      QStringToLocal8Bit(QFileInfo(QCoreApplication::applicationFilePath()).fileName())};
    const std::string appDir8 = QStringToLocal8Bit(m_strAppDir);
    // A path is set only for an accepted name; otherwise it stays empty, and GetSavePath,
    // GetSignaturePath and GetPartPath then return an empty string.
    if (AcceptName("save_name", &m_strSaveName, &taken))
        m_strSavePath = appDir8 + "/" + m_strSaveName;
    if (AcceptName("version_info", &m_strVersionInfo, &taken))
        m_strVersionInfoPath = appDir8 + "/" + m_strVersionInfo;
    if (AcceptName("change_log", &m_strChangeLog, &taken))
        m_strChangeLogPath = appDir8 + "/" + m_strChangeLog;
    AcceptName("vinfo_filename", &m_strVinfoFileName, &taken);
    AcceptName("address_filename", &m_strAddressFileName, &taken);
    AcceptDirectory("save_dir", &m_strSaveDir);
    AcceptDirectory("dest_dir", &m_strDestDir);

    // The desk reads this after we end: 0 until an installer is about to start.
    QString why;
    if (!WriteBeginLoad(m_strAppDir, 0, &why))
        UpdaterLog(QStringLiteral("begin_load could not be set to 0: %1").arg(why));
}

bool WriteBeginLoad(const QString& appDir, int value, QString* why)
{
    QString reason;
    const bool ok = WriteProfileString(ConfigPath(appDir), "Comm", "begin_load", QByteArray::number(value), &reason);
    if (why)
        *why = reason;
    return ok;
}

// Walks down from appDir one part at a time, so that a link in the middle of the path is found,
// not just one at its end. "/" has no parts and returns true; appDir itself is taken as given.
bool RealDirectoryBelow(const QString& appDir, const std::string& relDir, bool create, QString* why)
{
    const QString rel = Local8BitToQString(relDir);
    if (!rel.startsWith('/') || !rel.endsWith('/')) {
        *why = QStringLiteral("the directory is not configured");
        return false;
    }
    QString path = appDir;
    for (const QString& part : rel.split('/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String("..")) {
            *why = QStringLiteral("%1 leaves the installation").arg(rel);
            return false;
        }
        path += '/' + part;
        const std::string native = QFile::encodeName(path).toStdString();
        // last_error_was_missing speaks of the link_status just before it, so the order counts:
        // only a part that does not exist is created, not one that could not be looked at.
        if (create && !orv::files::link_status(native).exists() && orv::files::last_error_was_missing())
            orv::files::make_directory(native, 0755);
        // Looked up again because the result of make_directory is not used; this also accepts a
        // directory that another process made meanwhile.
        if (!orv::files::link_status(native).directory()) {
            *why = QStringLiteral("%1 is missing, a link or not a directory").arg(path);
            return false;
        }
    }
    return true;
}

QString CUpdate::GetSavePath() const
{
    return Local8BitToQString(m_strSavePath);
}

QString CUpdate::GetSignaturePath() const
{
    // The suffix must match the one DownloadFile uses; an empty save path must not turn into a
    // bare ".sig".
    return m_strSavePath.empty() ? QString() : Local8BitToQString(m_strSavePath + ".sig");
}

QString CUpdate::GetPartPath() const
{
    return m_strSavePath.empty() ? QString() : Local8BitToQString(m_strSavePath + ".part");
}

std::string CUpdate::PackageUrl() const
{
    // Nothing is put between the parts, so the settings must bring their own slashes.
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
    // save_dir brings its slashes at both ends: "/app", "/data/" and "v.ini" make
    // "/app/data/v.ini".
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

bool CUpdate::DownloadAddressSignature()
{
    const std::string path = QStringToLocal8Bit(m_strAppDir) + m_strSaveDir + m_strAddressFileName + ".sig";
    return DownloadToFile(path, m_strAddrHost, m_strAddrSource, m_strAddressFileName + ".sig",
                          m_limits.smallTotalSeconds);
}

CDownLoadThread::CDownLoadThread(QObject* parent) : QObject(parent) {}

void CDownLoadThread::OnDownloaded()
{
    // The size is asked for first, so that signal_filesize is emitted before the package starts to
    // arrive. Both calls block this thread.
    g_pUpdate->GetFileSize();
    g_pUpdate->DownloadFile();
}

void UpdaterLog(const QString& text)
{
    const QByteArray line = text.toLocal8Bit();
    // The text is an argument and not the format, so a percent sign in an address prints as it is.
    std::fprintf(stderr, "Patchwell: %s\n", line.constData());
}
