// The transfers of CUpdate over libcurl's easy interface.
#include "update.h"

#include "updater_log.h"
#include "files.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QUrl>

#include <curl/curl.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>

namespace {

// libcurl's global state is not thread-safe to set up; once per process.
void EnsureCurlGlobal()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// A fresh file of our own: whatever stood at the name before (a file, or a
// link planted there) is unlinked, never written through.
bool OpenTarget(DownloadTarget& target)
{
    if (target.failed)
        return false;
    orv::files::remove_file(target.fileName);
    orv::files::File file = orv::files::create_exclusive(target.fileName, target.privateFile ? 0600 : 0644);
    if (file.is_open())
        target.stream = orv::files::into_stream(file, "wb");
    if (target.stream == nullptr) {
        UpdaterLog(QStringLiteral("%1 cannot be created").arg(QString::fromLocal8Bit(target.fileName.c_str())));
        // The flag makes the failure final for this target and tells the callers to leave the name
        // alone, as no file of theirs stands there.
        target.failed = true;
        return false;
    }
    return true;
}

// A blocking call on the GUI thread runs on a thread of its own while the
// GUI thread goes on painting (user input waits: nothing may start another
// transfer meanwhile).
bool KeepingWindowAlive(const std::function<bool()>& work)
{
    // Without an application, or on a thread other than the application's own, no window waits for
    // this call and the work runs in place.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread())
        return work();
    bool result = false;
    QEventLoop loop;
    std::unique_ptr<QThread> thread(QThread::create([&] { result = work(); }));
    // Queued, so that quit runs on the waiting thread: work that ends before exec is entered
    // leaves its quit in the event queue instead of losing it.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // finished is emitted while the thread is still winding down, so it must be joined before
    // result is read and the QThread is destroyed. The locals that the work refers to also stay
    // alive through this wait.
    thread->wait();
    return result;
}

// libcurl ends the transfer with a write error when the return differs from the size of the block;
// the limit, a failed open and a short write rely on it.
extern "C" size_t WriteDownloadData(char* block, size_t size, size_t count, void* user)
{
    auto* target = static_cast<DownloadTarget*>(user);
    const size_t bytes = size * count;
    // A limit of 0 or less means none. The block is refused whole: with a limit of 1000 and 900
    // written, 100 more bytes pass and 200 do not.
    if (target->maxBytes > 0 && target->written + static_cast<std::int64_t>(bytes) > target->maxBytes) {
        UpdaterLog(QStringLiteral("download exceeds %1 bytes; stopped").arg(target->maxBytes));
        return 0;
    }
    // The file is opened by the first block, so a transfer that fails before any content arrives
    // has created nothing.
    if (target->stream == nullptr && !OpenTarget(*target))
        return static_cast<size_t>(-1);
    const size_t done = std::fwrite(block, size, count, target->stream);
    target->written += static_cast<std::int64_t>(done * size);
    return done * size;
}

extern "C" size_t DiscardHeader(char*, size_t size, size_t count, void*)
{
    return size * count;
}

extern "C" int AbortWhenCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Returning 1 makes curl_easy_perform end with an error, so a cancelled transfer is handled as
    // a failed one.
    return static_cast<const CUpdate*>(user)->IsCancelled() ? 1 : 0;
}

// update is passed on as a pointer and must outlive the transfer; the strings need not, as libcurl
// copies them.
void SetCommonOptions(CURL* h, const std::string& url, const CUpdate& update, long totalSeconds)
{
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_USERNAME, update.m_strUser.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, update.m_strPassword.c_str());
    // The addresses name plain files on a download server; nothing else.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp,ftps");
    // Ends the transfer at an HTTP status of 400 or more, so the error page does not reach the
    // write callback.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, update.m_limits.connectSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, totalSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, update.m_limits.minBytesPerSecond);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, update.m_limits.lowSpeedSeconds);
    // The cancel callback is called only with progress turned on; it is off by default.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, AbortWhenCancelled);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &update);
}

// For the log: an address never shows a login written into it.
QString Shown(const std::string& url)
{
    return QUrl(QString::fromLocal8Bit(url.c_str())).toDisplayString(QUrl::RemoveUserInfo);
}

// An HTTP answer outside 2xx is the server's error page, not the file.
bool Succeeded(CURL* h, CURLcode code, const std::string& url)
{
    if (code != CURLE_OK) {
        UpdaterLog(QStringLiteral("transfer of %1 failed: %2")
                       .arg(Shown(url), QString::fromUtf8(curl_easy_strerror(code))));
        return false;
    }
    const char* scheme = nullptr;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_SCHEME, &scheme);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A redirect gets past CURLOPT_FAILONERROR and is not followed, as CURLOPT_FOLLOWLOCATION is
    // not set: a 302 arrives as CURLE_OK and is refused here. Answers of FTP servers are not
    // judged by this range.
    if (scheme && (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0) &&
        (status < 200 || status > 299)) {
        UpdaterLog(QStringLiteral("transfer of %1 answered %2").arg(Shown(url)).arg(status));
        return false;
    }
    return true;
}

bool CloseStream(DownloadTarget& target)
{
    if (target.stream == nullptr)
        return true;
    // fclose writes out what is still buffered, so a full disk may show only here; its result
    // helps decide whether the file is complete.
    const bool ok = std::fclose(target.stream) == 0;
    target.stream = nullptr;
    return ok;
}

}  // namespace

