#include "emoji_sheet_gate.h"
#include "picker_fixture.h"

#include "client/sticker_man.h"
#include "controls/event_hook.h"
#include "controls/skin.h"
#include "platform/colors.h"
#include "platform/dpi_scale.h"
#include "store/base_sql.h"

#include <QApplication>
#include <QDir>
#include <QWheelEvent>

#include <algorithm>
#include <functional>

namespace torva::test
{
namespace
{

using Picker = PickerFixture;

TEST(PickerPlacement, GoesAboveTheButtonOrBelowItWhenAskedAndThereIsRoom)
{
    const QSize size(352, 352);
    const QRect work(0, 0, 1920, 1040);
    struct Row {
        const char *Case;
        QRect Button;
        bool Below;
        QPoint Expected;
    };
    const Row rows[] = {
        {"above, right edges lined up", {1000, 900, 44, 44}, false, {692, 547}},
        {"below with room", {1000, 100, 44, 44}, true, {692, 145}},
        {"below exactly fitting", {1000, 644, 44, 44}, true, {692, 689}},
        {"below without room stays above", {1000, 700, 44, 44}, true, {692, 347}},
        {"near the top without below reaches past the screen",
         {1000, 100, 44, 44},
         false,
         {692, -253}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Case);
        EXPECT_EQ(PickerPlacement(row.Button, size, row.Below, work), QRect(row.Expected, size));
    }
}

// The window, its grids and its bar at both DPI steps: pixel sizes of the design, scaled.
TEST_F(Picker, GridGeometryFollowsTheScreenDensity)
{
    struct Row {
        int32_t Ppi;
        int32_t Side, CatBar, TabBar;
        int32_t EmojiCell, CatWidth, EmojiHeader, EmojiLeft;
        int32_t StickerCell, StickerHeader, StickerLeft, TabWidth, StripWidth;
        QRect GridArea;
    };
    const Row rows[] = {
        {96, 352, 32, 44, 46, 39, 29, 14, 80, 30, 15, 46, 258, QRect(1, 33, 350, 274)},
        {144, 528, 48, 66, 69, 59, 43, 21, 120, 45, 22, 69, 386, QRect(2, 50, 524, 410)},
    };
    const int32_t savedPpi = ScreenPixelsPerInch();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Ppi);
        SetScreenPixelsPerInch(row.Ppi);
        ClearDpiCache();
        TfrmSmiles form;
        form.show();
        QCoreApplication::processEvents();
        TEmojiUI &emoji = *form.EmojiUI;
        TStickersUI &stickers = *form.StickersUI;
        EXPECT_EQ(form.size(), QSize(row.Side, row.Side));
        EXPECT_EQ(form.PanelEmojiCats->height(), row.CatBar);
        EXPECT_EQ(form.PanelSmiles->height(), row.TabBar);
        EXPECT_EQ(emoji.CellSize(), row.EmojiCell);
        EXPECT_EQ(emoji.CategoryRect(8), QRect(8 * row.CatWidth, 0, row.CatWidth, row.CatBar));
        EXPECT_EQ(emoji.HeaderHeight(), row.EmojiHeader);
        EXPECT_EQ(emoji.GridLeft(), row.EmojiLeft);
        EXPECT_EQ(emoji.Grid()->geometry(), row.GridArea);
        EXPECT_EQ(emoji.Grid()->GetFirst()->NodeHeight, row.EmojiHeader);
        EXPECT_EQ(stickers.CellSize(), row.StickerCell);
        EXPECT_EQ(stickers.HeaderHeight(), row.StickerHeader);
        EXPECT_EQ(stickers.GridLeft(), row.StickerLeft);
        EXPECT_EQ(form.TabsUI->TabWidth(), row.TabWidth);
        EXPECT_EQ(form.TabsUI->Bar()->width(), row.StripWidth);
        // A sticker pack reaches up where the category bar was.
        form.TabsUI->SelectPack(kCats, true);
        EXPECT_EQ(stickers.Grid()->geometry().top(), row.GridArea.top() - row.CatBar);
        EXPECT_EQ(stickers.Grid()->geometry().bottom(), row.GridArea.bottom());
    }
    SetScreenPixelsPerInch(savedPpi);
    ClearDpiCache();
}

