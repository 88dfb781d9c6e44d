/*
 * Starts real servers for the updater's tests as child processes: nginx, a scripted Python server,
 * vsftpd and an Xvfb display. For nginx and vsftpd it reserves a loopback port, writes a
 * configuration into a temporary directory, starts the program and polls until the port accepts,
 * retrying with a fresh peer if it does not. The scripted server prints its own port, and Xvfb
 * reports its display number through a pipe. A null or false result leaves a reason in why.
 * Destroying a peer ends its server; the display lasts until the test process exits.
 */
#include "peers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QRandomGenerator>
#include <QUuid>

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <cstdlib>

namespace peers {

namespace {

// Empty perms leave the file with the mode it was created with. Permissions are applied only after
// the text is written and the file closed, so a file can end up read-only for its owner.
bool WriteText(const QString& path, const QByteArray& text, QFile::Permissions perms = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(text);
    file.close();
    return perms == QFile::Permissions() || file.setPermissions(perms);
}

// Tries PATH first, then the sbin directories, which an ordinary user's PATH often lacks. The
// words "is not installed" matter: fixture::ReportMissingPeer searches for them to skip a test
// instead of failing it.
QString Program(const char* name, QString* why)
{
    QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(QString::fromLatin1(name), {"/usr/sbin", "/sbin"});
    if (path.isEmpty())
        *why = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(name));
    return path;
}

// Lets an unprivileged server user read the files a test serves.
void OpenForReading(const QString& dir)
{
    // Adds up to mode 0755: others may list and enter the directory but not change it. Files
    // inside keep their own modes.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                   QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

}  // namespace

// Gives a user such as "upd" plus 8 hex digits and a password of 32 hex digits. Neither can
// contain a colon, so both fit unescaped into the colon-separated htpasswd, passwd and shadow
// lines and into PEER_LOGIN.
Login Login::Random()
{
    return {QStringLiteral("upd") + QUuid::createUuid().toString(QUuid::Id128).left(8),
            QUuid::createUuid().toString(QUuid::Id128)};
}

// Asks the server to end and gives it 5 seconds, then kills it and waits up to 5 more, so
// destroying a peer can block for about 10 seconds.
Peer::~Peer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

// Reserves a loopback port by binding to it without ever listening. A connection to it is
// therefore refused until the real server listens, which is what lets PortAccepts tell the two
// apart.
HeldPort::HeldPort()
{
    // Close-on-exec keeps the reserving socket out of the servers started later, so this object
    // alone decides how long the port is held.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // SO_REUSEADDR after the bind: the server's listening socket may join,
    // a socket that binds without it may not.
    const int one = 1;
    // The address still has port 0 here, so the kernel picks a free port; getsockname then reads
    // back which one.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_port = ntohs(addr.sin_port);
}

HeldPort::~HeldPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

namespace {

// Applies separately to the program's start and to the port's opening, so WaitForListening can
// take up to twice this long.
constexpr int kPeerStartMs = 60000;

bool PortAccepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return up;
}

}  // namespace

bool WaitForListening(QProcess& process, int port)
{
    if (!process.waitForStarted(kPeerStartMs))
        return false;
    QElapsedTimer clock;
    clock.start();
    // waitForFinished(50) is also the pause between two probes: it returns false after 50 ms while
    // the server lives, and true at once when it ends.
    while (!PortAccepts(port)) {
        // A server that could not listen has ended: no need to wait on.
        if (clock.elapsed() >= kPeerStartMs || process.state() == QProcess::NotRunning ||
            process.waitForFinished(50))
            return false;
    }
    return true;
}

// ---- nginx ---------------------------------------------------------------------

