/*
 * Brings the installed address file to the version the server offers. Run downloads a small
 * version file into the save directory, and CompareVersion takes the offered version and digest
 * from it. Only if that version differs from the installed one is the address file fetched, and
 * Install then checks it in memory before replacing the old file. The steps share their results
 * through the members, so their order matters.
 */
#include "address_update.h"

#include "package_check.h"
#include "profile_ini.h"
#include "update.h"
#include "updater_log.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace {

// 4 << 20 is 4194304 bytes; it bounds both the ini files parsed here and the address file itself.
constexpr qint64 kMaxAddressFileBytes = 4 << 20;

QString Local(const std::string& text)
{
    return Local8BitToQString(text);
}

std::string VersionIn(const QString& path)
{
    const ProfileIni ini = ProfileIni::Load(path, kMaxAddressFileBytes);
    return DecodeGbk(ini.value("AddrVersion", "version", QByteArray())).trimmed().toStdString();
}

}  // namespace

CAddressUpdate::CAddressUpdate(CUpdate& update) : m_update(update) {}

QString CAddressUpdate::SaveDir() const
{
    return m_update.m_strAppDir + Local(m_update.m_strSaveDir);
}

QString CAddressUpdate::DestDir() const
{
    return m_update.m_strAppDir + Local(m_update.m_strDestDir);
}

bool CAddressUpdate::Run()
{
    QString why;
    if (m_update.m_strVinfoFileName.empty() || m_update.m_strAddressFileName.empty()) {
        UpdaterLog(QStringLiteral("address update: the file names are not configured"));
        return false;
    }
    if (!RealDirectoryBelow(m_update.m_strAppDir, m_update.m_strSaveDir, true, &why)) {
        UpdaterLog(QStringLiteral("address update: save_dir refused: %1").arg(why));
        return false;
    }
    if (!m_update.DownloadAddressVersion())
        return false;
    if (!CompareVersion())
        return false;
    // Being up to date also returns false, so a false result from Run does not by itself mean
    // failure.
    if (m_bIsLastAddrVersion)
        return false;
    if (!m_update.DownloadAddressFile())
        return false;
    if (m_update.m_signKeys.usable() && !m_update.DownloadAddressSignature()) {
        UpdaterLog(QStringLiteral("address file refused: its signature could not be fetched"));
        return false;
    }
    return Install();
}

bool CAddressUpdate::CompareVersion()
{
    const QString offeredPath = SaveDir() + Local(m_update.m_strVinfoFileName);
    const ProfileIni offered = ProfileIni::Load(offeredPath, kMaxAddressFileBytes);
    if (!offered.hasSection("AddrVersion")) {
        UpdaterLog(QStringLiteral("address update: the address-version file holds no [AddrVersion]"));
        return false;
    }
    m_strNewAddrVersion = DecodeGbk(offered.value("AddrVersion", "version", QByteArray())).trimmed().toStdString();
    m_strAddrFileHash = QString::fromLatin1(offered.value("AddrVersion", "filehash", QByteArray())).trimmed();
    const QString installed = DestDir() + Local(m_update.m_strAddressFileName);
    // With no installed file the flag keeps its initial false and the download goes ahead. The
    // test is equality, not order: installed 7 and offered 6 count as different.
    if (QFileInfo(installed).isFile())
        m_bIsLastAddrVersion = VersionIn(installed) == m_strNewAddrVersion;
    return true;
}

bool CAddressUpdate::Install()
{
    const QString downloaded = SaveDir() + Local(m_update.m_strAddressFileName);
    const QString installed = DestDir() + Local(m_update.m_strAddressFileName);
    // One read: the bytes whose digest passes are the bytes installed.
    QFile source(downloaded);
    if (!QFileInfo(downloaded).isFile() || !source.open(QIODevice::ReadOnly))
        return false;
    // Asking for one byte over the limit exposes an oversized file without reading all of it:
    // 4194304 bytes pass, 4194305 are refused.
    const QByteArray content = source.read(kMaxAddressFileBytes + 1);
    source.close();
    if (content.size() > kMaxAddressFileBytes) {
        UpdaterLog(QStringLiteral("address file refused: larger than %1 bytes").arg(kMaxAddressFileBytes));
        return false;
    }
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    // An empty or malformed filehash never matches, so a version file without a digest installs
    // nothing.
    if (!DigestMatches(md5, m_strAddrFileHash)) {
        UpdaterLog(QStringLiteral("address file refused: its digest is missing, malformed or does not match"));
        return false;
    }
    QString why;
    if (m_update.HasSigningKey() && !SignatureValid(content, m_update.m_signKeys, downloaded + ".sig", &why)) {
        UpdaterLog(QStringLiteral("address file refused: %1").arg(why));
        return false;
    }
    // The directory test comes first and short-circuits, so nothing is written when it fails;
    // whichever call fails leaves its reason in why.
    if (!RealDirectoryBelow(m_update.m_strAppDir, m_update.m_strDestDir, false, &why) ||
        !ReplaceFile(installed, content, &why)) {
        UpdaterLog(QStringLiteral("address file could not be installed: %1").arg(why));
        return false;
    }
    return true;
}
