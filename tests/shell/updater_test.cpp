#include "controller_fixture.h"
#include "fake_areas.h"

#include "foundation/file_checks.h"
#include "foundation/identity.h"
#include "foundation/lang_strings.h"
#include "foundation/log.h"
#include "foundation/message_bus.h"
#include "foundation/paths.h"
#include "platform/message_target.h"
#include "platform/named_lock.h"
#include "platform/resource_pack.h"
#include "render/emoji_man.h"
#include "shell/controller.h"
#include "shell/main_window.h"
#include "shell/updater.h"
#include "store/velto_opts.h"
#include "support/test_ca.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace torva::test
{
namespace
{

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The real main window with its real updater on the program's controller, signed in against the
// double, with a test authority as the update-signing anchor of ui.dll. What the window tells the
// controller and the notices it shows are recorded.
class UpdaterFixture : public ControllerFixture
{
protected:
    void SetUp() override
    {
        ControllerFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Before any request runs, so that no worker reads the resources while they change.
        ResourcePackWriter writer;
        for (uint32_t id : VeltoWork.ResModule->dataIds())
            writer.addDataBlock(id, VeltoWork.ResModule->dataBlock(id));
        writer.addDataBlock(kUpdateAnchorsResId,
                            MakeRootsBlock({{anchor.CommonName(), anchor.CertPem()}}));
        auto pack = std::make_shared<ResourcePack>();
        ASSERT_TRUE(pack->loadFromBytes(writer.toBytes()));
        VeltoWork.ResModule = pack;
        // The emoji catalogue reads its sheets from the pack in use.
        CreateEmojiMan();
        VeltoOpts->SetWriteLog(true);
        SignInAndSync();

        window = std::make_unique<TfrmVelto>();
        testWindow = frmVelto;
        frmVelto = window.get();
        window->ApplySkin();
        window->ApplyLanguage();
        window->Areas.Toasts = std::make_unique<FakeToasts>(log);
        window->Areas.Viewer = std::make_unique<FakeViewer>(log);
        VeltoWork.GetHostWnd = [this] { return host.handle(); };
    }

    void TearDown() override
    {
        if (testWindow)
            frmVelto = testWindow;
        window.reset();
        VeltoWork.GetHostWnd = [] { return frmMain ? frmMain->Handle() : TWndHandle(0); };
    }

    TUpdater &Updater() { return static_cast<TUpdater &>(*window->Areas.Updater); }

    static QByteArray FakeInstaller() { return ReadAll(QStringLiteral(TORVA_FAKE_INSTALLER)); }

    QByteArray Installer(uint16_t minor, uint16_t release, const QString &signer)
    {
        return MakeInstaller(FakeInstaller(), 1, minor, release, 0, anchor.IssueSigner(signer));
    }

    static size_t Downloads(const ServiceDouble &service)
    {
        return service.CountOf(QUrl(UpdateDownloadUrl()).path().toStdString());
    }

    static qsizetype LogLines(const QString &line)
    {
        return QString::fromUtf8(ReadAll(GetLogFileName())).count(line);
    }

    bool ClosedProgram() const
    {
        return std::count(toHost.begin(), toHost.end(),
                          std::pair<uint32_t, uint64_t>(WM_CLOSE, 0)) != 0;
    }

    // The folders the updater ran installers from.
    static QStringList RunFolders()
    {
        return QDir(GetUpdateDir()).entryList({QStringLiteral("run-*")}, QDir::Dirs);
    }

    // A version answer as the service gives it, with no installer on disk yet.
    static TVerInfo Offer(uint16_t major, uint16_t minor, uint16_t release)
    {
        TVerInfo info;
        info.Major = major;
        info.Minor = minor;
        info.Release = release;
        return info;
    }

    TestCa anchor{QStringLiteral("Torva Update Signing CA")};
    CallLog log;
    std::unique_ptr<TfrmVelto> window;
    TMainWindowOps *testWindow = nullptr;
    std::vector<std::pair<uint32_t, uint64_t>> toHost;
    MessageTarget host{[this](AppMessage &m) {
        toHost.emplace_back(m.Msg, m.WParam);
        return int64_t(0);
    }};
};

// The whole road: the ten-minute job asks, the service offers a newer version, the installer is
// downloaded and checked, the main button turns into the install button with a notice, and
// pressing it runs a private copy of the checked bytes with the installer's switches and ends
// the program.
TEST_F(UpdaterFixture, ANewerVersionIsDownloadedCheckedAndRun)
{
    const QByteArray installer = Installer(3, 3, ExpectedPublisher());
    service->OfferVersion(1, 3, 3);
    service->SetInstaller(installer.toStdString());

    Controller().TenMinuteJob();
    ASSERT_TRUE(RunUntil([&] { return window->InUpdateMode(); }));
    EXPECT_EQ(service->CountOf("execute.getVerInfo"), 1u);
    EXPECT_EQ(Downloads(*service), 1u);
    EXPECT_EQ(log, CallLog{"Toasts.ShowInfo(Torva Messenger)"});
    EXPECT_FALSE(Updater().Downloading);

    window->BtnMainClick();
    EXPECT_FALSE(window->InUpdateMode());
    EXPECT_TRUE(RunUntil([&] { return ClosedProgram(); }));
    const QStringList runs = RunFolders();
    ASSERT_EQ(runs.size(), 1);
    const QString folder = QDir(GetUpdateDir()).filePath(runs.front());
    const QString copy = folder + QStringLiteral("/torvasetup.exe");
    const QString argsFile = copy + QStringLiteral(".args");
    const QStringList expected = {
        QStringLiteral("/UPDMUTEX"),         NamedLock::pathFor(InstanceMutexName()),
        QStringLiteral("/SILENT"),           QStringLiteral("/NOCANCEL"),
        QStringLiteral("/SUPPRESSMSGBOXES"), QStringLiteral("/DIR=") + GetExeDir()};
    const QString expectedText = expected.join(u'\n') + u'\n';
    ASSERT_TRUE(RunUntil([&] { return QString::fromUtf8(ReadAll(argsFile)) == expectedText; }))
        << ReadAll(argsFile).toStdString();
    EXPECT_EQ(ReadAll(copy), installer);
    // The copy and its folder are the user's alone.
    const auto forOthers = [](const QString &path) {
        return QFileInfo(path).permissions() &
               ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                 QFile::WriteUser | QFile::ExeUser);
    };
    EXPECT_TRUE(QFileInfo(copy).isExecutable());
    EXPECT_EQ(forOthers(copy), QFile::Permissions());
    EXPECT_EQ(forOthers(folder), QFile::Permissions());
    EXPECT_EQ(LogLines(QStringLiteral("Update: RunNewProcess success")), 1);
}

// Downloads that must not be announced: each is downloaded, found wanting and written to the
// log, and the main button stays as it was. The service's waiver of the signer check does not
// let another publisher's installer through.
TEST_F(UpdaterFixture, AnInstallerThatFailsItsChecksIsRefusedAndReported)
{
    struct Row {
        const char *Name;
        uint16_t OfferedRelease;
        bool SkipSignerCheck;
        QByteArray Bytes;
        const char *LogLine; // null: nothing beyond the version is wrong
    };
    QByteArray tampered = Installer(3, 3, ExpectedPublisher());
    tampered[20] = char(tampered[20] ^ 0x20);
    const Row rows[] = {
        {"tampered", 3, false, tampered, "Update: File signature invalid"},
        {"another publisher, waived", 3, true, Installer(3, 3, QStringLiteral("Mallory")),
         "Update: File cert CN invalid"},
        {"older than offered", 4, false, Installer(3, 3, ExpectedPublisher()), nullptr},
    };
    size_t downloads = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        const qsizetype before = row.LogLine ? LogLines(QString::fromLatin1(row.LogLine)) : 0;
        service->OfferVersion(1, 3, row.OfferedRelease, false, row.SkipSignerCheck);
        service->SetInstaller(row.Bytes.toStdString());
        Updater().LastCheck = 0;
        Controller().TenMinuteJob();
        ++downloads;
        ASSERT_TRUE(
            RunUntil([&] { return Downloads(*service) == downloads && !Updater().Downloading; }));
        // The answer has been handled; anything it would send has been sent.
        QCoreApplication::processEvents();
        EXPECT_FALSE(window->InUpdateMode());
        EXPECT_TRUE(log.empty());
        if (row.LogLine) {
            EXPECT_GT(LogLines(QString::fromLatin1(row.LogLine)), before);
        }
    }
}

