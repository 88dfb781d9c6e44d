// The updater's entry point: the desk runs it with -AUTOCHECKVERSION and
// waits for it; -UPDATEADDRESS refreshes the address file; no option shows
// the check page.
#include "account.h"
#include "patchwell.h"
#include "update.h"

#include <QApplication>
#include <QStyleFactory>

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

    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));

    const DownloadAccount account = ReadDownloadAccount(DownloadAccountPath());
    // Lives until the process ends: the download worker may still use it.
    g_pUpdate = new CUpdate(account.user, account.password);

    int exitCode = 0;
    {
        Patchwell window;
        if (g_bUpdateAddress) {
            window.UpdateAddress();
        } else if (g_bAutoCheckVersion) {
            if (window.CheckVersion()) {
                window.show();
                exitCode = app.exec();
            }
        } else {
            window.ShowFirstPage();
            window.show();
            exitCode = app.exec();
        }
    }
    return exitCode;
}