TEST_F(Picker, TheWindowIsMadeOnFirstUseAndAnswersForNothingBefore)
{
    ASSERT_NE(window->Areas.Smiles, nullptr);
    EXPECT_EQ(Smiles().Form(), nullptr);
    EXPECT_EQ(TEmoji::Unpack(Smiles().GetChosenEmoji()).Flags, kEmojiEmptyPlace);
    EXPECT_EQ(Smiles().GetChosenSticker(), -1);
    Smiles().PacksChanged();
    Smiles().StickerLoaded(kCats, 701);
    Smiles().Hide();
    EXPECT_EQ(Smiles().Form(), nullptr);
    // The composer refuses the empty cell a picker without a window answers.
    SendToMainWnd(AM_EMOJIPICKED, 0);
    EXPECT_EQ(ComposerText(), QString());
}

// The first open draws while a worker still decodes the large sheet: each cell shows the small
// sheet's picture scaled to the large size. When the worker is done the grid repaints by itself,
// with the large sheet's pixels in exactly those places.
TEST_F(Picker, TheFirstOpenStandsInWithTheSmallSheetUntilTheLargeSheetArrives)
{
    LargeSheetGate gate;
    ClickSmile();
    ASSERT_TRUE(Smiles().IsShowing());
    TVeltoViewer *grid = Emoji().Grid();
    const QImage loading = grid->grab().toImage();
    ASSERT_TRUE(gate.WaitEntered());
    EXPECT_FALSE(gate.EnteredOnMainThread());
    EXPECT_FALSE(EmojiMan->IsLargeSheetDecoded());
    EXPECT_TRUE(LargeSheetGate::BlueSquares(loading).empty());

    PaintCount paints(grid);
    gate.Open();
    ASSERT_TRUE(RunUntil([&] { return EmojiMan->IsLargeSheetDecoded() && paints.Count > 0; }));
    const QImage arrived = grid->grab().toImage();
    const std::vector<QRect> squares = LargeSheetGate::BlueSquares(arrived);
    const int32_t edge = EmojiMan->GetEmojiSize(1, true).width();
    TVirtualNode *row = FirstRow(1);
    ASSERT_NE(row, nullptr);
    for (int32_t column = 0; column < 7; ++column) {
        SCOPED_TRACE(column);
        QRect square(0, 0, edge, edge);
        square.moveCenter(Emoji().CellRect(row, column).translated(grid->ClientOrigin()).center());
        EXPECT_NE(std::find(squares.begin(), squares.end(), square), squares.end());
        const QRgb background = arrived.pixel(square.topLeft() - QPoint(1, 1));
        EXPECT_LT(LargeSheetGate::MeanDifference(
                      loading.copy(square),
                      LargeSheetGate::SmallCellScaled(CellOf(row, column), square.size(),
                                                      background)),
                  6.0);
    }
    EXPECT_EQ(LargeSheetGate::DifferentOutside(loading, arrived, squares), 0);
}

