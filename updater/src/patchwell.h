// Internal header: the updater's window and the state of the update flow
// (version check, package download and install, address update).
//
// Thread contract: GUI thread only. The download worker reaches it only
// through CUpdate's signals, delivered queued.
#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class PatchwellClass;
class QThread;
class QTimer;

extern bool g_bAutoCheckVersion;
extern bool g_bUpdateAddress;

class Patchwell : public QMainWindow {
    Q_OBJECT
public:
    explicit Patchwell(QWidget* parent = nullptr);
    ~Patchwell() override;

    void ReadLocalVersion();
    // False when the server's answer is not version information.
    bool ReadVersionInfo();
    bool CheckVersion();
    void ShowFirstPage();
    void CheckPackageHash();
    static QString GetFileMd5(const QString& path);
    void ShowLogPage();
    void UpdateProgress();
    void MarkDownloadedAndInstall();
    void ShowDownloadPage();

    bool UpdateAddress();
    // The failure message, parented to the window; refused: a check or the
    // start failed rather than a transfer. Gives the window's buttons back.
    void ShowFailure(bool refused);

    // How the install step ends the updater once the installer runs; the
    // default ends the event loop, and with it the process.
    std::function<void()> m_fnEndProcess;

    std::unique_ptr<PatchwellClass> ui;
    QTimer* m_pTimer = nullptr;
    double m_dFileSizeKB = 0;
    QString m_strAppDir;
    std::string m_strLocalVersion;
    std::string m_strNewVersion;
    QString m_strFileHash;
    QString m_strClientName;
    bool m_bIsDownload = false;
    bool m_bForce = false;
    std::string m_strNewAddrVersion;
    QString m_strAddrFileHash;
    bool m_bIsLastAddrVersion = false;
    bool m_bIsLastVersion = true;
    QPoint m_ptDragPos;
    bool m_bDownloading = false;  // a package transfer runs
    bool m_bDowngradeRefused = false;  // the offer is older than the installation

signals:
    void readyToDownload();

public slots:
    void slot_filesize(double llFileSize);
    void slot_dotimingwork();
    void slot_downloadSuccess();
    void slot_NetTimeOut();
    void OnBtnCheckUpdate();
    void OnBtnStartUpdate();
    void OnBtnSkip();
    void OnBtnConfirm();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

private:
    QThread* m_pThread = nullptr;  // the download worker's thread, if any
};
