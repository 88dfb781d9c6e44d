// Internal test header: a throw-away installation directory and file
// helpers shared by the updater's tests. Main thread only.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace fixture {

// Set by the test main: whether an X server runs, and why not.
extern bool g_haveDisplay;
// Leaks of third-party libraries a sanitizer build is told to ignore.
extern const char* const kLeakSuppressions;
extern QString g_noDisplayWhy;
// Set in every process that opens a window: no GL integration, so the
// window tests behave alike whatever GL drivers the machine has.
extern const char* const kWindowEnvironment[1][2];

class InstallDir {
public:
    InstallDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.path() + "/" + name; }
    void write(const QString& name, const QByteArray& bytes) const;
    QByteArray read(const QString& name) const;
    bool exists(const QString& name) const;

private:
    QTemporaryDir m_dir;
};

void WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);
// Permission bits of a file, set exactly (unlike QFile::setPermissions, whose
// flags mix owner and user); false when they cannot be set.
bool SetMode(const QString& path, unsigned mode);
unsigned ModeOf(const QString& path);
// A second name for the file at from; false when it cannot be made.
bool HardLink(const QString& from, const QString& to);
// A value ("Section/key") of a GBK INI file as the desk reads it.
QString IniValue(const QString& path, const QString& key);
QString Md5Hex(const QByteArray& bytes);
// A shell script that appends its arguments to record, one line per run.
QByteArray RecordingInstaller(const QString& record);
// A peer that did not start: the test is skipped when the server's program
// is not installed, and fails for any other reason.
void ReportMissingPeer(const QString& why);
// Waits, spinning the event loop, until predicate holds or ms pass.
template <class Predicate>
bool WaitFor(Predicate predicate, int ms);

}  // namespace fixture

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

template <class Predicate>
bool fixture::WaitFor(Predicate predicate, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!predicate()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

#define SKIP_WITHOUT(peer, why) \
    if (!(peer))                \
    return fixture::ReportMissingPeer(why)