// Open at the smile button, pick three emoji, leave: each reaches the composer, the composer
// keeps the keyboard, and the recent rows show the pick the next time the picker opens.
TEST_F(Picker, PickedEmojiReachTheComposerAndTheRecentRows)
{
    Open();
    Editor().setFocus();
    ClickSmile();
    ASSERT_NE(Smiles().Form(), nullptr);
    ASSERT_TRUE(Smiles().IsShowing());
    const QRect button(window->BtnSmile->mapToGlobal(QPoint(0, 0)), window->BtnSmile->size());
    EXPECT_EQ(Form().geometry().right(), button.right());
    EXPECT_EQ(Form().geometry().bottom(), button.top() - 2);
    // No recent emoji yet: the first group is selected and shown from its caption.
    EXPECT_EQ(Emoji().CurCategory(), 1);
    EXPECT_EQ(Emoji().Grid()->TopNode(), Emoji().FindHeader(1));

    TVirtualNode *row = FirstRow(1);
    // The emoji are drawn in their cells once the sheets the first paint asked for are decoded (a
    // copy of the page is left for review).
    (void)Form().grab();
    ASSERT_TRUE(RunUntil([] { return EmojiMan->IsSmallSheetDecoded(); }));
    const QImage page = Form().grab().toImage();
    page.save(QDir::current().filePath(QStringLiteral("picker_emoji.png")));
    const QPoint cell = Emoji().Grid()->mapTo(&Form(), Emoji().CellRect(row, 0).center() +
                                                           Emoji().Grid()->ClientOrigin());
    EXPECT_NE(page.pixelColor(cell), ToQColor(MirnSkin->ViewerBackground));
    const TEmoji grin = CellOf(row, 0);
    const TEmoji second = CellOf(row, 1);
    ClickEmoji(row, 0);
    ClickEmoji(row, 1);
    ClickEmoji(row, 0);
    EXPECT_EQ(ComposerText(), EmojiMan->GetEmojiText(grin) + EmojiMan->GetEmojiText(second) +
                                  EmojiMan->GetEmojiText(grin));
    EXPECT_TRUE(Smiles().IsShowing());
    EXPECT_NE(QApplication::activeWindow(), &Form());
    EXPECT_FALSE(Form().isActiveWindow());
    // Not on screen before the next show.
    EXPECT_EQ(FirstRow(0), nullptr);

    // Leaving without a pick since the show keeps it open; after a pick it closes.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&Form(), &leave);
    Settle();
    EXPECT_FALSE(Smiles().IsShowing());
    ClickSmile();
    QCoreApplication::sendEvent(&Form(), &leave);
    Settle();
    EXPECT_TRUE(Smiles().IsShowing());

    TVirtualNode *recent = FirstRow(0);
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(CellOf(recent, 0), grin);
    EXPECT_EQ(CellOf(recent, 1), second);
    EXPECT_TRUE(CellOf(recent, 2).Flags & kEmojiEmptyPlace);
    TRecentEmojiList stored(TEmojiUI::kMaxRecent);
    stored.LoadRecentEmojis();
    EXPECT_EQ(stored.Count(), 2);
}

TEST_F(Picker, ReopeningWithMoreRecentRowsKeepsTheRowsInView)
{
    Open();
    ClickSmile();
    Emoji().ScrollToCategory(3);
    TVirtualNode *top = Emoji().Grid()->TopNode();
    const int32_t offset = Emoji().Grid()->OffsetY();
    // Eight picks make two recent rows above the view.
    TVirtualNode *row = FirstRow(3);
    for (int32_t i = 0; i < 7; ++i)
        ClickEmoji(row, i);
    ClickEmoji(FirstRow(4), 0);
    Emoji().ScrollToCategory(3);
    Smiles().Hide();
    ClickSmile();
    EXPECT_EQ(Emoji().Grid()->TopNode(), top);
    EXPECT_EQ(Emoji().Grid()->OffsetY(), offset - 2 * Emoji().CellSize());
    EXPECT_EQ(Emoji().CurCategory(), 3);
}

TEST_F(Picker, TheRecentCaptionEmptiesTheRecentList)
{
    Open();
    ClickSmile();
    ClickEmoji(FirstRow(2), 0);
    Smiles().Hide();
    ClickSmile();
    ASSERT_NE(FirstRow(0), nullptr);
    Emoji().ScrollToCategory(0);
    ClickList(Emoji().Grid(), Emoji().Grid()->GetDisplayRect(Emoji().FindHeader(0)).center());
    EXPECT_EQ(FirstRow(0), nullptr);
    TRecentEmojiList stored(TEmojiUI::kMaxRecent);
    stored.LoadRecentEmojis();
    EXPECT_EQ(stored.Count(), 0);
    // A caption with no rows under it does nothing.
    ClickList(Emoji().Grid(), Emoji().Grid()->GetDisplayRect(Emoji().FindHeader(0)).center());
    EXPECT_EQ(Emoji().Grid()->GetNext(Emoji().FindHeader(0)), Emoji().FindHeader(1));
}

TEST_F(Picker, RightClicksStepAToneThroughItsTonesAndTheChoiceIsKept)
{
    Open();
    ClickSmile();
    TVirtualNode *toned = nullptr;
    int32_t column = -1;
    for (TVirtualNode *n = FirstRow(1); n && !toned; n = Emoji().Grid()->GetNext(n)) {
        for (int32_t i = 0; i < TEmojiUI::kColumns; ++i)
            if (CellOf(n, i).Flags & kEmojiTonedBase) {
                toned = n;
                column = i;
                break;
            }
    }
    ASSERT_NE(toned, nullptr);
    const TEmoji base = CellOf(toned, column);
    std::vector<TEmoji> seen{base};
    for (int step = 0; step < 6; ++step) {
        ClickEmoji(toned, column, Qt::RightButton);
        seen.push_back(CellOf(toned, column));
    }
    EXPECT_EQ(seen.back(), base);
    for (size_t i = 1; i < 6; ++i) {
        EXPECT_TRUE(seen[i].Flags & kEmojiToneVariant) << i;
        EXPECT_NE(seen[i], seen[i - 1]) << i;
    }
    // A right click picks nothing; one more tone step is what the next picker starts with.
    EXPECT_EQ(ComposerText(), QString());
    ClickEmoji(toned, column, Qt::RightButton);
    TEmojiList group;
    EmojiMan->GetGroupEmojis(1, &group, true);
    EXPECT_GE(group.IndexOf(seen[1]), 0);
    EXPECT_EQ(group.Items[size_t(group.IndexOf(seen[1]))], seen[1]);
}