std::unique_ptr<HttpPeer> HttpPeer::Start(const QString& root, const Login& login, QString* why, bool tls)
{
    const QString nginx = Program("nginx", why);
    if (nginx.isEmpty())
        return nullptr;
    const QString openssl = tls ? Program("openssl", why) : QString();
    if (tls && openssl.isEmpty())
        return nullptr;
    // Each attempt builds a new peer, hence a new port and directory; the failed one is destroyed
    // first, which ends its process. After a late success why may still hold an earlier attempt's
    // message, so callers must go by the returned pointer.
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto peer = std::make_unique<HttpPeer>();
        const QString dir = peer->m_dir.path();
        OpenForReading(dir);
        OpenForReading(root);
        peer->m_port = peer->m_held.port();
        peer->m_tls = tls;
        QString listen = QStringLiteral("listen 127.0.0.1:%1;").arg(peer->m_port);
        if (tls) {
            // Makes a self-signed certificate valid for one day, with an unencrypted key so that
            // nginx can load it without asking for a passphrase.
            QProcess make;
            make.setStandardOutputFile(QProcess::nullDevice());
            make.setStandardErrorFile(QProcess::nullDevice());
            make.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                                 "/CN=127.0.0.1", "-keyout", dir + "/key.pem", "-out", dir + "/cert.pem"});
            make.waitForFinished(60000);
            listen = QStringLiteral("listen 127.0.0.1:%1 ssl;\n    ssl_certificate %2/cert.pem;\n"
                                    "    ssl_certificate_key %2/key.pem;")
                         .arg(peer->m_port)
                         .arg(dir);
        }
        WriteText(dir + "/htpasswd", (login.user + ":{PLAIN}" + login.password + "\n").toUtf8(),
                  QFile::ReadOwner | QFile::ReadOther);
        // With the daemon and master process off, the started process is itself the server, so its
        // state shows whether nginx lives and terminate() reaches it.
        QString conf = QStringLiteral(
            "daemon off;\nmaster_process off;\nworker_processes 1;\npid %1/nginx.pid;\nerror_log %1/error.log;\n"
            "events { worker_connections 64; }\n"
            "http {\n  access_log off;\n  client_body_temp_path %1/body;\n  proxy_temp_path %1/proxy;\n"
            "  fastcgi_temp_path %1/fastcgi;\n  uwsgi_temp_path %1/uwsgi;\n  scgi_temp_path %1/scgi;\n"
            "  default_type application/octet-stream;\n"
            "  server {\n    %2\n    root %3;\n    auth_basic \"updates\";\n"
            "    auth_basic_user_file %1/htpasswd;\n  }\n}\n");
        WriteText(dir + "/nginx.conf", conf.arg(dir, listen, root).toUtf8());
        peer->m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The -e option names the log used before the configuration is read, so early errors also
        // land in the file quoted below.
        peer->m_process.start(nginx, {"-p", dir, "-e", dir + "/error.log", "-c", dir + "/nginx.conf"});
        if (WaitForListening(peer->m_process, peer->m_port))
            return peer;
        QFile log(dir + "/error.log");
        log.open(QIODevice::ReadOnly);
        *why = QStringLiteral("nginx did not start: ") + QString::fromUtf8(log.readAll());
    }
    return nullptr;
}

QString HttpPeer::base() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(m_port);
}

// ---- scripted server --------------------------------------------------------------

constexpr int kScriptedStartMs = 150000;