// Readiness of an installer already in the update folder: only a newer version that the user
// wants (or the service forces), whose installer carries that version and passes both checks.
TEST_F(UpdaterFixture, OnlyAWantedNewerVersionWithAGoodInstallerIsAnnounced)
{
    struct Row {
        const char *Name;
        TVerInfo Offer;
        bool CheckUpdates;
        TFileVerInfo Found;
        bool Announced;
    };
    auto offer = [](uint16_t major, uint16_t minor, uint16_t release, bool force = false,
                    bool skip = false) {
        TVerInfo info = Offer(major, minor, release);
        info.Force = force;
        info.SkipSignerCheck = skip;
        return info;
    };
    auto found = [](uint16_t major, uint16_t minor, uint16_t release, bool signature = true,
                    bool signer = true, uint16_t build = 0) {
        return TFileVerInfo{major, minor, release, build, signature, signer};
    };
    const Row rows[] = {
        {"own version", offer(1, 3, 2), true, found(1, 3, 2), false},
        {"older minor", offer(1, 2, 9), true, found(1, 2, 9), false},
        {"older major", offer(0, 9, 9), true, found(0, 9, 9), false},
        {"newer release", offer(1, 3, 3), true, found(1, 3, 3), true},
        {"newer minor", offer(1, 4, 0), true, found(1, 4, 0), true},
        {"newer major", offer(2, 0, 0), true, found(2, 0, 0), true},
        {"build not compared", offer(1, 3, 3), true, found(1, 3, 3, true, true, 77), true},
        {"updates off", offer(1, 3, 3), false, found(1, 3, 3), false},
        {"updates off, forced", offer(1, 3, 3, true), false, found(1, 3, 3), true},
        {"other version on disk", offer(1, 3, 4), true, found(1, 3, 3), false},
        {"bad signature", offer(1, 3, 3), true, found(1, 3, 3, false, true), false},
        {"other signer", offer(1, 3, 3), true, found(1, 3, 3, true, false), false},
        {"other signer, waived", offer(1, 3, 3, false, true), true, found(1, 3, 3, true, false),
         false},
    };
    QFile file(GetInstallerPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        VeltoOpts->SetCheckUpdates(row.CheckUpdates);
        TVerInfo answer = row.Offer;
        answer.Installer = row.Found;
        TUpdater updater;
        updater.VersionReceived(answer);
        EXPECT_EQ(window->InUpdateMode(), row.Announced);
        window->SetUpdateMode(false);
    }
    // Without the file nothing is announced, whatever the answer says of it.
    ASSERT_TRUE(QFile::remove(GetInstallerPath()));
    TVerInfo answer = Offer(1, 3, 3);
    answer.Installer = found(1, 3, 3);
    TUpdater updater;
    updater.VersionReceived(answer);
    EXPECT_FALSE(window->InUpdateMode());
}

