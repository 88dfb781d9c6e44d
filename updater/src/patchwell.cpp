/*
 * Runs the update window from the version check to the start of the installer. CheckVersion
 * fetches and reads the server's answer, loads the change log and tests a package already on disk;
 * the flags this leaves, chiefly m_bForce and m_bIsDownload, pick the page ShowLogPage lays out.
 * OnBtnStartUpdate hands the transfer to a worker thread, whose outcome comes back as queued
 * CUpdate signals. Success leads to OnBtnConfirm, which checks the package again, records
 * begin_load and starts the installer; failures end in ShowFailure. g_pUpdate must exist before
 * the window is built and until it is destroyed.
 */
#include "patchwell.h"

#include "address_update.h"
#include "package_check.h"
#include "patchwell_form.h"
#include "profile_ini.h"
#include "update.h"
#include "updater_log.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QMessageBox>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

// Set when the check runs without a button press: CheckVersion then opens the log page itself and
// returns false when there is nothing new, and OnBtnCheckUpdate does not fetch again.
bool g_bAutoCheckVersion = false;
bool g_bUpdateAddress = false;

namespace {

// ReadVersionInfo reads one byte more than this, so 65537 bytes read means too large while exactly
// 65536 still passes.
constexpr qint64 kMaxVersionInfoBytes = 64 * 1024;
// Counted in QString units, while the file is read up to four times as many bytes. Even in
// three-byte characters those 262144 bytes give 87381 units, above the 65536 allowed, so a log
// clipped by the byte limit is still marked as cut.
constexpr int kMaxChangeLogChars = 64 * 1024;

// ShowFailure decodes these four texts as UTF-8, so the literals must be stored in that encoding.
const char* const kFailTitle = "下载失败";
const char* const kFailText = "文件下载失败，请检查网络或稍后再试！";
const char* const kRefusedTitle = "更新失败";
const char* const kRefusedText = "更新文件未通过校验或无法安装，已停止更新。";

QString VersionIniPath(const QString& appDir)
{
    return appDir + QStringLiteral("/version.ini");
}

// Writes one integer into version.ini, never creating the file.
bool WriteVersionIni(const QString& appDir, const char* key, int value)
{
    QString why;
    if (WriteProfileString(VersionIniPath(appDir), "Vinfo", key, QByteArray::number(value), &why))
        return true;
    // The failure only goes to the log; the caller decides whether it matters. OnBtnSkip keeps the
    // window open, MarkDownloadedAndInstall carries on.
    UpdaterLog(QStringLiteral("version.ini: %1 not recorded: %2").arg(QString::fromLatin1(key), why));
    return false;
}

// Anything but an empty value, 0 or false counts as true, so "2" and even "no" turn the setting
// on.
bool IsTrue(const QByteArray& text)
{
    const QByteArray t = text.trimmed();
    return !(t.isEmpty() || t == "0" || t.compare("false", Qt::CaseInsensitive) == 0);
}

// Text that an INI reader could have mistaken for something else: binary
// bytes, or nothing at all.
bool LooksLikeText(const QByteArray& bytes)
{
    for (const char c : bytes) {
        // Without the cast a signed char would turn bytes from 0x80 up negative, and GBK or UTF-8
        // text would be taken for control characters.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t' && c != '\r' && c != '\n')
            return false;
        if (u == 0x7f)
            return false;
    }
    return !bytes.trimmed().isEmpty();
}

// The leading dotted number of a version ("5.0.10" of "5.0.10 beta").
QList<qint64> VersionNumbers(const std::string& version)
{
    QList<qint64> numbers;
    // -1 means that no digit has been seen since the last dot. That makes "5..1" stop at the
    // second dot and yield just 5, and "v5" yield nothing.
    qint64 current = -1;
    for (const char c : version) {
        if (c >= '0' && c <= '9') {
            current = (current < 0 ? 0 : current) * 10 + (c - '0');
            // Tested after each digit, so the next multiplication by ten stays far inside 64 bits.
            // An oversized part discards the whole version, which IsOlder then treats as
            // unordered.
            if (current > (1ll << 40))
                return {};
        } else if (c == '.' && current >= 0) {
            numbers.append(current);
            current = -1;
        } else {
            break;
        }
    }
    if (current >= 0)
        numbers.append(current);
    return numbers;
}

// Whether offered is an older build than installed; versions without a
// leading number are never ordered.
bool IsOlder(const std::string& offered, const std::string& installed)
{
    const QList<qint64> a = VersionNumbers(offered), b = VersionNumbers(installed);
    if (a.isEmpty() || b.isEmpty())
        return false;
    // Parts are compared as numbers and missing ones count as 0: 5.0.9 is older than 5.0.10, which
    // a text comparison would get wrong, and 5.0 equals 5.0.0.
    for (int i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y;
    }
    return false;
}

// The change log comes from the server: it is shown as plain text only, so
// that it can neither reach a local file, follow a link, load an image nor
// hand the text layout a structure of its choosing. HTML loses its tags.
QString ChangeLogText(const QByteArray& utf8)
{
    QString text = QString::fromUtf8(utf8.left(kMaxChangeLogChars * 4));
    const bool cut = text.size() > kMaxChangeLogChars;
    text.truncate(kMaxChangeLogChars);
    // Only these known tag names make the text count as HTML. A plain log with "a < b" or
    // "<config>" in it skips the conversion and keeps its line breaks.
    static const QRegularExpression htmlTag(
        QStringLiteral("<\\s*/?\\s*(html|body|p|br|h[1-6]|ul|ol|li|div|span|b|i|u|a|img|table|tr|td|font|strong|em|"
                       "pre|blockquote)\\b[^>]*>"),
        QRegularExpression::CaseInsensitiveOption);
    if (htmlTag.match(text).hasMatch()) {
        static const QStringList breaks = {"br", "p", "div", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6",
                                           "ul", "ol", "table", "pre", "blockquote"};
        QString out;
        out.reserve(text.size());
        for (int i = 0; i < text.size();) {
            const QChar c = text[i];
            const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
            // A '<' before a space or a digit, as in "x < 5", is ordinary text and is copied
            // below.
            if (c == '<' && (next.isLetter() || next == '/' || next == '!')) {
                const int end = text.indexOf('>', i);
                // A tag that is never closed ends the output here; what follows it is dropped.
                if (end < 0)
                    break;
                QString tag = text.mid(i + 1, end - i - 1).trimmed().toLower();
                const bool closing = tag.startsWith('/');
                if (closing)
                    tag.remove(0, 1);
                static const QRegularExpression nameEnd(QStringLiteral("[\\s/]"));
                // The name ends at the first blank or slash, so "br/" gives "br" and "a href=..."
                // gives "a".
                const QString name = tag.section(nameEnd, 0, 0);
                i = end + 1;
                if (!closing && (name == "script" || name == "style" || name == "head" || name == "title")) {
                    // The content of these elements is not meant for reading. The index stops at
                    // the closing tag, which the next pass consumes like any other; without one,
                    // the rest of the text is skipped.
                    const int skip = text.indexOf("</" + name, i, Qt::CaseInsensitive);
                    i = skip < 0 ? text.size() : skip;
                } else if (name == "li" && !closing) {
                    if (!out.isEmpty() && !out.endsWith('\n'))
                        out += '\n';
                    out += QStringLiteral("• ");
                } else if (breaks.contains(name) && (closing || name == "br" || name == "p") &&
                           !(closing && out.endsWith(QLatin1String("\n\n")))) {
                    // Closing block tags end a line, but only br and p break one when they open.
                    // "<p>a</p><p>b</p>" becomes "a", a blank line and "b" once the ends are
                    // trimmed.
                    out += '\n';
                }
                continue;
            }
            if (c == '&') {
                const int end = text.indexOf(';', i);
                // Ten characters are enough for the longest useful form, "&#x10FFFF;"; an
                // ampersand with no semicolon that near is kept as it stands.
                if (end > i && end - i <= 10) {
                    static const QHash<QString, QString> named = {
                        {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
                    const QString entity = text.mid(i + 1, end - i - 1);
                    bool numeric = false;
                    const uint code = entity.startsWith('#') ? (entity.startsWith(QLatin1String("#x"))
                                                                    ? entity.mid(2).toUInt(&numeric, 16)
                                                                    : entity.mid(1).toUInt(&numeric, 10))
                                                             : 0;
                    if (named.contains(entity)) {
                        // The decoded character goes straight to the output and is not scanned
                        // again, so "&lt;b&gt;" shows as "<b>" and is not removed as a tag.
                        out += named.value(entity);
                        i = end + 1;
                        continue;
                    }
                    // Zero, values above 0x10FFFF and lone surrogates are not characters; such an
                    // entity stays as written. "&#65;" becomes "A".
                    if (numeric && code > 0 && code < 0x110000 && (code < 0xd800 || code > 0xdfff)) {
                        out += QString::fromUcs4(&code, 1);
                        i = end + 1;
                        continue;
                    }
                }
            }
            // In HTML a line break in the source is only white space; new lines come from the tags
            // above.
            out += (c == '\n' || c == '\r' || c == '\t') ? QChar(' ') : c;
            ++i;
        }
        // Blanks after a line break go first, because "\n \n \n" becomes a run of three breaks
        // only without them; the second step then reduces such a run to one blank line.
        text = out.replace(QRegularExpression(QStringLiteral("\\n[ \\t]+")), QStringLiteral("\n"))
                   .replace(QRegularExpression(QStringLiteral("\\n{3,}")), QStringLiteral("\n\n"))
                   .trimmed();
    }
    if (cut)
        text += QStringLiteral("\n…");
    return text;
}

}  // namespace

// The images live in a static library, whose resource registration the
// linker would otherwise drop.
static void InitImages()
{
    // The static local runs the registration once however many windows are built. The function
    // stays outside the unnamed namespace because Q_INIT_RESOURCE declares a function that must be
    // found at global scope.
    static const bool done = [] {
        Q_INIT_RESOURCE(patchwell);
        return true;
    }();
    (void)done;
}

Patchwell::Patchwell(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<PatchwellClass>())
{
    // Must come before anything that loads a ":/rsc" image, such as the style sheets in setupUi
    // and the window icon.
    InitImages();
    m_fnEndProcess = [] { QCoreApplication::exit(0); };
    ui->setupUi(this);
    ui->textBrowser->setOpenLinks(false);
    ui->textBrowser->setOpenExternalLinks(false);
    setWindowIcon(QIcon(QStringLiteral(":/rsc/mysource/logo.ico")));
    setPalette(QPalette(QColor(QStringLiteral("#fafafa"))));
    setAutoFillBackground(true);
    // Without a frame there is no title bar: minButton, closeButton and the two mouse handlers
    // take over its work.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Applied after setupUi has asked for 447 by 488, so the window ends up 330 high.
    setMaximumSize(460, 330);

    connect(ui->minButton, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(ui->closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->btn_checkupdate, &QPushButton::clicked, this, &Patchwell::OnBtnCheckUpdate);
    connect(ui->btn_StartUpdate, &QPushButton::clicked, this, &Patchwell::OnBtnStartUpdate);
    connect(ui->btnSkip, &QPushButton::clicked, this, &Patchwell::OnBtnSkip);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &Patchwell::OnBtnConfirm);
    // Queued delivery makes these slots run from this window's event loop, so they may touch
    // widgets even when the signal is emitted in the worker's thread.
    connect(g_pUpdate, &CUpdate::signal_filesize, this, &Patchwell::slot_filesize, Qt::QueuedConnection);
    connect(g_pUpdate, &CUpdate::signal_downloadSuccess, this, &Patchwell::slot_downloadSuccess,
            Qt::QueuedConnection);
    connect(g_pUpdate, &CUpdate::signal_downloadFail, this, &Patchwell::slot_NetTimeOut, Qt::QueuedConnection);

    ReadLocalVersion();

    // It has no parent, so the destructor deletes it.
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
        // quit only takes effect once the worker's running slot has returned, and wait blocks
        // until then. That is why the cancel request has to come first.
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
    // A move event reports the held buttons in buttons(), not in button(). Pressed at (10,10) with
    // the pointer now at (15,12), the window moves by (5,2), which puts the press point back under
    // the pointer.
    if (event->buttons() & Qt::LeftButton)
        move(pos() + event->pos() - m_ptDragPos);
}

bool Patchwell::nativeEvent(const QByteArray&, void*, long*)
{
    // False leaves the handling of native messages to Qt.
    return false;
}

// ---- version check ---------------------------------------------------------

void Patchwell::ReadLocalVersion()
{
    m_strAppDir = g_pUpdate->m_strAppDir;
    const ProfileIni ini = ProfileIni::Load(VersionIniPath(m_strAppDir));
    // Without a usable version.ini the members keep their present values; in a new window that is
    // an empty version and m_bIsLastVersion true.
    if (!ini.hasAnySection())
        return;
    m_strClientName = DecodeGbk(ini.value("Vinfo", "ClientName", QByteArray()));
    m_strLocalVersion = DecodeGbk(ini.value("Vinfo", "version", QByteArray())).toStdString();
    // This flag and the next are provisional: ReadVersionInfo replaces the first by comparing
    // versions, CheckPackageHash the second by checking the file.
    m_bIsLastVersion = ini.value("Vinfo", "IsLastVersion", QByteArray()).trimmed() == "1";
    m_bIsDownload = ini.value("Vinfo", "IsDownload", QByteArray()).trimmed() == "1";
}

bool Patchwell::ReadVersionInfo()
{
    m_strAppDir = g_pUpdate->m_strAppDir;
    const QString path = Local8BitToQString(g_pUpdate->m_strVersionInfoPath);
    QFile file(path);
    QByteArray bytes;
    // A missing or unreadable file leaves bytes empty, which the test below refuses like any other
    // bad answer.
    if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly))
        bytes = file.read(kMaxVersionInfoBytes + 1);
    const ProfileIni ini = ProfileIni::FromBytes(bytes);
    const QByteArray version = ini.value("Version", "version", QByteArray()).trimmed();
    // What the server sent is acted on only when it is what it claims to be.
    if (bytes.size() > kMaxVersionInfoBytes || !LooksLikeText(bytes) || version.isEmpty()) {
        UpdaterLog(QStringLiteral("the version information from the server is empty, binary, too large or "
                                  "names no version; nothing is offered"));
        return false;
    }
    m_strNewVersion = DecodeGbk(ini.value("Version", "version", QByteArray())).toStdString();
    // A missing entry gives an empty digest, which never matches, so a package offered that way
    // cannot be installed.
    m_strFileHash = QString::fromLatin1(ini.value("Version", "filehash", QByteArray()));
    m_bForce = IsTrue(ini.value("Version", "force", QByteArray()));
    // Compared as text: 5.0 and 5.0.0 count as different, and since neither is older the offer
    // stands.
    m_bIsLastVersion = m_strLocalVersion == m_strNewVersion;
    m_bDowngradeRefused = false;
    if (!m_bIsLastVersion && !g_pUpdate->m_bAllowDowngrade && IsOlder(m_strNewVersion, m_strLocalVersion)) {
        UpdaterLog(QStringLiteral("version %1 is older than the installed %2; not offered (allow_downgrade=1 "
                                  "in [Comm] allows it)")
                       .arg(QString::fromStdString(m_strNewVersion), QString::fromStdString(m_strLocalVersion)));
        // With 5.0.10 installed and 5.0.9 offered, the offer is treated as "already up to date"
        // and loses its force flag, so CheckVersion does not start it. The separate flag makes
        // OnBtnConfirm refuse it as well, even if its package is already on disk.
        m_bDowngradeRefused = true;
        m_bIsLastVersion = true;
        m_bForce = false;
    }
    return true;
}