std::unique_ptr<ScriptedPeer> ScriptedPeer::Start(const QString& root, const Login& login, QString* why)
{
    // The interpreter chosen at build time wins; python3 from the search path is used only if that
    // one cannot be executed.
    QString python = QStringLiteral(UPDATER_PYTHON);
    if (!QFileInfo(python).isExecutable())
        python = Program("python3", why);
    if (python.isEmpty())
        return nullptr;
    auto peer = std::make_unique<ScriptedPeer>();
    peer->m_root = root;
    // Starts from the system environment because setProcessEnvironment replaces the whole set.
    // Passing the login this way keeps it off the command line.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PEER_LOGIN", login.user + ":" + login.password);
    peer->m_process.setProcessEnvironment(env);
    peer->m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer->m_process.start(python, {QStringLiteral(UPDATER_PEERS_DIR "/scripted_server.py"), "--root", root});
    // Generous: a CI machine's busiest minute has started python in tens of
    // seconds. The wait ends as soon as the line comes or python ends.
    QElapsedTimer waited;
    waited.start();
    QByteArray line;
    // The port line may arrive in pieces, so output is gathered up to a newline. The lower bound
    // of 1 matters: if the clock passes from 149999 to 150001 between the two reads, the remainder
    // is -1, which Qt takes as no time limit.
    while (!line.contains('\n') && waited.elapsed() < kScriptedStartMs &&
           peer->m_process.waitForReadyRead(int(std::max<qint64>(1, kScriptedStartMs - waited.elapsed()))))
        line += peer->m_process.readAllStandardOutput();
    if (!line.startsWith("PORT ")) {
        const bool ended = peer->m_process.state() == QProcess::NotRunning;
        *why = QStringLiteral("the scripted server did not start: %1 after %2 s (%3)")
                   .arg(ended ? QStringLiteral("it ended with %1").arg(peer->m_process.exitCode())
                              : QStringLiteral("no port line"))
                   .arg(waited.elapsed() / 1000)
                   .arg(python);
        return nullptr;
    }
    // "PORT 40123" and its newline become 40123: five characters are dropped, then the newline is
    // trimmed.
    peer->m_port = line.mid(5).trimmed().toInt();
    return peer;
}

QString ScriptedPeer::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

// Reads requests.log under the served root afresh on each call, one entry per non-empty line; the
// list is empty if the file cannot be opened.
QStringList ScriptedPeer::requests() const
{
    QFile log(m_root + "/requests.log");
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
}

// ---- vsftpd -------------------------------------------------------------------------

std::unique_ptr<FtpPeer> FtpPeer::Start(const QString& root, const Login& login, QString* why)
{
    const QString vsftpd = Program("vsftpd", why);
    if (vsftpd.isEmpty())
        return nullptr;
    const QString unshare = Program("unshare", why);
    if (unshare.isEmpty())
        return nullptr;
    // Mounting over /etc/passwd needs root. The phrase "needs root" makes
    // fixture::ReportMissingPeer skip the test.
    if (::geteuid() != 0) {
        *why = QStringLiteral("the FTP peer needs root for its private mount namespace");
        return nullptr;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto peer = std::make_unique<FtpPeer>();
        const QString dir = peer->m_dir.path();
        OpenForReading(dir);
        OpenForReading(root);
        QDir(dir).mkpath("empty");
        OpenForReading(dir + "/empty");
        peer->m_port = peer->m_held.port();

        // The user exists only in copies of passwd and shadow that the
        // server's own mount namespace lays over the system's.
        QFile passwd("/etc/passwd"), shadow("/etc/shadow");
        passwd.open(QIODevice::ReadOnly);
        shadow.open(QIODevice::ReadOnly);
        // The $6$ prefix selects SHA-512 crypt, followed by 16 salt characters.
        const QByteArray salt = "$6$" + QUuid::createUuid().toString(QUuid::Id128).left(16).toLatin1();
        // crypt_r needs this zeroed before first use, and hash points into it, so it must stay
        // alive until the shadow line is built.
        crypt_data data{};
        const char* hash = crypt_r(login.password.toUtf8().constData(), salt.constData(), &data);
        WriteText(dir + "/passwd", passwd.readAll() + (login.user + ":x:4242:4242::" + root + ":/bin/sh\n").toUtf8());
        WriteText(dir + "/shadow", shadow.readAll() + (login.user + ":" + hash + ":19000:0:99999:7:::\n").toUtf8(),
                  QFile::ReadOwner);
        WriteText(dir + "/pam", "auth required pam_unix.so\naccount required pam_unix.so\n"
                                "session required pam_permit.so\n");
        QString conf = QStringLiteral(
            "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
            "anonymous_enable=NO\nlocal_enable=YES\nwrite_enable=NO\nlocal_root=%2\nsecure_chroot_dir=%3/empty\n"
            "pam_service_name=vsftpd\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\nuserlist_enable=NO\n"
            "xferlog_enable=NO\nvsftpd_log_file=%3/vsftpd.log\npasv_enable=YES\npasv_address=127.0.0.1\n"
            "use_localtime=NO\nhide_ids=YES\ndelay_failed_login=0\n");
        WriteText(dir + "/vsftpd.conf", conf.arg(peer->m_port).arg(root, dir).toUtf8(), QFile::ReadOwner | QFile::WriteOwner);
        // The word sh after the script becomes $0, so dir is $1 and the server's path $2. The &&
        // chain starts vsftpd only if all three mounts succeeded, and exec puts it in the shell's
        // place, so terminate() reaches the server itself.
        const QString script = QStringLiteral(
            "mount --bind \"$1/passwd\" /etc/passwd && mount --bind \"$1/shadow\" /etc/shadow && "
            "mount --bind \"$1/pam\" /etc/pam.d/vsftpd && exec \"$2\" \"$1/vsftpd.conf\"");
        peer->m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer->m_process.start(unshare, {"--mount", "--propagation", "private", "sh", "-c", script, "sh", dir, vsftpd});
        if (WaitForListening(peer->m_process, peer->m_port))
            return peer;
        *why = QStringLiteral("vsftpd did not start (exit %1)").arg(peer->m_process.exitCode());
        // One failed exit is retried, but a second attempt that also ends with a non-zero code
        // stops the loop.
        if (peer->m_process.state() == QProcess::NotRunning && peer->m_process.exitCode() != 0 && attempt > 0)
            break;
    }
    return nullptr;
}

