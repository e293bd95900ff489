/*
 * Checks which items each popup menu offers and where it opens. The fixture loads a small language
 * pack and installs a chooser; a Show call hands its finished menu to that chooser, which records
 * it as text, captions, position and width and returns choice as the picked number. The tests
 * compare these records with the expected ones. The last test stands outside the fixture and runs
 * the real menu loop, so no chooser may be left installed by then.
 */
#include "conversation/popup_menus.h"

#include "foundation/lang_strings.h"
#include "platform/resource_pack.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace
{

// A menu as one line: items by number, "-" for a separator, "(n)" for a greyed item and
// "sub[...]" for a submenu, which carries no number of its own.
QString Describe(const QMenu &menu)
{
    QStringList parts;
    for (const QAction *action : menu.actions()) {
        // Separators and submenus must be caught before the number branches: an action without
        // data reads as 0 there and would look like an item.
        if (action->isSeparator())
            parts << "-";
        else if (action->menu() != nullptr)
            parts << "sub[" + Describe(*action->menu()) + "]";
        else if (action->isEnabled())
            parts << QString::number(action->data().toInt());
        else
            parts << "(" + QString::number(action->data().toInt()) + ")";
    }
    return parts.join(' ');
}

// A submenu's captions go in where the submenu stands, without its own title. Greyed items are
// kept, so an index counts them too.
QStringList Captions(const QMenu &menu)
{
    QStringList captions;
    for (const QAction *action : menu.actions()) {
        if (action->menu() != nullptr)
            captions << Captions(*action->menu());
        else if (!action->isSeparator())
            captions << action->text();
    }
    return captions;
}

class PopupMenus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResourcePackWriter writer;
        const std::pair<int, const char *> strings[] = {
            {232, "Forward"},
            {351, "Mute"},
            {352, "1=minute|0=minutes|5=minutes"},
            {353, "1=hour|0=hours|8=hours"},
            {354, "1=day|0=days"},
            {355, "1=week|0=weeks"},
            {358, "For ever"},
            {383, "Save as"},
        };
        for (const auto &[id, text] : strings)
            writer.addString(uint16_t(id), QString::fromUtf8(text));
        ASSERT_TRUE(writer.save(dir.filePath("T.uil")));
        lang = std::make_unique<TLangMan>(dir.path());
        ASSERT_TRUE(lang->LoadLanguage("T.uil"));
        LangMan = lang.get();
        // The chooser captures this fixture, so TearDown has to take it out. What the tests need
        // is copied here while the menu is at hand.
        SetMenuChooser([this](QMenu &menu, const QPoint &at) {
            shown = Describe(menu);
            captions = Captions(menu);
            shownAt = at;
            width = menu.sizeHint().width();
            return choice;
        });
    }

    void TearDown() override
    {
        SetMenuChooser({});
        LangMan = nullptr;
    }

    QTemporaryDir dir;
    std::unique_ptr<TLangMan> lang;
    int32_t choice = 0;
    QString shown;
    QStringList captions;
    QPoint shownAt;
    int width = 0;
};

TEST_F(PopupMenus, ConversationMenuFollowsChatStateAndMute)
{
    struct Case {
        bool muted;
        bool isChat;
        uint32_t flags;
        const char *expected;
    };
    // Item 4 takes the place of the mute submenu when muted. In a chat, flag 4 brings item 3 and
    // wins over flag 2, so 6 gives the same menu as 4.
    const Case cases[] = {
        {false, false, 0, "sub[21 - 22 23 24 25 26] 1"},
        {true, false, 0, "4 1"},
        {false, true, 0, "2 - sub[21 - 22 23 24 25 26] 1"},
        {true, true, 4, "3 - 4 1"},
        // Removed from the chat: neither leave nor return, and no separator.
        {true, true, 2, "4 1"},
        {true, true, 6, "3 - 4 1"},
        // Chat flags mean nothing for a conversation with a user.
        {true, false, 4, "4 1"},
    };
    for (const Case &c : cases) {
        ShowDialogMenu(nullptr, {}, c.muted, c.isChat, c.flags);
        EXPECT_EQ(shown, c.expected) << c.muted << ' ' << c.isChat << ' ' << c.flags;
    }
}

TEST_F(PopupMenus, MutePeriodsPutTheNumberBeforeItsPluralForm)
{
    ShowDialogMenu(nullptr, {}, false, false, 0);
    ASSERT_GE(captions.size(), 6);
    // The submenu comes first for a user, so its six periods fill captions 0 to 5.
    EXPECT_EQ(captions.mid(0, 6),
              (QStringList{"For ever", "15 minutes", "1 hour", "8 hours", "1 day", "1 week"}));
}

