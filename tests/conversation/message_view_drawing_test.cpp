#include "emoji_sheet_gate.h"
#include "view_fixture.h"

#include "foundation/paths.h"
#include "foundation/picture_files.h"
#include "render/msg_render.h"
#include "store/velto_opts.h"

#include <QDir>
#include <QScreen>

#include <mutex>

namespace torva::test
{
namespace
{

class MessageViewDrawing : public ViewFixture
{
protected:
    void Paint() { (void)List().grab(); }
};

// The first emoji-only message is drawn while a worker still decodes the large sheet: in the
// large emoji's places stand the small sheet's pictures scaled to their size, so nothing moves
// and no text stands in. When the worker is done the view repaints by itself, with the large
// sheet's pixels in exactly those places.
TEST_F(MessageViewDrawing, TheFirstLargeEmojiStandsInScaledUntilTheLargeSheetArrives)
{
    LargeSheetGate gate;
    const QString grin = QString::fromUcs4(U"\U0001F600");
    StoreMessages(5);
    StoreMessage(6, 0, grin + grin + grin);
    Open();
    const QImage loading = List().grab().toImage();
    ASSERT_NE(RowOf(6), nullptr);
    const QRect rowLoading = List().GetDisplayRect(RowOf(6)).translated(List().ClientOrigin());
    ASSERT_TRUE(gate.WaitEntered());
    EXPECT_FALSE(gate.EnteredOnMainThread());
    EXPECT_FALSE(EmojiMan->IsLargeSheetDecoded());
    EXPECT_TRUE(LargeSheetGate::BlueSquares(loading).empty());

    PaintCount paints(&List());
    gate.Open();
    ASSERT_TRUE(RunUntil([&] { return EmojiMan->IsLargeSheetDecoded() && paints.Count > 0; }));
    const QImage arrived = List().grab().toImage();
    const std::vector<QRect> squares = LargeSheetGate::BlueSquares(arrived);
    const int32_t edge = EmojiMan->GetEmojiSize(1, true).width();
    ASSERT_EQ(squares.size(), 3u);
    TEmoji emoji;
    ASSERT_TRUE(EmojiMan->FindByText(grin, emoji));
    for (const QRect &square : squares) {
        EXPECT_EQ(square.size(), QSize(edge, edge));
        // The box is one pixel wider than the picture: the bubble shows there.
        const QRgb bubble = arrived.pixel(square.right() + 1, square.top());
        EXPECT_LT(LargeSheetGate::MeanDifference(
                      loading.copy(square),
                      LargeSheetGate::SmallCellScaled(emoji, square.size(), bubble)),
                  6.0);
    }
    // The rest of the message is as it was. (The paging row above may have had its answer.)
    const QRect row = List().GetDisplayRect(RowOf(6)).translated(List().ClientOrigin());
    EXPECT_EQ(row, rowLoading);
    std::vector<QRect> inRow;
    for (const QRect &square : squares)
        inRow.push_back(square.translated(-row.topLeft()));
    EXPECT_EQ(LargeSheetGate::DifferentOutside(loading.copy(row), arrived.copy(row), inRow), 0);
}

// What the window shows, as its screen gives it: the pixels painted into the window, not a
// fresh rendering of its widgets.
QImage Shown(QWidget &window)
{
    return window.screen()->grabWindow(window.winId()).toImage();
}

// A message with text and an emoji is shown, the service away, before any emoji sheet was
// decoded: the emoji is left out and the window's thread waits for no decoding. When the worker hands the small sheet
// over, the window shows the emoji in its place by itself, with no input and no paint asked by
// anyone else.
TEST_F(MessageViewDrawing, ASmallEmojiShowsWhenTheSmallSheetArrivesAfterTheFirstPaint)
{
    const QString party = QString::fromUcs4(U"\U0001F389");
    StoreMessages(5);
    StoreMessage(6, kMsgHasEmoji, QStringLiteral("привет всем! ") + party);
    ASSERT_FALSE(EmojiMan->IsSmallSheetDecoded());
    // The service is away, as on a start without it: no history page comes to repaint the view.
    service->Refuse();
    SmallSheetGate gate;
    Open();
    ASSERT_TRUE(gate.WaitEntered());
    EXPECT_FALSE(gate.EnteredOnMainThread());
    Settle();
    ASSERT_NE(RowOf(6), nullptr);
    EXPECT_TRUE(SmallSheetGate::BlueSquares(Shown(*window)).empty());

    gate.Open();
    const QRect inList = List().GetDisplayRect(RowOf(6)).translated(List().ClientOrigin());
    const QRect row(List().mapTo(window.get(), inList.topLeft()), inList.size());
    std::vector<QRect> squares;
    EXPECT_TRUE(RunUntil([&] {
        squares = SmallSheetGate::BlueSquares(Shown(*window));
        return EmojiMan->IsSmallSheetDecoded() && !squares.empty();
    })) << "the window did not show the emoji";
    ASSERT_EQ(squares.size(), 1u);
    EXPECT_EQ(squares[0].size(), EmojiMan->GetEmojiSize(0, true));
    EXPECT_TRUE(row.contains(squares[0]));
}

// The chat background is not read while the view is hidden, and once it shows it is read on a
// worker: the view goes on drawing while the picture lock is held elsewhere, and the picture
// comes when the lock is free.
TEST_F(MessageViewDrawing, TheBackgroundIsReadOnAWorkerOnceTheViewShows)
{
    StoreMessages(5);
    ASSERT_FALSE(List().isVisible());
    VeltoOpts->BgBitmap = std::make_unique<Bitmap>();
    VeltoOpts->SetBackground(QStringLiteral("002.jpg"));
    View().BackgroundChanged(0);
    Settle();
    EXPECT_TRUE(VeltoOpts->BgBitmap->empty());

    std::unique_lock held(VeltoWork.ImageLock);
    Open();
    ASSERT_TRUE(List().isVisible());
    Paint();
    Settle();
    EXPECT_TRUE(VeltoOpts->BgBitmap->empty());
    held.unlock();
    ASSERT_TRUE(RunUntil([] { return !VeltoOpts->BgBitmap->empty(); }));
    Bitmap fromFile;
    ASSERT_TRUE(LoadImageFile(QDir(GetBackgroundsDir()).filePath(QStringLiteral("002.jpg")),
                              fromFile));
    EXPECT_EQ(VeltoOpts->BgBitmap->image(), fromFile.image());

    // Asked again while it shows, it is read again at once.
    VeltoOpts->SetBackground(QStringLiteral("003.jpg"));
    View().BackgroundChanged(0);
    ASSERT_TRUE(LoadImageFile(QDir(GetBackgroundsDir()).filePath(QStringLiteral("003.jpg")),
                              fromFile));
    ASSERT_TRUE(RunUntil([&] { return VeltoOpts->BgBitmap->image() == fromFile.image(); }));
}

TEST_F(MessageViewDrawing, ADateRowCutByTheTopGivesWayToTheFloatingChip)
{
    VeltoOpts->SetFloatingDate(true);
    StoreMessages(60);
    Open();
    // Put day 5's date row half above the top edge.
    TVirtualNode *date = View().FindDateRow(TViewerHelper::DayOf(kFirstDay + 5 * 86400));
    ASSERT_NE(date, nullptr);
    const QRect r = List().GetDisplayRect(date);
    List().SetOffsetY(List().OffsetY() - r.top() - r.height() / 2);
    View().UpdateFloatingDate();
    EXPECT_TRUE(TViewerHelper::Rec(date)->HiddenUnderChip);
    EXPECT_TRUE(View().ChipShown());
    EXPECT_EQ(View().ChipDay(), TViewerHelper::Rec(date)->Day);
    // Scrolled fully into view, the row paints itself again and the chip goes.
    List().SetOffsetY(List().OffsetY() + r.height());
    View().UpdateFloatingDate();
    EXPECT_FALSE(TViewerHelper::Rec(date)->HiddenUnderChip);
    EXPECT_FALSE(View().ChipShown());

    // Switched off while the row is under the chip, the row paints itself again.
    List().SetOffsetY(List().OffsetY() - r.height());
    View().UpdateFloatingDate();
    ASSERT_TRUE(TViewerHelper::Rec(date)->HiddenUnderChip);
    VeltoOpts->SetFloatingDate(false);
    View().UpdateFloatingDate();
    EXPECT_FALSE(View().ChipShown());
    EXPECT_FALSE(TViewerHelper::Rec(date)->HiddenUnderChip);
}

TEST_F(MessageViewDrawing, TheBottomButtonFadesInWithTheDistanceFromTheEnd)
{
    StoreMessages(60);
    Open();
    Paint();
    EXPECT_FALSE(View().BottomButtonVisible());
    struct Case {
        int32_t above;
        uint8_t alpha;
    };
    for (const Case &c : {Case{600, 200}, Case{150, 55}, Case{450, 150}}) {
        List().ScrollToBottom();
        const int32_t bottom = List().OffsetY();
        List().SetOffsetY(bottom + c.above);
        Paint();
        ASSERT_TRUE(View().BottomButtonVisible()) << c.above;
        EXPECT_EQ(View().BottomButtonAlpha(), c.alpha) << c.above;
    }
}

TEST_F(MessageViewDrawing, TextSizeOptionChangesTheMessageFontOnlyForKnownValues)
{
    StoreMessages(30);
    Open();
    VeltoOpts->SetTextSize(2);
    View().ApplyViewOptions();
    EXPECT_EQ(MsgRender->FontSize(), 16);
    EXPECT_TRUE(List().IsAtBottom());
    VeltoOpts->SetTextSize(7);
    View().ApplyViewOptions();
    EXPECT_EQ(MsgRender->FontSize(), 16);
    VeltoOpts->SetTextSize(0);
    View().ApplyViewOptions();
}

TEST_F(MessageViewDrawing, BubblesTakeHalfTheWidthPlusAMarginUnlessFixed)
{
    StoreMessages(29);
    StoreMessage(30, 0, QString(QStringLiteral("long words fill the whole line ")).repeated(20));
    Open();
    struct Case {
        int width;
        bool fixed;
        int32_t limit;
    };
    for (const Case &c : {Case{400, false, 380}, Case{1000, false, 680}, Case{400, true, 400}}) {
        VeltoOpts->SetFixedBubbles(c.fixed);
        List().resize(c.width + (List().width() - List().ClientWidth()), List().height());
        View().ApplyViewOptions();
        List().GetActualNodeHeight(RowOf(30));
        const int32_t content = TViewerHelper::Rec(RowOf(30))->ContentWidth;
        EXPECT_LE(content, c.limit) << c.width;
        EXPECT_GT(content, c.limit - 120) << c.width;
    }
    VeltoOpts->SetFixedBubbles(false);
}

} // namespace
} // namespace torva::test