QString FtpPeer::base() const
{
    return QStringLiteral("ftp://127.0.0.1:%1").arg(m_port);
}

// ---- X server -----------------------------------------------------------------------

bool EnsureDisplay(QString* why)
{
    // The first call does the work and later calls repeat its outcome; an empty failure means the
    // display runs. server is static so that the exit handler, which captures nothing, can reach
    // it.
    static QString failure;
    static bool done = false;
    static pid_t server = 0;
    if (done) {
        *why = failure;
        return failure.isEmpty();
    }
    done = true;
    const QString program = Program("Xvfb", &failure);
    if (program.isEmpty()) {
        *why = failure;
        return false;
    }
    const QByteArray path = QFile::encodeName(program);
    // Test programs start in parallel: each asks for its own random display
    // number rather than letting every Xvfb probe from :0 up, and tries
    // another when that one is taken. No GLX: the tests draw nothing with GL.
    QByteArray number;
    for (int attempt = 0; attempt < 20 && number.isEmpty(); ++attempt) {
        const QByteArray display = ":" + QByteArray::number(QRandomGenerator::global()->bounded(100, 30000));
        int fds[2];
        if (::pipe(fds) != 0)
            break;
        // The write end stays open across exec, and Xvfb writes its display number and a newline
        // to it once it is ready.
        const QByteArray fd = QByteArray::number(fds[1]);
        server = ::fork();
        if (server == 0) {
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, 2);  // "server already active" on a taken number is no news
                ::close(null);
            }
            ::execl(path.constData(), "Xvfb", display.constData(), "-displayfd", fd.constData(), "-screen", "0",
                    "1024x768x24", "-nolisten", "tcp", "-extension", "GLX", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // With the parent's write end closed, read reports end of file if Xvfb dies, instead of
        // blocking; number then stays empty and another display is tried.
        char c;
        while (server > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        // The check on server matters after a failed fork: kill with -1 would signal every process
        // the user may reach. Waiting for the child leaves no zombie behind.
        if (server > 0 && number.isEmpty()) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
        }
    }
    if (number.isEmpty()) {
        failure = *why = QStringLiteral("Xvfb did not start");
        return false;
    }
    ::setenv("DISPLAY", (":" + number).constData(), 1);
    // Registered only on success, so it ends and reaps the one Xvfb that was kept.
    std::atexit([] {
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
    });
    return true;
}

}  // namespace peers