TEST_F(PopupMenus, MessageMenuShowsItemsAndSeparatorsOnlyBetweenGroups)
{
    using Flags = std::array<uint8_t, 8>;
    struct Case {
        Flags flags;
        const char *expected;
    };
    // Byte 1 brings items 1 and 2 together, bytes 2 to 4 bring 3 to 5, byte 5 brings 7, byte 6
    // brings 6 and byte 7 brings 8. Item 7 belongs to the group of 3 to 5, while 6 and 8 are
    // groups of their own.
    const Case cases[] = {
        // A single deleted message: only restore, no leading separator.
        {{0, 0, 0, 0, 0, 1, 0, 0}, "7"},     {{0, 1, 1, 1, 1, 0, 1, 0}, "1 2 - 3 4 5 - 6"},
        {{0, 1, 0, 0, 0, 0, 0, 0}, "1 2"},   {{0, 0, 0, 0, 0, 0, 1, 1}, "6 - 8"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, "8"},     {{1, 1, 0, 1, 1, 1, 0, 1}, "1 2 - 4 5 7 - 8"},
        {{0, 0, 1, 0, 0, 0, 1, 0}, "3 - 6"},
    };
    for (const Case &c : cases) {
        ShowMessageMenu(nullptr, {}, c.flags);
        EXPECT_EQ(shown, c.expected) << shown.toStdString();
    }
    // Any byte but 0 means yes; "copy with author and date" names several messages by byte 0.
    ShowMessageMenu(nullptr, {}, Flags{7, 200, 0, 255, 0, 0, 0, 0});
    EXPECT_EQ(shown, "1 2 - 4");
    EXPECT_EQ(captions.last(), QString("Forward") + QChar(0x2026));
}

TEST_F(PopupMenus, GreyedItemsFollowTheirConditions)
{
    QApplication::clipboard()->clear();
    ShowEditorMenu(nullptr, {}, false, false, true);
    EXPECT_EQ(shown, "(1) - (2) (3) (4) (5) - (6)");
    QApplication::clipboard()->setText("x");
    // All inputs flip between the two calls, the third flag from true to false, so they show that
    // each item can be greyed and enabled, not which input decides it.
    ShowEditorMenu(nullptr, {}, true, true, false);
    EXPECT_EQ(shown, "1 - 2 3 4 5 - 6");

    ShowMainMenu(nullptr, {}, false, false);
    EXPECT_EQ(shown, "1 - 2 (3) 4 - 5");
    ShowMainMenu(nullptr, {}, false, true);
    EXPECT_EQ(shown, "1 - 2 3 4 - 5");

    ShowPhotoMenu(nullptr, {}, false, true);
    EXPECT_EQ(shown, "(1) (2) 3");
    EXPECT_EQ(captions[1], QString("Save as") + QChar(0x2026));

    ShowStripMenu(nullptr, {}, false);
    EXPECT_EQ(shown, "1");
    ShowStripMenu(nullptr, {}, true);
    EXPECT_EQ(shown, "1 - 2");
    ShowTrayMenu(nullptr, {});
    EXPECT_EQ(shown, "1 - 2");
    ShowResendCodeMenu(nullptr, {});
    EXPECT_EQ(shown, "1");
    ShowCopyMenu(nullptr, {});
    EXPECT_EQ(shown, "1");
}

TEST_F(PopupMenus, ChosenNumberComesBackAndRightAlignedMenusEndAtThePoint)
{
    choice = 5;
    EXPECT_EQ(ShowMainMenu(nullptr, {400, 30}, false, true), 5);
    EXPECT_EQ(shownAt, QPoint(400, 30));
    EXPECT_EQ(ShowMainMenu(nullptr, {400, 30}, true, true), 5);
    // A width of 0 would let the last check pass for a left-aligned menu too. With a width of 120
    // the menu has to start at 280.
    EXPECT_GT(width, 0);
    EXPECT_EQ(shownAt, QPoint(400 - width, 30));
}

TEST(PopupMenusRun, DismissedMenuReturnsZero)
{
    // The real menu loop, closed from outside as a click elsewhere would close it.
    QTimer::singleShot(50, [] {
        // The timer is armed before the menu opens because the call below blocks until the menu
        // closes; this runs inside its loop.
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    });
    EXPECT_EQ(ShowMessageMenu(nullptr, {10, 10}, {0, 1, 1, 0, 0, 0, 0, 0}), 0);
}

} // namespace
