#include "controller_fixture.h"

#include "client/https_man.h"
#include "client/https_transport_curl.h"
#include "controls/skin_manager.h"
#include "foundation/lang_strings.h"
#include "foundation/time_utils.h"
#include "platform/webp_decoder.h"
#include "render/emoji_man.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QWidget>

namespace torva::test
{
namespace
{

using ControllerLifecycle = ControllerFixture;

bool EveryGlobalIsClear()
{
    return !frmMain && !frmVelto && !MultiTimers && !Exchanger && !EmojiMan && !VeltoOpts &&
           !LongPoll && !HttpsMan && !BaseSQL && !SkinMan && !LangMan && !ClientVK &&
           !WebpDecoder && !VeltoWork.ResModule && !VeltoWork.GetHostWnd && !VeltoWork.GetMainWnd &&
           !VeltoWork.ShowAlert;
}

TEST_F(ControllerLifecycle, AFreshProfileAsksForASignInAndMakesNoRequest)
{
    ASSERT_TRUE(RunUntil([&] { return Window().SignBoxPage() == 1; }));
    ASSERT_TRUE(handlePostedMessages());
    ASSERT_TRUE(AllAnswered());
    EXPECT_TRUE(service->Calls().empty());
    EXPECT_FALSE(VeltoWork.SessionReady);
    EXPECT_EQ(Window().shown, 1);
}

// The start leaves for later what only some sessions use: the emoji sheets are decoded on a
// worker when something first draws from them, which the sign-in page does not, the trusted roots
// are built for the first connection, the skin's pictures are decoded for the DPI steps drawn at.
TEST_F(ControllerLifecycle, TheStartLeavesWhatOnlySomeSessionsUseForItsFirstUse)
{
    ASSERT_TRUE(RunUntil([&] { return Window().SignBoxPage() == 1; }));
    auto *window = dynamic_cast<QWidget *>(frmVelto);
    ASSERT_NE(window, nullptr);
    (void)window->grab();
    // What the drawing asked for is asked with posted messages; a sheet it had set decoding
    // would be seen below, after a decoding of its own.
    ASSERT_TRUE(handlePostedMessages());
    ASSERT_NE(EmojiMan, nullptr);
    EXPECT_FALSE(EmojiMan->IsSmallSheetDecoded());
    ASSERT_NE(HttpsMan, nullptr);
    auto *transport = dynamic_cast<const THttpsTransportCurl *>(&HttpsMan->GetTransport());
    ASSERT_NE(transport, nullptr);
    EXPECT_FALSE(transport->Shared().RootsBuilt());
    // The window draws at one DPI step; the largest one's pictures are left undecoded.
    ASSERT_NE(MirnSkin, nullptr);
    EXPECT_FALSE(MirnSkin->IsAtlasFilled(3));

    // The clock's ticks go by, and as long as decoding the sheet takes: the sheet is still not
    // held, and nothing draws from it here.
    Controller().SecondTick();
    Controller().SecondTick();
    const TEmojiMan separate;
    separate.GetSheet(1);
    ASSERT_TRUE(RunUntil([&] { return separate.IsLargeSheetDecoded(); }));
    ASSERT_FALSE(separate.GetSheet(1).empty());
    EXPECT_FALSE(EmojiMan->IsSmallSheetDecoded());
    EXPECT_FALSE(EmojiMan->IsLargeSheetDecoded());
    // The first draw that asks for it sets its decoding going on a worker; the events hand it over.
    EXPECT_TRUE(EmojiMan->GetSheet(1).empty());
    ASSERT_TRUE(RunUntil([] { return EmojiMan->IsLargeSheetDecoded(); }));
    EXPECT_FALSE(EmojiMan->GetSheet(1).empty());
}

// The stored session's lifetime and permissions decide at start whether it is resumed.
TEST_F(ControllerLifecycle, AStoredSessionIsResumedOnlyWhileItIsValid)
{
    const int64_t twoDaysAgo = UnixNow() - 2 * 86400;
    struct Case {
        const char *Name;
        int32_t ExpiresIn;
        int32_t Scope;
        bool Resumed;
    };
    for (const Case c : {Case{"no lifetime", 0, kSessionScope, true},
                         Case{"lifetime over", 86400, kSessionScope, false},
                         Case{"lifetime left", 3 * 86400, kSessionScope, true},
                         Case{"other permissions", 0, 2, false}}) {
        SCOPED_TRACE(c.Name);
        StoreSession(kSelf, twoDaysAgo, c.ExpiresIn, c.Scope);
        const size_t asked = service->CountOf("execute.getAccInfo");
        ASSERT_TRUE(Reopen());
        if (c.Resumed) {
            ASSERT_TRUE(RunUntil([&] { return VeltoWork.SessionReady; }));
            EXPECT_EQ(service->CountOf("execute.getAccInfo"), asked + 1);
            EXPECT_EQ(Window().accountReady, 1);
        } else {
            ASSERT_TRUE(RunUntil([&] { return Window().SignBoxPage() == 3; }));
            ASSERT_TRUE(AllAnswered());
            EXPECT_EQ(service->CountOf("execute.getAccInfo"), asked);
            EXPECT_TRUE(VeltoOpts->Opts.AccessToken.Value.isEmpty());
            EXPECT_EQ(VeltoOpts->Opts.UserId.Value, 0);
        }
    }
}

// The options are saved 250 ms after a change; the end of the program must not lose the last
// ones, and a second controller in the same process starts as cleanly as the first.
TEST_F(ControllerLifecycle, TheEndKeepsTheLastOptionsAndClearsEveryGlobal)
{
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        VeltoOpts->SetTextSize(run);
        VeltoOpts->SetLang(QStringLiteral("ru.uil"));
        DestroyCore();
        EXPECT_TRUE(EveryGlobalIsClear());
        ASSERT_TRUE(CreateCore());
        EXPECT_EQ(VeltoOpts->Opts.TextSize.Value, run);
        EXPECT_EQ(LangMan->GetString(1), QStringLiteral("ru"));
        EXPECT_FALSE(VeltoWork.Closing);
    }
}

// The toolkit's own windows, the file chooser and the boxes it shows, speak the interface
// language the controller loads, and English again with the English interface.
TEST_F(ControllerLifecycle, TheToolkitsOwnTextsSpeakTheInterfaceLanguage)
{
    const auto cyrillic = [](const QString &text) {
        return std::any_of(text.begin(), text.end(),
                           [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
    };
    const struct {
        const char *file;
        const char *code;
        bool russian;
    } cases[] = {{"ru.uil", "ru", true}, {"en.uil", "en", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        VeltoOpts->SetLang(QString::fromLatin1(c.file));
        DestroyCore();
        EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"),
                  QStringLiteral("Look in:"))
            << "the translation goes with the controller";
        ASSERT_TRUE(CreateCore());
        ASSERT_EQ(LangMan->GetString(1), QLatin1String(c.code));
        for (const auto &[context, text] :
             {std::pair{"QFileDialog", "Look in:"}, std::pair{"QFileDialog", "Detail View"},
              std::pair{"QPlatformTheme", "Cancel"}}) {
            const QString shown = QCoreApplication::translate(context, text);
            EXPECT_EQ(cyrillic(shown), c.russian) << shown.toStdString();
        }
    }
}

// An autostart leaves the window hidden unless it can sit minimised on the taskbar.
TEST_F(ControllerLifecycle, AnAutostartShowsTheWindowOnlyWhereItCanWaitOnTheTaskbar)
{
    struct Case {
        bool Startup;
        bool TaskbarBtn;
        bool CloseMinimize;
        bool Shown;
    };
    for (const Case c : {Case{false, false, false, true}, Case{true, true, true, true},
                         Case{true, true, false, false}, Case{true, false, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.Startup << c.TaskbarBtn << c.CloseMinimize);
        VeltoOpts->SetTaskbarBtn(c.TaskbarBtn);
        VeltoOpts->SetCloseMinimize(c.CloseMinimize);
        startup = c.Startup;
        ASSERT_TRUE(Reopen());
        EXPECT_EQ(Window().shown, c.Shown ? 1 : 0);
    }
}

// Each file the program cannot do without ends the start-up with its message; whatever was
// created before is freed again.
TEST_F(ControllerLifecycle, AMissingDataFileEndsTheStartWithItsMessage)
{
    DestroyCore();
    const QString built = QCoreApplication::applicationDirPath();
    struct Case {
        const char *Missing;
        const char *Message;
    };
    for (const Case c : {Case{"Libs/tools/imgdec.dll", "Oops! Can't load imgdec.dll!"},
                         Case{"UI/ui.dll", "Oops! Can't load ui.dll!"},
                         Case{"UI/Velto.uis", "Oops! Can't find skin file!"},
                         Case{"UI/*.uil", "Oops! Can't find language file!"},
                         Case{"Profile/profile.tdb", "Oops! Can't load profile!"}}) {
        SCOPED_TRACE(c.Missing);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath(QStringLiteral("UI"));
        QDir(dir.path()).mkpath(QStringLiteral("Profile"));
        for (const QString &name : QDir(built + QStringLiteral("/UI")).entryList(QDir::Files)) {
            const bool language = name.endsWith(QStringLiteral(".uil"));
            if (QStringLiteral("UI/") + name == QLatin1String(c.Missing) ||
                (language && QLatin1String(c.Missing) == QLatin1String("UI/*.uil")))
                continue;
            ASSERT_TRUE(QFile::link(built + QStringLiteral("/UI/") + name,
                                    dir.filePath(QStringLiteral("UI/") + name)));
        }
        // A folder where the database should be: the store can't be opened.
        QDir(dir.path()).mkpath(QStringLiteral("Profile/profile.tdb"));
        TControllerSetup setup = RunSetup();
        setup.UiDir = dir.filePath(QStringLiteral("UI"));
        setup.DecoderPath = QLatin1String(c.Missing) == QLatin1String("Libs/tools/imgdec.dll")
                                ? dir.filePath(QStringLiteral("imgdec.dll"))
                                : TWebpDecoder::LibraryPath();
        setup.ProfileDir = QLatin1String(c.Missing) == QLatin1String("Profile/profile.tdb")
                               ? dir.filePath(QStringLiteral("Profile"))
                               : ProfileFolder();
        TfrmMain controller(setup);
        EXPECT_FALSE(controller.FormCreate());
        EXPECT_EQ(controller.FatalText().toStdString(), c.Message);
        EXPECT_TRUE(EveryGlobalIsClear());
    }
    EXPECT_TRUE(service->Calls().empty());
    ASSERT_TRUE(CreateCore());
}

} // namespace
} // namespace torva::test
