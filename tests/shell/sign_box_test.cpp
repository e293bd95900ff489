#include "support/area_fixture.h"

#include "controls/mirn_button.h"
#include "controls/skin.h"
#include "foundation/lang_strings.h"
#include "platform/colors.h"
#include "platform/dpi_scale.h"
#include "shell/sign_box.h"

#include <QTest>

namespace torva::test
{
namespace
{

class SignBoxFixture : public AreaFixture
{
protected:
    void SetUp() override
    {
        AreaFixture::SetUp();
        panel = NewPanel(nullptr, 450, 437);
        panel->SetColor(MirnSkin->SignBoxBackground);
        panel->hide();
        ok = new TMirnButton(panel);
        ok->resize(250, 34);
        cancel = new TMirnButton(panel);
        cancel->resize(250, 34);
        box = std::make_unique<TSignBoxHelper>(panel, ok, cancel);
    }

    void TearDown() override
    {
        box.reset();
        AccData.LastError = THttpsError();
        AreaFixture::TearDown();
    }

    // What the box gave the window and the controller, posted messages included; what the
    // controller then does on its own is left out.
    std::pair<TMessages, TMessages> Delivered()
    {
        EXPECT_TRUE(handlePostedMessages());
        TMessages host = toHost;
        toHost.clear();
        TMessages main = TakeToMain();
        std::erase_if(main, [](const auto &m) {
            return m.first != AM_SIGNBOXVISIBLE && m.first != AM_SIGNBOXACTION &&
                   m.first != AM_SIGNEDIN && m.first != AM_CONNECTIONSTATE;
        });
        return {main, host};
    }