// The service is asked at most once in four hours, and not while a download runs.
TEST_F(UpdaterFixture, TheVersionIsAskedAtMostOnceInFourHours)
{
    int64_t now = 1700000000;
    TUpdater &updater = Updater();
    updater.Now = [&] { return now; };
    updater.CheckForUpdate();
    now += TUpdater::kCheckInterval;
    updater.CheckForUpdate();
    // The answer is taken, so that the request manager no longer holds it as a duplicate.
    ASSERT_TRUE(RunUntil([&] {
        return std::count_if(methodResults.begin(), methodResults.end(),
                             [](const auto &r) { return r.first == kMethodGetVerInfo; }) == 1;
    }));
    EXPECT_EQ(service->CountOf("execute.getVerInfo"), 1u);
    now += 1;
    updater.Downloading = true;
    updater.CheckForUpdate();
    updater.Downloading = false;
    updater.CheckForUpdate();
    ASSERT_TRUE(RunUntil([&] { return service->CountOf("execute.getVerInfo") == 2; }));
    // A stray third query would have gone out before a round trip of the test's own.
    ASSERT_TRUE(AllAnswered());
    EXPECT_EQ(service->CountOf("execute.getVerInfo"), 2u);
}

// A download the request manager refuses (the same one is already queued) leaves the updater
// free to ask again later instead of waiting for an end that never comes.
TEST_F(UpdaterFixture, ARefusedDownloadClearsTheDownloadingFlag)
{
    TUpdater first;
    TUpdater second;
    first.VersionReceived(Offer(1, 3, 3));
    second.VersionReceived(Offer(1, 3, 3));
    EXPECT_TRUE(first.Downloading);
    EXPECT_FALSE(second.Downloading);
    EXPECT_EQ(LogLines(QStringLiteral("Update: download not queued")), 1);
}

// The file is swapped for a tampered one after it was announced: the check at the press reads
// the file again and runs nothing.
TEST_F(UpdaterFixture, AnInstallerChangedAfterItsAnnouncementDoesNotRun)
{
    const struct {
        const char *name;
        std::function<QByteArray(QByteArray)> replace;
    } rows[] = {
        {"tampered",
         [](QByteArray bytes) {
             bytes[20] = char(bytes[20] ^ 0x20);
             return bytes;
         }},
        {"an older one, validly signed",
         [&](const QByteArray &) { return Installer(3, 2, ExpectedPublisher()); }},
    };
    service->OfferVersion(1, 3, 3);
    service->SetInstaller(Installer(3, 3, ExpectedPublisher()).toStdString());
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Updater().LastCheck = 0;
        Controller().TenMinuteJob();
        ASSERT_TRUE(RunUntil([&] { return window->InUpdateMode(); }));
        const QByteArray bytes = row.replace(ReadAll(GetInstallerPath()));
        QFile file(GetInstallerPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        log.clear();
        window->BtnMainClick();
        EXPECT_EQ(log, CallLog{"Viewer.ShowOverlayText(" + LangText(315).toStdString() + ",0)"});
        QCoreApplication::processEvents();
        EXPECT_FALSE(ClosedProgram());
        EXPECT_TRUE(RunFolders().isEmpty());
    }
}

} // namespace
} // namespace torva::test
