// The updater's entry point: the desk runs it with -AUTOCHECKVERSION and
// waits for it; -UPDATEADDRESS refreshes the address file; no option shows
// the check page.
#include "account.h"
#include "address_update.h"
#include "patchwell.h"
#include "update.h"
#include "updater_log.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QStyleFactory>

#include "files.h"

#include <memory>
#include <optional>

namespace {

// One updater per installation at a time: a second one would race the first
// for the package, version.ini and begin_load. The lock goes with the
// process, however it ends, and is not handed to the installer.
bool LockInstallation()
{
    const QByteArray path = QFile::encodeName(QCoreApplication::applicationDirPath() + "/.patchwell.lock");
    orv::files::File lock = orv::files::open_lock_file(path.toStdString(), 0600);
    if (!lock.is_open()) {
        UpdaterLog(QStringLiteral("the lock file beside the program cannot be opened; carrying on without it"));
        return true;
    }
    if (!orv::files::try_lock_exclusive(lock))
        return false;
    lock.release();  // held until the process ends
    return true;
}

// Qt ends a program whose platform plugin cannot start (no display) with
// abort(). The plugins asked for (the default one when none is) are tried
// first, then "minimal", which needs no display, so that the program can
// say there is none and leave its files as the desk expects. An explicit
// -platform argument is left as it is. Returns the setting to restore.
std::optional<QByteArray> AddHeadlessFallback(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0)
            return std::nullopt;
    }
    const bool wasSet = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    const QByteArray asked = qgetenv("QT_QPA_PLATFORM");
    QByteArray plugins = asked.trimmed().isEmpty() ? QByteArrayLiteral("xcb") : asked;
    if (!plugins.split(';').contains("minimal"))
        plugins += ";minimal";
    qputenv("QT_QPA_PLATFORM", plugins);
    return wasSet ? asked : QByteArray();
}

}  // namespace

int main(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QString mode = QString::fromLocal8Bit(argv[i]).trimmed().toUpper();
        if (mode == QLatin1String("-UPDATEADDRESS")) {
            g_bUpdateAddress = true;
            break;
        }
        if (mode == QLatin1String("-AUTOCHECKVERSION")) {
            g_bAutoCheckVersion = true;
            break;
        }
    }

    // The address update shows nothing, so it needs no display either.
    std::unique_ptr<QCoreApplication> app;
    bool noDisplay = false;
    if (g_bUpdateAddress) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        const std::optional<QByteArray> restore = AddHeadlessFallback(argc, argv);
        app = std::make_unique<QApplication>(argc, argv);
        if (restore) {
            noDisplay = QGuiApplication::platformName() == QLatin1String("minimal") &&
                        !restore->split(';').contains("minimal");
            // An installer started later sees the environment as it was.
            if (restore->isNull())
                qunsetenv("QT_QPA_PLATFORM");
            else
                qputenv("QT_QPA_PLATFORM", *restore);
        }
    }

    if (!LockInstallation()) {
        UpdaterLog(QStringLiteral("another Patchwell runs in this installation; this one ends"));
        return 0;
    }
    if (noDisplay) {
        // Reading the configuration sets begin_load to 0, so the desk that
        // waits for us carries on with its start.
        g_pUpdate = new CUpdate(std::string(), std::string());
        UpdaterLog(QStringLiteral("no display to show the window on; the version check is not run"));
        return 1;
    }
    if (!g_bUpdateAddress)
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));

    const DownloadAccount account = ReadDownloadAccount(DownloadAccountPath());
    // Lives until the process ends: the download worker may still use it.
    g_pUpdate = new CUpdate(account.user, account.password);

    if (g_bUpdateAddress) {
        CAddressUpdate(*g_pUpdate).Run();
        return 0;
    }
    int exitCode = 0;
    {
        Patchwell window;
        if (g_bAutoCheckVersion) {
            if (window.CheckVersion()) {
                window.show();
                exitCode = app->exec();
            }
        } else {
            window.ShowFirstPage();
            window.show();
            exitCode = app->exec();
        }
    }
    return exitCode;
}