    TMirnPanel *panel = nullptr;
    TMirnButton *ok = nullptr;
    TMirnButton *cancel = nullptr;
    std::unique_ptr<TSignBoxHelper> box;
};

const QString kProduct = QStringLiteral("Torva Messenger");

// Every page: its title, its text and detail, its buttons, and where OK leads.
TEST_F(SignBoxFixture, EachPageSaysItsNoticeAndLeadsOn)
{
    struct Row {
        const char *Name;
        int32_t Page;
        int32_t ErrorCode;
        const char *Detail; // MsgBoxText of the caller
        QString Title;
        QString Main;
        QString DetailLine;
        QString OkCaption;
        bool Cancel;
        int32_t Width;
        TMessages OkToMain;
        TMessages OkToHost;
    };
    const Row rows[] = {
        {"sign in",
         1,
         0,
         "",
         kProduct,
         LangMan->GetStringFmtS(106, kProduct),
         {},
         LangText(104),
         false,
         250,
         {{AM_SIGNBOXACTION, 1}},
         {}},
        {"HTTP error",
         2,
         404,
         "404",
         LangText(120),
         LangText(175),
         QStringLiteral("[404]"),
         LangText(104),
         false,
         250,
         {{AM_SIGNBOXACTION, 1}},
         {}},
        {"transport error",
         2,
         7,
         "7",
         LangText(120),
         LangText(176),
         QStringLiteral("[7]"),
         LangText(104),
         false,
         250,
         {{AM_SIGNBOXACTION, 1}},
         {}},
        {"no detail",
         2,
         7,
         "",
         LangText(120),
         LangText(176),
         {},
         LangText(104),
         false,
         250,
         {{AM_SIGNBOXACTION, 1}},
         {}},
        {"session ended",
         3,
         0,
         "",
         LangText(118),
         LangText(119),
         {},
         LangText(104),
         false,
         250,
         {{AM_SIGNBOXACTION, 1}},
         {}},
        {"validation",
         5,
         0,
         "",
         LangText(126),
         LangText(127),
         {},
         LangText(128),
         false,
         250,
         {{AM_SIGNBOXACTION, 2}},
         {}},
        {"validation ended",
         6,
         0,
         "Thank you",
         LangText(129),
         LangText(130),
         QStringLiteral("(Thank you)"),
         LangText(131),
         false,
         250,
         {{AM_SIGNEDIN, 0}},
         {{AC_STARTSESSION, 0}}},
        {"join offer",
         7,
         0,
         "",
         LangText(105),
         QStringLiteral("     ") + LangMan->GetStringFmtS(320, kProduct),
         {},
         LangText(321),
         true,
         320,
         {{AM_CONNECTIONSTATE, 2}},
         {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        AccData.LastError.Code = row.ErrorCode;
        VeltoWork.MsgBoxText = QString::fromUtf8(row.Detail);
        box->Show(row.Page);
        const TSignBoxInfo &info = box->ShownInfo();
        EXPECT_EQ(info.Title, row.Title);
        const QStringList parts = info.Text.split(QLatin1Char('\t'));
        ASSERT_FALSE(parts.isEmpty());
        EXPECT_EQ(parts[0],
                  row.DetailLine.isEmpty() ? row.Main : row.Main + QStringLiteral("\r\n"));
        EXPECT_EQ(parts.size() > 1 ? parts[1] : QString(), row.DetailLine);
        EXPECT_EQ(ok->Caption, row.OkCaption);
        EXPECT_TRUE(ok->isVisibleTo(panel));
        EXPECT_TRUE(ok->isEnabled());
        EXPECT_EQ(cancel->isVisibleTo(panel), row.Cancel);
        EXPECT_EQ(ok->width(), ScaleByDpi(row.Width));
        EXPECT_FALSE(panel->isHidden());
        EXPECT_EQ(Delivered().first, (TMessages{{AM_SIGNBOXVISIBLE, 1}}));

        ok->Click();
        const auto [toMain, host] = Delivered();
        EXPECT_EQ(toMain, row.OkToMain);
        EXPECT_EQ(host, row.OkToHost);
    }
}

// The join offer asks once: OK disables both buttons until the controller answers, and the
// request reaches the service; Cancel lets the session go on.
TEST_F(SignBoxFixture, TheJoinOfferAsksOnlyOnce)
{
    SignIn();
    ASSERT_TRUE(RunUntil([&] { return Window().ListShown(); }));
    const size_t joinsBefore = service->CountOf("execute.join");
    const size_t answersBefore = AnswersTo("execute.join");
    box->Show(7);
    Delivered();
    ok->Click();
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    ok->Click();
    // A second request would have gone with the second click, before the program had the
    // first one's answer.
    ASSERT_TRUE(RunUntil([&] { return AnswersTo("execute.join") > answersBefore; }));
    EXPECT_EQ(service->CountOf("execute.join"), joinsBefore + 1);
    box->SetButtonsEnabled(true);
    Delivered();
    cancel->Click();
    EXPECT_EQ(Delivered().second, (TMessages{{AC_CONTINUESESSION, 0}}));
}

// The notice gives way to a sign-in page over the same panel and comes back with the next page;
// the end of the sign-in hides it and tells the window once.
TEST_F(SignBoxFixture, PagesCoverTheNoticeAndTheSignInEndsIt)
{
    box->Show(1);
    EXPECT_TRUE(box->IsContentShown());
    box->ShowButtons(false);
    EXPECT_FALSE(box->IsContentShown());
    EXPECT_FALSE(ok->isVisibleTo(panel));
    EXPECT_FALSE(panel->isHidden()) << "the page covers the panel, which stays";
    box->Show(2);
    EXPECT_TRUE(box->IsContentShown());
    EXPECT_TRUE(ok->isVisibleTo(panel));
    Delivered();
    box->Hide();
    EXPECT_TRUE(panel->isHidden());
    EXPECT_EQ(Delivered().first, (TMessages{{AM_SIGNBOXVISIBLE, 0}}));
    box->Hide();
    EXPECT_TRUE(Delivered().first.empty());
}

// The OK button follows the text, but on a small panel it stays 30 px below the text box.
TEST_F(SignBoxFixture, TheButtonNeverDropsBelowTheTextBox)
{
    box->Show(3);
    const int free = ok->y();
    EXPECT_LT(free, box->TextBox().bottom() + 1 + ScaleByDpi(30));
    panel->resize(ScaleByDpi(300), ScaleByDpi(200));
    box->Layout();
    EXPECT_EQ(ok->y(), box->TextBox().bottom() + 1 + ScaleByDpi(30));
    box->Show(7);
    EXPECT_EQ(cancel->y(), ok->y() + ok->height() + ScaleByDpi(8));
    EXPECT_EQ(ok->x(), panel->width() / 2 - ok->width() / 2);
}

// The detail line is drawn in its own colour below the text.
TEST_F(SignBoxFixture, TheDetailLineHasItsOwnColour)
{
    AccData.LastError.Code = 404;
    VeltoWork.MsgBoxText = QStringLiteral("404");
    box->Show(2);
    const QImage picture = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb detail = ToQRgb(MirnSkin->SignBoxSecondary) & 0xFFFFFF;
    const QRgb main = ToQRgb(MirnSkin->SignBoxMainText) & 0xFFFFFF;
    int detailPixels = 0;
    int mainPixels = 0;
    int lowestMain = -1;
    int lowestDetail = -1;
    // Above the button, whose caption may share a colour.
    for (int y = 0; y < ok->y(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y) & 0xFFFFFF;
            if (p == detail) {
                ++detailPixels;
                lowestDetail = y;
            } else if (p == main) {
                ++mainPixels;
                lowestMain = y;
            }
        }
    }
    EXPECT_GT(detailPixels, 20);
    EXPECT_GT(mainPixels, 20);
    EXPECT_GT(lowestDetail, lowestMain);
    const QString dir = QDir::current().filePath(QStringLiteral("test-output"));
    QDir().mkpath(dir);
    picture.save(dir + QStringLiteral("/signbox_page2.png"));
}

} // namespace
} // namespace torva::test