// Returns true only once the whole answer has been renamed to localPath; on a failure the file
// that stood there stays as it was.
bool CUpdate::DownloadToFile(const std::string& localPath, const std::string& host, const std::string& source,
                             const std::string& fileName, long timeLimit)
{
    if (localPath.empty() || host.empty() || fileName.empty()) {
        UpdaterLog(QStringLiteral("a download is not configured in updateconfig.ini (address or file name missing)"));
        return false;
    }
    return KeepingWindowAlive([&] {
        EnsureCurlGlobal();
        DownloadTarget target;
        target.fileName = localPath + ".part";
        target.maxBytes = m_limits.smallMaxBytes;
        const std::string url = host + source + fileName;

        EasyHandle easy(curl_easy_init());
        if (!easy)
            return false;
        // A timeLimit of 0 or less picks the configured limit; passed on, 0 would mean no limit at
        // all to libcurl.
        SetCommonOptions(easy.get(), url, *this, timeLimit > 0 ? timeLimit : m_limits.smallTotalSeconds);
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, WriteDownloadData);
        curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &target);
        const CURLcode code = curl_easy_perform(easy.get());
        bool ok = Succeeded(easy.get(), code, url);
        easy.reset();
        // An empty answer is an empty file, never the older file left in place.
        if (ok && target.stream == nullptr)
            ok = OpenTarget(target);
        ok = CloseStream(target) && ok;
        if (ok && std::rename(target.fileName.c_str(), localPath.c_str()) == 0)
            return true;
        if (!target.failed)
            std::remove(target.fileName.c_str());
        return false;
    });
}

// Blocks until the package and, where needed, its signature have arrived, then reports by signal:
// each way out emits exactly one of signal_downloadSuccess and signal_downloadFail.
void CUpdate::DownloadFile()
{
    EnsureCurlGlobal();
    const std::string url = PackageUrl();
    if (m_strSavePath.empty() || m_strHostAddr.empty() || m_strTargetFileName.empty()) {
        UpdaterLog(QStringLiteral("the package download is not configured in updateconfig.ini"));
        emit signal_downloadFail();
        return;
    }
    // The package grows under a name of its own and takes its place only
    // when complete: a partial package is never where the installer is run.
    DownloadTarget target;
    target.fileName = m_strSavePath + ".part";
    target.maxBytes = m_limits.packageMaxBytes;
    target.privateFile = true;

    EasyHandle easy(curl_easy_init());
    if (!easy) {
        emit signal_downloadFail();
        return;
    }
    SetCommonOptions(easy.get(), url, *this, m_limits.packageTotalSeconds);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, WriteDownloadData);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &target);
    const CURLcode code = curl_easy_perform(easy.get());
    bool ok = Succeeded(easy.get(), code, url);
    easy.reset();
    if (ok && target.stream == nullptr)
        ok = OpenTarget(target);
    ok = CloseStream(target) && ok;
    if (ok)
        ok = std::rename(target.fileName.c_str(), m_strSavePath.c_str()) == 0;
    if (!ok && !target.failed)
        std::remove(target.fileName.c_str());

    // Unusable keys refuse the package anyway; its signature is not fetched.
    if (ok && m_signKeys.usable()) {
        // The signature lands where GetSignaturePath points. If it fails, the whole download
        // counts as failed although the package already stands at m_strSavePath.
        ok = DownloadToFile(m_strSavePath + ".sig", m_strHostAddr, m_strSourceAddr, m_strTargetFileName + ".sig",
                            m_limits.smallTotalSeconds);
    }
    // Success says that the files arrived; no signature is verified in this method.
    if (ok)
        emit signal_downloadSuccess();
    else
        emit signal_downloadFail();
}

void CUpdate::GetFileSize()
{
    EnsureCurlGlobal();
    const std::string url = PackageUrl();
    // The early returns of this method emit nothing: a receiver of signal_filesize must cope with
    // no size at all.
    if (m_strHostAddr.empty() || m_strTargetFileName.empty())
        return;
    EasyHandle easy(curl_easy_init());
    if (!easy)
        return;
    SetCommonOptions(easy.get(), url, *this, m_limits.smallTotalSeconds);
    curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_FILETIME, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, DiscardHeader);
    curl_easy_setopt(easy.get(), CURLOPT_HEADER, 0L);
    // An FTP server's answer to a header-only request arrives as data.
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, DiscardHeader);
    if (!Succeeded(easy.get(), curl_easy_perform(easy.get()), url))
        return;

    curl_off_t fileTime = -1;
    if (curl_easy_getinfo(easy.get(), CURLINFO_FILETIME_T, &fileTime) == CURLE_OK && fileTime >= 0) {
        const std::time_t t = static_cast<std::time_t>(fileTime);
        char text[32] = {};
        ctime_r(&t, text);
        std::printf("filetime %s: %s", "ss", text);
        std::fflush(stdout);
    }
    curl_off_t length = -1;
    // The length is -1 when the server gives none; that and 0 are not reported. A double holds
    // whole numbers exactly up to 2 to the 53rd.
    if (curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
        emit signal_filesize(static_cast<double>(length));
}
