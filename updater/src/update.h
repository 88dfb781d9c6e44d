// Internal header of the updater: the update engine CUpdate (settings of
// updateconfig.ini, the download account, every transfer) and the worker
// object that runs the package download on its own thread.
//
// Thread contract: construct CUpdate on the GUI thread. Its settings are
// fixed once the constructor returns and may then be read from any thread
// without a lock. At most one transfer runs at a time in the process. The
// small downloads are called on the GUI thread, which waits for them in a
// local event loop that paints but takes no user input, while the transfer
// itself runs on a short-lived thread; GetFileSize/DownloadFile run on the
// download worker, and their signals are emitted on that worker's thread.
#pragma once

#include "package_check.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

// Converts to the local 8-bit code page, up to the first zero byte.
std::string QStringToLocal8Bit(const QString& text);
// Converts from the local 8-bit code page, up to the first zero byte.
QString Local8BitToQString(const std::string& text);

// The file through which the desk learns what the updater did.
extern const char* const kUpdateConfigName;  // "/updateconfig.ini"

// Bounds on every transfer, so that no server can hold the updater (and the
// desk that waits for it) forever.
struct TransferLimits {
    long connectSeconds = 5;
    long smallTotalSeconds = 5;   // whole transfer of a small file
    long lowSpeedSeconds = 30;    // below minBytesPerSecond for this long aborts
    long minBytesPerSecond = 1024;
    long packageTotalSeconds = 3600;
    std::int64_t smallMaxBytes = 8ll << 20;
    std::int64_t packageMaxBytes = 1ll << 30;
};

// User data of the write callback: where a download goes.
struct DownloadTarget {
    std::string fileName;       // local path, owned by the caller
    FILE* stream = nullptr;     // opened when the first block arrives
    std::int64_t written = 0;
    std::int64_t maxBytes = 0;  // the size cap; more data ends the transfer
    bool privateFile = false;   // create with owner-only permissions
    bool failed = false;        // the file could not be created
};

class CUpdate : public QObject {
    Q_OBJECT
public:
    // appDir empty: the directory of the program file. The account is never
    // logged or shown; it is kept only for the transfers.
    CUpdate(const std::string& user, const std::string& password, QObject* parent = nullptr,
            const QString& appDir = QString());
    ~CUpdate() override;

    bool DownloadVersionInfo();
    bool DownloadChangeLog();
    bool DownloadAddressVersion();
    bool DownloadAddressFile();
    // Runs on the download worker; reports through the signals.
    void GetFileSize();
    void DownloadFile();

    // Fetches one small file to localPath through a fresh file beside it;
    // the file is replaced only when the whole transfer succeeded (an empty
    // answer gives an empty file), so a failure leaves the old one in place.
    // On the GUI thread the window keeps painting while it runs.
    bool DownloadToFile(const std::string& localPath, const std::string& host,
                        const std::string& source, const std::string& fileName, long timeLimit);

    QString GetSavePath() const;
    QString GetSignaturePath() const;  // detached signature beside the package
    QString GetPartPath() const;       // the package while it is fetched
    bool HasSigningKey() const { return m_signKeys.configured; }
    // The address file's signature, fetched beside it when keys are set.
    bool DownloadAddressSignature();
    // Any thread: makes a running transfer end soon with a failure.
    void RequestCancel() { m_bCancel.store(true); }
    bool IsCancelled() const { return m_bCancel.load(); }

    std::string m_strSaveName;
    std::string m_strAddrHost;
    std::string m_strAddrSource;
    std::string m_strVinfoFileName;
    std::string m_strAddressFileName;
    std::string m_strSaveDir;
    std::string m_strDestDir;
    std::string m_strUser;
    std::string m_strPassword;
    std::string m_strHostAddr;
    std::string m_strSourceAddr;
    std::string m_strTargetFileName;
    std::string m_strSavePath;
    std::string m_strVersionInfo;
    std::string m_strChangeLog;
    std::string m_strVersionInfoPath;
    std::string m_strChangeLogPath;
    int m_nTimeOut = 5;
    QString m_strAppDir;
    // [Comm] sign_key: the keys packages and the address file are signed with.
    SigningKeys m_signKeys;
    // [Comm] allow_downgrade=1: an offered version older than the installed
    // one may be installed.
    bool m_bAllowDowngrade = false;
    // Derived from m_nTimeOut; tests may narrow them before any transfer.
    TransferLimits m_limits;

signals:
    void signal_filesize(double llFilesize);
    void signal_downloadSuccess();
    void signal_downloadFail();
    void signal_ProgressPrepared();

private:
    std::atomic<bool> m_bCancel{false};
    void ReadConfig(const QString& appDir);
    std::string PackageUrl() const;
};

// Sets [Comm] begin_load in the updateconfig.ini of appDir when the file
// holds a group; never creates the file and changes no other line. Returns
// whether it was written; why gets the reason when not.
bool WriteBeginLoad(const QString& appDir, int value, QString* why = nullptr);

// Makes sure relDir (a setting such as "/download/addr/") names a directory
// below appDir reached through real directories only, creating what is
// missing when create is set. A link or ".." on the way is refused.
bool RealDirectoryBelow(const QString& appDir, const std::string& relDir, bool create, QString* why);

// The worker object of one package download.
class CDownLoadThread : public QObject {
    Q_OBJECT
public:
    explicit CDownLoadThread(QObject* parent = nullptr);
public slots:
    void OnDownloaded();
};

extern CUpdate* g_pUpdate;
