#include "fixture.h"

#include "peers.h"
#include "profile_ini.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>

#include <filesystem>
#include <system_error>

namespace fixture {

// Each line names the library whose objects it lets go. The GL drivers that
// Qt's xcb plugin would load (and unload, leaving an unnamed module) are kept
// out of the process instead: see kWindowEnvironment.
const char* const kLeakSuppressions = "leak:libqoffscreen.so\nleak:libqxcb.so\nleak:libdbus-1.so\n";
const char* const kWindowEnvironment[1][2] = {{"QT_XCB_GL_INTEGRATION", "none"}};
bool g_haveDisplay = false;
QString g_noDisplayWhy;

InstallDir::InstallDir()
{
    EXPECT_TRUE(m_dir.isValid());
}

void InstallDir::write(const QString& name, const QByteArray& bytes) const
{
    WriteFile(file(name), bytes);
}

QByteArray InstallDir::read(const QString& name) const
{
    return ReadFile(file(name));
}

bool InstallDir::exists(const QString& name) const
{
    return QFile::exists(file(name));
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    out.write(bytes);
}

QByteArray ReadFile(const QString& path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return QByteArray();
    return in.readAll();
}

QString IniValue(const QString& path, const QString& key)
{
    const ProfileIni ini = ProfileIni::Load(path);
    const int slash = key.indexOf('/');
    return DecodeGbk(ini.value(key.left(slash).toLatin1(), key.mid(slash + 1).toLatin1(), QByteArray()));
}

void ReportMissingPeer(const QString& why)
{
    if (why.contains(QLatin1String("is not installed")) || why.contains(QLatin1String("needs root")))
        GTEST_SKIP() << why.toStdString();
    FAIL() << why.toStdString();
}

QString Md5Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QByteArray RecordingInstaller(const QString& record)
{
    return "#!/bin/sh\necho \"run:$*\" >> '" + QFile::encodeName(record) + "'\n";
}

}  // namespace fixture

// Qt's platform plugins and the D-Bus library they load keep some objects
// until the process ends; a sanitizer build would call that a leak.
extern "C" const char* __lsan_default_suppressions()
{
    return fixture::kLeakSuppressions;
}

// The tests' entry point: an X server when the program needs one, then the
// application object the updater's classes expect.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    for (const auto& variable : fixture::kWindowEnvironment)
        qputenv(variable[0], variable[1]);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
#ifdef UPDATER_TEST_NEEDS_DISPLAY
    fixture::g_haveDisplay = peers::EnsureDisplay(&fixture::g_noDisplayWhy);
#endif
    if (!fixture::g_haveDisplay)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

bool fixture::SetMode(const QString& path, unsigned mode)
{
    std::error_code error;
    std::filesystem::permissions(QFile::encodeName(path).toStdString(), std::filesystem::perms(mode), error);
    return !error;
}

unsigned fixture::ModeOf(const QString& path)
{
    std::error_code error;
    const auto status = std::filesystem::status(QFile::encodeName(path).toStdString(), error);
    return error ? 0u : static_cast<unsigned>(status.permissions()) & 07777u;
}

bool fixture::HardLink(const QString& from, const QString& to)
{
    std::error_code error;
    std::filesystem::create_hard_link(QFile::encodeName(from).toStdString(), QFile::encodeName(to).toStdString(), error);
    return !error;
}
