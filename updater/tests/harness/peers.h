// Internal test header: real servers on 127.0.0.1 for the updater's tests,
// each started in its own temp dir and stopped by its destructor, and an X
// server for the window. Each Start returns null, with the reason, when the
// server's program is not installed (the caller then skips).
// Thread contract: use from the test's main thread only.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace peers {

// A random login for one test run; never a fixed secret.
struct Login {
    QString user;
    QString password;
    static Login Random();
};

// A port on 127.0.0.1 kept by a socket that is bound but never listens:
// connects to it are refused and no other test can take it, while a server
// started on it (nginx and vsftpd set SO_REUSEADDR) may still listen there.
// A port found free and closed again could go to another test first.
class HeldPort {
public:
    HeldPort();
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

class Peer {
public:
    virtual ~Peer();
    int port() const { return m_port; }
    // Base of the URLs, e.g. "http://127.0.0.1:4242"; no separator at its end.
    virtual QString base() const = 0;

protected:
    QProcess m_process;
    QTemporaryDir m_dir;
    int m_port = 0;
};

// nginx serving root under Basic authentication.
class HttpPeer : public Peer {
public:
    // tls: serve https with a self-signed certificate that no client trusts.
    static std::unique_ptr<HttpPeer> Start(const QString& root, const Login& login, QString* why, bool tls = false);
    QString base() const override;

private:
    HeldPort m_held;  // the port nginx is started on
    bool m_tls = false;
};

// The scripted misbehaving server (peers/scripted_server.py).
class ScriptedPeer : public Peer {
public:
    static std::unique_ptr<ScriptedPeer> Start(const QString& root, const Login& login, QString* why);
    QString base() const override;
    // Request lines received so far ("GET /files/x").
    QStringList requests() const;

private:
    QString m_root;
};

// vsftpd with one local user whose password is checked; the user exists
// only inside a private mount namespace of the server.
class FtpPeer : public Peer {
public:
    static std::unique_ptr<FtpPeer> Start(const QString& root, const Login& login, QString* why);
    QString base() const override;

private:
    HeldPort m_held;  // the port vsftpd is started on
};

// Starts Xvfb on a free display and points DISPLAY at it, once per process.
// Returns false, with the reason, when Xvfb is absent or does not start.
bool EnsureDisplay(QString* why);

// Waits until the process, once started, accepts on 127.0.0.1:port; false
// when it ends first, or after a minute: a bound for a hang, not a speed (a
// starved machine takes seconds to start a server).
bool WaitForListening(QProcess& process, int port);

}  // namespace peers
