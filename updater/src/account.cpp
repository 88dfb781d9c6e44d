/*
 * Finds the per-user account file and turns it into the login that main passes to CUpdate. A file
 * that is absent or fails the ownership and mode test gives an empty account and a log line, so
 * callers never have to handle an error.
 */
#include "account.h"

#include "profile_ini.h"
#include "update.h"
#include "updater_log.h"

#include <QFile>
#include <QStandardPaths>

#include "files.h"

QString DownloadAccountPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/orvanta/patchwell-account.ini");
}

DownloadAccount ReadDownloadAccount(const QString& path)
{
    DownloadAccount account;
    const orv::files::Status st = orv::files::status(QFile::encodeName(path).toStdString());
    if (!st.exists()) {
        UpdaterLog(QStringLiteral("no download account at %1; downloads log in with an empty account").arg(path));
        return account;
    }
    // Tested before the file is loaded, so nothing from a refused file reaches the account.
    if (!st.regular() || !st.mine || !st.private_to_owner()) {
        UpdaterLog(QStringLiteral("download account %1 ignored: it must be a file of this user that only the "
                                  "user can read (chmod 600)")
                       .arg(path));
        return account;
    }
    // The bytes as written: a comma, semicolon, quote, backslash or GBK
    // character is part of the password, not syntax.
    const ProfileIni ini = ProfileIni::Load(path, 64 * 1024);
    // The bytes go through undecoded, so a GBK password keeps the exact bytes it has in the file.
    account.user = ini.value("Account", "user", QByteArray()).toStdString();
    account.password = ini.value("Account", "password", QByteArray()).toStdString();
    return account;
}