// False means that a transfer failed or the answer was unusable, or, in automatic mode, that there
// is nothing new. OnBtnCheckUpdate calls this only outside automatic mode and so can treat false
// as a failure.
bool Patchwell::CheckVersion()
{
    if (!g_pUpdate->DownloadVersionInfo())
        return false;
    if (!ReadVersionInfo())
        return false;
    if (g_bAutoCheckVersion && m_bIsLastVersion)
        return false;
    if (!m_bIsLastVersion) {
        if (!g_pUpdate->DownloadChangeLog())
            return false;
        const QString path = Local8BitToQString(g_pUpdate->m_strChangeLogPath);
        QFile log(path);
        if (QFileInfo(path).isFile() && log.open(QIODevice::ReadOnly))
            ui->textBrowser->setPlainText(ChangeLogText(log.read(kMaxChangeLogChars * 4)));
    }
    // Needs the digest from ReadVersionInfo and must precede ShowLogPage, which chooses between
    // download and install by m_bIsDownload.
    CheckPackageHash();
    // A forced update goes straight to the transfer without a button press, even when a checked
    // package is already there.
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
    const QString path = g_pUpdate->GetSavePath();
    // Opened only to learn whether it passes; OnBtnConfirm opens and checks the file again. A
    // refused package may be deleted by this call.
    const CheckedPackage package =
        QFileInfo(path).isFile() ? CheckedPackage::Open(path, m_strFileHash, g_pUpdate->m_signKeys,
                                                         g_pUpdate->GetSignaturePath(),
                                                         g_pUpdate->m_limits.packageMaxBytes, &why)
                                 : CheckedPackage();
    m_bIsDownload = package.ok();
    // Clears a stale record when the package is absent or refused. A 1 is written only after a
    // transfer, in MarkDownloadedAndInstall.
    if (!m_bIsDownload)
        WriteVersionIni(m_strAppDir, "IsDownload", 0);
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
        // The message box blocks until it is dismissed, so the window closes only after the user
        // has seen it.
        slot_NetTimeOut();
        close();
        return;
    }
    // A refused downgrade ends here too, because ReadVersionInfo marks it as the latest version.
    if (m_bIsLastVersion)
        ui->btn_checkupdate->setText(QStringLiteral("检查完成(已是最新版本)"));
    else
        ShowLogPage();
}

