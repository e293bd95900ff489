#include "program_fixture.h"

#include <QFile>

#include <cstdio>

#include <dlfcn.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <zlib.h>

namespace torva::test
{
namespace
{

// The network library of the running program, which it opens when its first request goes out.
class ProgramNetwork : public ProgramFixture
{
protected:
    // Which of the libraries (parts of file names) the running program has mapped.
    std::string Mapped(const QStringList &libraries) const
    {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(first.processId()));
        if (!maps.open(QIODevice::ReadOnly))
            return "(no map)";
        const QString text = QString::fromLatin1(maps.readAll());
        QStringList found;
        for (const QString &library : libraries) {
            if (text.contains(library))
                found.append(library);
        }
        return found.join(QLatin1Char(' ')).toStdString();
    }

    // libcurl and some of the libraries only it brings.
    const QStringList curlAndChain = {QStringLiteral("/libcurl.so"), QStringLiteral("/libnghttp2"),
                                      QStringLiteral("/librtmp"), QStringLiteral("/libssh2")};
};

// A start on a fresh profile maps none of the network library's chain up to the sign-in page;
// the sign-in's first request opens it, and the session starts through it. GnuTLS, which the
// library brings only for rtmp, is not started: its start reads the system priority file, here
// one of the test's own, watched for opens.
TEST_F(ProgramNetwork, TheSignInPageComesWithoutTheNetworkLibraryAndTheSignInOpensIt)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    const QString priorities = install.Dir() + QStringLiteral("/gnutls-config");
    QFile file(priorities);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[overrides]\n");
    file.close();
    moreEnvironment.insert(QStringLiteral("GNUTLS_SYSTEM_PRIORITY_FILE"), priorities);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, priorities.toLocal8Bit().constData(), IN_OPEN), 0);

    ASSERT_NO_FATAL_FAILURE(StartWithoutAccount());
    EXPECT_EQ(Mapped(curlAndChain), "");
    EXPECT_EQ(service.CountOf("token"), 0u);
    ASSERT_NO_FATAL_FAILURE(TypeLogin(QStringLiteral("pass")));
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }))
        << first.readAllStandardError().toStdString();
    EXPECT_EQ(Mapped({QStringLiteral("/libcurl.so")}), "/libcurl.so");
    if (Mapped({QStringLiteral("/libgnutls")}).empty()) {
        std::puts("this libcurl brings no GnuTLS");
    } else {
        inotify_event events[4];
        EXPECT_LT(read(watch, events, sizeof events), 0) << "GnuTLS read its priority file";
    }
    close(watch);
    Quit(first);
}

// Where "libcurl.so.4" is a library without its functions, the program still starts: each
// request fails as an unreachable service does, saying what is wrong with the library, the
// program keeps trying and ends in order.
TEST_F(ProgramNetwork, ALibcurlWithoutItsFunctionsLeavesTheProgramOfflineAndTrying)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    Dl_info zlib{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&zlibVersion), &zlib), 0);
    const QString libs = install.Dir() + QStringLiteral("/wrong-libs");
    ASSERT_TRUE(QDir().mkpath(libs));
    ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(zlib.dli_fname),
                            libs + QStringLiteral("/libcurl.so.4")));
    moreEnvironment.insert(QStringLiteral("LD_LIBRARY_PATH"), libs);
    StoreSession([] { VeltoOpts->SetWriteLog(true); });

    Launch(first, QStringLiteral("xcb"));
    ASSERT_TRUE(WindowShows(20000)) << first.readAllStandardError().toStdString();
    const QString failure = QStringLiteral("ErrCode = 2 (libcurl.so.4 lacks curl_global_init)");
    ASSERT_TRUE(processEventsUntil([&] { return TodaysLog().count(failure) >= 2; }))
        << TodaysLog().toStdString();
    GrabScreen(QStringLiteral("network_library_unusable.png"));
    EXPECT_EQ(service.CountOf("execute.getAccInfo"), 0u);
    Quit(first);
}

} // namespace
} // namespace torva::test