// Every group in rows of seven; the last row's empty places neither highlight nor react.
TEST_F(Picker, GroupsFillRowsOfSevenWithInertEmptyPlaces)
{
    Open();
    ClickSmile();
    for (uint8_t group = 1; group <= 8; ++group) {
        SCOPED_TRACE(int(group));
        TEmojiList list;
        EmojiMan->GetGroupEmojis(group, &list, true);
        std::vector<TVirtualNode *> rows;
        for (TVirtualNode *n = FirstRow(group);
             n && TVeltoViewer::GetNodeData<TEmojiRowRec>(n)->Kind == 1;
             n = Emoji().Grid()->GetNext(n))
            rows.push_back(n);
        ASSERT_EQ(int32_t(rows.size()), (list.Count() + 6) / 7);
        const int32_t empty = int32_t(rows.size()) * 7 - list.Count();
        for (int32_t i = 7 - empty; i < 7; ++i) {
            EXPECT_TRUE(CellOf(rows.back(), i).Flags & kEmojiEmptyPlace);
            EXPECT_EQ(Emoji().ColumnAt(rows.back(), Emoji().CellRect(rows.back(), i).center()), -1);
        }
    }
}

// A pack of nine: three rows under the title, placeholders until the pictures arrive; a click on
// a loaded sticker sends it through the service and closes the picker, and the sticker leads the
// recent pack the next time.
TEST_F(Picker, AChosenStickerIsSentToTheOpenConversation)
{
    Open();
    ClickSmile();
    ChooseTab(1);
    ASSERT_EQ(Tabs().CurPack(), kCats);
    EXPECT_FALSE(Emoji().IsVisible());
    EXPECT_FALSE(Form().BtnEmojis->Selected);
    std::vector<TStickerRowRec> rows = StickerRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].Kind, 0);
    EXPECT_EQ(rows[3].Cells[0].Id, 709);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_TRUE(rows[3].Cells[i].Flags & TStickerRowRec::kEmptyCell);

    // A placeholder can't be chosen.
    TVirtualNode *first = Stickers().Grid()->GetNext(Stickers().Grid()->GetFirst());
    if (!(TVeltoViewer::GetNodeData<TStickerRowRec>(first)->Cells[0].Flags &
          TStickerMan::kImageLoaded)) {
        ClickList(Stickers().Grid(), Stickers().CellRect(first, 0).center());
        Settle();
        EXPECT_TRUE(Smiles().IsShowing());
    }
    ASSERT_TRUE(RunUntil([&] { return AllStickersLoaded(kCats); }));
    // The pictures are drawn in their cells (a copy of the page is left for review).
    Settle();
    const QImage page = Form().grab().toImage();
    page.save(QDir::current().filePath(QStringLiteral("picker_stickers.png")));
    const QPoint cell = Stickers().Grid()->mapTo(&Form(), Stickers().CellRect(first, 2).center() +
                                                              Stickers().Grid()->ClientOrigin());
    EXPECT_EQ(page.pixelColor(cell), QColor(Qt::darkGreen));
    ClickList(Stickers().Grid(), Stickers().CellRect(first, 1).center());
    ASSERT_TRUE(RunUntil([&] {
        const auto sends = service->CallsOf("execute.sendMsg");
        return !sends.empty() && service->MessagesOf(kPeer).size() == 1;
    }));
    const auto sends = service->CallsOf("execute.sendMsg");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].Param("sticker_id"), "702");
    EXPECT_FALSE(sends[0].Has("msg"));
    EXPECT_EQ(sends[0].Param("peer_id"), std::to_string(kPeer));
    // The picker folds on a message of its own, which a quick service may overtake.
    EXPECT_TRUE(RunUntil([&] { return !Smiles().IsShowing(); }));
    // The service's copy comes back with its sticker.
    const int64_t serverId = service->MessagesOf(kPeer).back().Id;
    TMessageVK stored;
    ASSERT_TRUE(RunUntil([&] { return BaseSQL->GetMessage(serverId, stored, false, false); }));
    ASSERT_EQ(stored.Attachments.size(), 1u);
    ASSERT_NE(stored.Attachments[0].As<TAttachSticker>(), nullptr);
    EXPECT_EQ(stored.Attachments[0].As<TAttachSticker>()->Id, 702);

    ClickSmile();
    EXPECT_EQ(Tabs().CurPack(), kCats);
    ChooseTab(0);
    rows = StickerRows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1].Cells[0].Id, 702);
}