void Patchwell::ShowLogPage()
{
    if (m_bForce) {
        // A forced update offers no way out while it runs; ShowFailure brings both buttons back.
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
        // The row with btn_StartUpdate gives way to UpdatePage, whose buttons skip or install the
        // package already on disk.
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
    // Thread and worker are made once and kept for later attempts. Connecting again on each press
    // would run the transfer several times per signal.
    if (!m_pThread) {
        m_pThread = new QThread();
        auto* worker = new CDownLoadThread();
        worker->moveToThread(m_pThread);
        connect(m_pThread, &QThread::finished, worker, &QObject::deleteLater);
        connect(m_pThread, &QThread::finished, m_pThread, &QObject::deleteLater);
        connect(this, &Patchwell::readyToDownload, worker, &CDownLoadThread::OnDownloaded);
        m_pThread->start(QThread::InheritPriority);
    }
    // The worker lives in the other thread, so the call is queued there and waits if that thread's
    // event loop is not running yet.
    emit readyToDownload();
    QTimer::singleShot(1000, this, [this] {
        // A download that already ended must keep its final status text.
        if (m_bDownloading)
            m_pTimer->start(500);
    });
}

void Patchwell::slot_filesize(double llFileSize)
{
    // The factor is 1/1024: 10485760 bytes become 10240 KB.
    m_dFileSizeKB = llFileSize * 0.0009765625;
}

void Patchwell::slot_dotimingwork()
{
    UpdateProgress();
}

void Patchwell::UpdateProgress()
{
    // The package grows under its part name and is renamed when complete.
    qint64 size = 0;
    for (const QString& path : {g_pUpdate->GetPartPath(), g_pUpdate->GetSavePath()}) {
        const QFileInfo info(path);
        if (!path.isEmpty() && info.isFile()) {
            size = info.size();
            break;
        }
    }
    if (m_dFileSizeKB > 0) {
        // A file past the reported size leaves the bar as it is; the check
        // also keeps a tiny reported size from overflowing the conversion.
        const double percent = size / 1024.0 / m_dFileSizeKB * 100;
        // With 5242880 bytes on disk and 10240 KB expected, 5120 / 10240 * 100 sets the bar to 50.
        if (percent <= 100)
            ui->progressBar->setValue(static_cast<int>(percent));
    }
    QString text = tr("程序下载中");
    // The figures appear only once there is data on disk; the same example reads "(5.0/10.0MB)".
    if (size > 0) {
        text += QStringLiteral("(") + QString::number(size / 1048576.0, 'f', 1) + QStringLiteral("/") +
                QString::number(m_dFileSizeKB / 1024.0, 'f', 1) + QStringLiteral("MB)");
    }
    ui->label->setText(text);
}

void Patchwell::slot_downloadSuccess()
{
    // Cleared first, so that the delayed timer start in OnBtnStartUpdate does nothing when the
    // transfer took less than a second.
    m_bDownloading = false;
    m_pTimer->stop();
    ui->progressBar->setValue(100);
    ui->label->setText(tr("下载已完成"));
    // The short delay returns to the event loop, so the full bar can be painted before the package
    // is read and checked in this same thread.
    QTimer::singleShot(50, this, &Patchwell::MarkDownloadedAndInstall);
}

void Patchwell::MarkDownloadedAndInstall()
{
    // A missing or read-only version.ini costs the record, not the install:
    // a forced update must end one way or the other.
    WriteVersionIni(m_strAppDir, "IsDownload", 1);
    OnBtnConfirm();
}

void Patchwell::OnBtnConfirm()
{
    QString why;
    if (m_bDowngradeRefused) {
        UpdaterLog(QStringLiteral("installer refused: the offered version is older than the installed one"));
        ShowFailure(true);
        return;
    }
    // The earlier result in m_bIsDownload is not relied on. The package stays open from this check
    // to StartDetached, so what is started is what was checked, even if the path is replaced in
    // between.
    const CheckedPackage package =
        CheckedPackage::Open(g_pUpdate->GetSavePath(), m_strFileHash, g_pUpdate->m_signKeys,
                             g_pUpdate->GetSignaturePath(), g_pUpdate->m_limits.packageMaxBytes, &why);
    if (!package.ok()) {
        UpdaterLog(QStringLiteral("installer refused: %1").arg(why));
        ShowFailure(true);
        return;
    }
    // The desk ends for an installer only when it can learn that one runs.
    if (!WriteBeginLoad(m_strAppDir, 1, &why)) {
        UpdaterLog(QStringLiteral("installer not started: begin_load=1 cannot be recorded: %1").arg(why));
        ShowFailure(true);
        return;
    }
    std::vector<std::string> args;
    if (m_bForce)
        args.emplace_back("/verysilent");
    const QString program = m_strAppDir + QStringLiteral("/") + Local8BitToQString(g_pUpdate->m_strSaveName);
    if (!StartDetached(package, program, args, &why)) {
        // The desk must not exit for an installation that is not running.
        QString undo;
        if (!WriteBeginLoad(m_strAppDir, 0, &undo))
            UpdaterLog(QStringLiteral("begin_load could not be set back to 0: %1").arg(undo));
        UpdaterLog(QStringLiteral("installer could not be started: %1").arg(why));
        ShowFailure(true);
        return;
    }
    // Reached only with begin_load=1 recorded and the installer started; each failure above
    // returns with the updater still running.
    m_fnEndProcess();
}

void Patchwell::OnBtnSkip()
{
    // If the choice cannot be recorded, the window stays open.
    if (WriteVersionIni(m_strAppDir, "IsSkip", 1))
        close();
}

void Patchwell::slot_NetTimeOut()
{
    ShowFailure(false);
}

void Patchwell::ShowFailure(bool refused)
{
    // Lets OnBtnStartUpdate begin a new transfer after the failure.
    m_bDownloading = false;
    if (m_pTimer)
        m_pTimer->stop();
    // Parented: the window is frameless and on top, and would hide a
    // free-standing box.
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(refused ? kRefusedTitle : kFailTitle),
                    QString::fromUtf8(refused ? kRefusedText : kFailText), QMessageBox::Ok, this,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确 定"));
    // exec runs its own event loop, in which a running timer would go on updating the page behind
    // the box; hence the stop above. The lines below wait until the box is closed.
    box.exec();
    // A forced update hid the window's buttons; after a failure the user
    // still needs a way out.
    ui->minButton->show();
    ui->closeButton->show();
}

// ---- address update ------------------------------------------------------------

bool Patchwell::UpdateAddress()
{
    CAddressUpdate update(*g_pUpdate);
    const bool installed = update.Run();
    // The results are copied whether or not Run succeeded, because update is gone once this
    // returns.
    m_strNewAddrVersion = update.m_strNewAddrVersion;
    m_strAddrFileHash = update.m_strAddrFileHash;
    m_bIsLastAddrVersion = update.m_bIsLastAddrVersion;
    return installed;
}