TEST_F(Picker, NoStickerIsQueuedWithoutAConversationOrForAnUnknownSticker)
{
    struct Row {
        const char *Case;
        int64_t Peer;
        int32_t Sticker;
    };
    const Row rows[] = {{"no conversation open", 0, 701},
                        {"no pack holds it", kPeer, 999},
                        {"nothing chosen", kPeer, -1}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Case);
        static_cast<FakeDlgInfo &>(*window->Areas.DlgInfo).openPeer = row.Peer;
        window->QueueSticker(row.Sticker);
        Settle();
        EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM mqueue")), 0);
    }
    EXPECT_EQ(service->CountOf("execute.sendMsg"), 0u);
}

TEST_F(Picker, AStickerPackScrollsWithTheWheelWhileTheComposerKeepsTheKeyboard)
{
    Open();
    Editor().setFocus();
    QWidget *focused = QApplication::focusWidget();
    ClickSmile();
    ChooseTab(2);
    TVeltoViewer *grid = Stickers().Grid();
    ASSERT_EQ(Tabs().CurPack(), kDogs);
    ASSERT_GT(grid->RangeY(), grid->ClientHeight());
    const QPointF at(grid->rect().center());
    QWheelEvent wheel(at, grid->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(grid, &wheel);
    EXPECT_TRUE(RunUntil([&] { return grid->OffsetY() < 0; }));
    EXPECT_EQ(QApplication::focusWidget(), focused);
    EXPECT_TRUE(Smiles().IsShowing());
}

// The ways the picker closes, and the presses that leave it open.
TEST_F(Picker, ClosesByAPressOutsideByTypingAndByDeactivation)
{
    Open();
    int editorPresses = 0;
    TEventHook counter(Editor().viewport(), [&](QEvent *event) {
        editorPresses += event->type() == QEvent::MouseButtonPress ||
                         event->type() == QEvent::MouseButtonDblClick;
        return false;
    });
    struct Row {
        const char *Case;
        bool StickerView;
        std::function<void()> Act;
        bool StillShowing;
        int EditorPresses;
    };
    const QPoint inEditor = Editor().viewport()->rect().center();
    const Row rows[] = {
        {"left press on the composer", false,
         [&] { QTest::mousePress(Editor().viewport(), Qt::LeftButton, {}, inEditor); }, false, 0},
        {"right press outside the emoji view", false,
         [&] { QTest::mousePress(Editor().viewport(), Qt::RightButton, {}, inEditor); }, false, 0},
        {"right press outside a sticker pack", true,
         [&] { QTest::mousePress(Editor().viewport(), Qt::RightButton, {}, inEditor); }, true, 0},
        {"press inside the picker", false,
         [&] { QTest::mousePress(Form().PanelEmojiCats, Qt::LeftButton, {}, QPoint(5, 5)); }, true,
         0},
        {"Escape typed in the composer", false, [&] { QTest::keyClick(&Editor(), Qt::Key_Escape); },
         false, 0},
        {"a letter typed in the composer", false, [&] { QTest::keyClick(&Editor(), Qt::Key_A); },
         false, 0},
        {"the main window deactivated", false,
         [&] {
             VeltoWork.MainWndActive = false;
             Smiles().HideOnDeactivate();
             VeltoWork.MainWndActive = true;
         },
         false, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Case);
        ClickSmile();
        if (row.StickerView)
            ChooseTab(1);
        else
            QTest::mouseClick(Form().BtnEmojis, Qt::LeftButton);
        ASSERT_TRUE(Smiles().IsShowing());
        ASSERT_EQ(Emoji().IsVisible(), !row.StickerView);
        editorPresses = 0;
        row.Act();
        Settle();
        EXPECT_EQ(Smiles().IsShowing(), row.StillShowing);
        EXPECT_EQ(editorPresses, row.EditorPresses);
        Smiles().Hide();
        QTest::mouseRelease(Editor().viewport(), Qt::LeftButton, {}, inEditor);
    }
    // Escape closed only the picker, and the letter went into the composer.
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(ComposerText(), QStringLiteral("a"));
    // Once hidden the presses reach the composer again.
    QTest::mousePress(Editor().viewport(), Qt::LeftButton, {}, inEditor);
    EXPECT_EQ(editorPresses, 1);
    QTest::mouseRelease(Editor().viewport(), Qt::LeftButton, {}, inEditor);
}

// Tabs in the sticker manager's order: the recent pack first. A tab is chosen by a press and a
// release on it; a pack that goes away leaves the emoji view in its place.
TEST_F(Picker, TabsChooseAPackOnlyWhenPressedAndReleasedOnIt)
{
    Open();
    ClickSmile();
    ASSERT_EQ(Tabs().TabCount(), 3);
    TVeltoViewer *bar = Tabs().Bar();
    QTest::mousePress(bar, Qt::LeftButton, {}, Tabs().TabRect(1, false).center());
    QTest::mouseRelease(bar, Qt::LeftButton, {}, Tabs().TabRect(2, false).center());
    EXPECT_EQ(Tabs().CurPack(), TSmilesUI::kEmojiPack);
    EXPECT_TRUE(Form().BtnEmojis->Selected);
    EXPECT_TRUE(Emoji().IsVisible());
    // With few packs the scroll bar's strip is part of the tabs.
    const QPoint band(Tabs().TabRect(2, false).center().x(), bar->height() - 2);
    EXPECT_FALSE(Tabs().CanScroll());
    EXPECT_EQ(Tabs().TabAt(band), 2);
    QTest::mouseClick(bar, Qt::LeftButton, {}, band);
    EXPECT_EQ(Tabs().CurPack(), kDogs);

    // The pack is gone from the account: the next list shows the emoji again.
    std::deque<TStickerPack> &packs = PickerStickers()->Packs;
    packs.erase(packs.begin() + 2);
    Smiles().PacksChanged();
    EXPECT_EQ(Tabs().CurPack(), TSmilesUI::kEmojiPack);
    EXPECT_TRUE(Form().BtnEmojis->Selected);
    EXPECT_TRUE(Emoji().IsVisible());
    EXPECT_FALSE(Stickers().Grid()->isVisibleTo(&Form()));
    EXPECT_EQ(Tabs().TabCount(), 2);
}

TEST_F(Picker, TheStoreButtonOpensTheStoreAndAsksForThePacksAgainNextTime)
{
    Open();
    ClickSmile();
    ASSERT_GT(PickerStickers()->LastRefresh, 0);
    QTest::mouseClick(Form().BtnStore, Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<QString>{QStringLiteral("https://vk.com/stickers")}));
    EXPECT_EQ(PickerStickers()->LastRefresh, 0);
    EXPECT_TRUE(Smiles().IsShowing());
}

class ManyPacks : public PickerFixture
{
protected:
    std::vector<ServiceStickerPack> Packs() const override
    {
        std::vector<ServiceStickerPack> packs;
        for (int32_t id = 1; id <= 12; ++id)
            packs.push_back({id, "Pack " + std::to_string(id), {id * 100 + 1}});
        return packs;
    }
};

TEST_F(ManyPacks, TabsThatDoNotFitScrollAndTheBandBelongsToTheBar)
{
    Open();
    ClickSmile();
    TVeltoViewer *bar = Tabs().Bar();
    ASSERT_TRUE(Tabs().CanScroll());
    EXPECT_EQ(Tabs().TabAt(QPoint(5, bar->height() - 2)), -2);
    EXPECT_EQ(Tabs().TabAt(QPoint(5, 5)), 0);
    bar->SetOffsetX(-1000);
    EXPECT_EQ(bar->OffsetX(), -(13 * Tabs().TabWidth() - bar->ClientWidth()));
    // The last tab is now in view and can be chosen.
    ChooseTab(12);
    EXPECT_EQ(Tabs().CurPack(), 12);
}

} // namespace
} // namespace torva::test
