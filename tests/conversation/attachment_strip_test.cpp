#include "composer_fixture.h"

#include "client/attach_man.h"
#include "client/exchanger.h"
#include "controls/skin.h"
#include "controls/velto_viewer.h"
#include "foundation/message_bus.h"
#include "platform/dpi_scale.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>

namespace torva::test
{
namespace
{

TEST(AttachmentStripCells, ForwardsComeFirstThenTheAttachmentsSideBySide)
{
    TPeerAttaches entry;
    entry.Forwards = {7, 8};
    entry.Attaches.resize(3);
    const int32_t w = StripCellWidth();
    const std::vector<TStripCell> cells = StripCells(entry);
    ASSERT_EQ(cells.size(), 4u);
    for (size_t i = 0; i < cells.size(); ++i) {
        EXPECT_EQ(cells[i].Index, int32_t(i) - 1);
        EXPECT_EQ(cells[i].Rect, QRect(int(i) * w, 0, w, ScaleByDpi(64)));
    }
    const struct {
        QPoint point;
        int32_t cell;
    } hits[] = {{{0, 0}, kForwardsCell}, {{w - 1, 10}, kForwardsCell}, {{w, 10}, 0},
                {{4 * w - 1, 63}, 2},    {{4 * w, 10}, kNoCell},       {{10, 64}, kNoCell}};
    for (const auto &hit : hits)
        EXPECT_EQ(StripCellAt(&entry, hit.point), hit.cell)
            << hit.point.x() << "," << hit.point.y();
    EXPECT_EQ(StripCellAt(nullptr, {0, 0}), kNoCell);
    entry.Forwards.clear();
    EXPECT_EQ(StripCellAt(&entry, {0, 0}), 0);
}

using AttachmentStrip = ComposerFixture;

QPoint CellCentre(int32_t cell)
{
    // The forwards cell is the first one when there are forwards.
    return QPoint((cell + 1) * StripCellWidth() + StripCellWidth() / 2, ScaleByDpi(32));
}

TEST_F(AttachmentStrip, AClickRemovesTheCellItStartedAndEnded)
{
    TAttachMan &man = *Exchanger->AttachMan;
    ASSERT_TRUE(man.AddForward(kAnna, toForward));
    man.AddFiles(kAnna, {MakeFile("a.txt"), MakeFile("b.txt")});
    Open(kAnna);
    EXPECT_TRUE(Window().Received(AM_SHOWATTACHER, 0));
    strip->UpdateStrip();
    TVeltoViewer *list = strip->List();
    EXPECT_EQ(list->Columns().front().Width, 3 * StripCellWidth());

    // Pressed on one cell and released on another: nothing goes.
    QTest::mousePress(list, Qt::LeftButton, {}, CellCentre(0));
    QTest::mouseRelease(list, Qt::LeftButton, {}, CellCentre(1));
    EXPECT_EQ(man.FindPeer(kAnna)->Attaches.size(), 2u);
    EXPECT_EQ(man.FindPeer(kAnna)->Forwards.size(), 1u);

    QTest::mouseClick(list, Qt::LeftButton, {}, CellCentre(kForwardsCell));
    EXPECT_TRUE(man.FindPeer(kAnna)->Forwards.empty());
    const int64_t second = man.FindPeer(kAnna)->Attaches[1].Id;
    QTest::mouseClick(list, Qt::LeftButton, {}, CellCentre(-1)); // now the first attachment
    ASSERT_EQ(man.FindPeer(kAnna)->Attaches.size(), 1u);
    EXPECT_EQ(man.FindPeer(kAnna)->Attaches[0].Id, second);
    EXPECT_EQ(list->Columns().front().Width, StripCellWidth());

    // The last one gone: the strip hides and the composer takes the focus.
    QTest::mouseClick(list, Qt::LeftButton, {}, CellCentre(-1));
    EXPECT_FALSE(man.HasPeer(kAnna));
    EXPECT_TRUE(RunUntil([&] {
        return Window().Received(AM_HIDEATTACHER, 0) && Window().Received(AM_FOCUSEDITOR, 0);
    }));
}

TEST_F(AttachmentStrip, AChatTheUserLeftDropsItsItems)
{
    Exchanger->AttachMan->AddFiles(kAnna, {MakeFile("a.txt")});
    header->inactive = true;
    Open(kAnna);
    EXPECT_FALSE(Exchanger->AttachMan->HasPeer(kAnna));
    EXPECT_TRUE(Window().Received(AM_HIDEATTACHER, 0));
    EXPECT_FALSE(Window().Received(AM_SHOWATTACHER, 0));
}

TEST_F(AttachmentStrip, TheMenuActsOnTheItemItWasOpenedFor)
{
    TAttachMan &man = *Exchanger->AttachMan;
    man.AddFiles(kAnna, {MakeFile("a.txt"), MakeFile("b.txt")});
    Open(kAnna);
    strip->UpdateStrip();
    const int64_t first = man.FindPeer(kAnna)->Attaches[0].Id;
    const int64_t second = man.FindPeer(kAnna)->Attaches[1].Id;
    man.SetState(kAnna, first, kAttachFailed);

    std::vector<int32_t> offered;
    int32_t choice = 0;
    std::function<void()> meanwhile;
    SetMenuChooser([&](QMenu &menu, const QPoint &) {
        offered.clear();
        for (QAction *action : menu.actions()) {
            if (!action->isSeparator())
                offered.push_back(action->data().toInt());
        }
        if (meanwhile)
            meanwhile();
        return choice;
    });
    const QPoint firstCell(StripCellWidth() / 2, ScaleByDpi(32));
    const QPoint secondCell(StripCellWidth() * 3 / 2, ScaleByDpi(32));

    // A failed upload offers a retry, which queues it again.
    choice = 2;
    strip->StripContextPopup(firstCell);
    EXPECT_EQ(offered, (std::vector<int32_t>{1, 2}));
    EXPECT_GE(man.FindPeer(kAnna)->Attaches[0].State, kAttachQueued); // on its way again

    // One still on its way offers removal only.
    choice = 1;
    meanwhile = [&] { man.RemoveAttach(kAnna, first); }; // gone while the menu was open
    strip->StripContextPopup(firstCell);
    EXPECT_EQ(offered, (std::vector<int32_t>{1}));
    ASSERT_EQ(man.FindPeer(kAnna)->Attaches.size(), 1u);
    EXPECT_EQ(man.FindPeer(kAnna)->Attaches[0].Id, second);

    // Dismissed: nothing changes.
    meanwhile = nullptr;
    choice = 0;
    strip->StripContextPopup(firstCell);
    EXPECT_TRUE(man.HasAttach(kAnna, second));
    choice = 1;
    strip->StripContextPopup(secondCell); // beside every cell now: no menu
    EXPECT_TRUE(man.HasAttach(kAnna, second));
    strip->StripContextPopup(firstCell);
    EXPECT_FALSE(man.HasPeer(kAnna));
}

TEST_F(AttachmentStrip, AnUploadShowsItsProgressAndTheSpinnerTurnsOnlyWhileShown)
{
    TAttachMan &man = *Exchanger->AttachMan;
    man.AddFiles(kAnna, {MakeFile("a.txt")});
    Open(kAnna);
    strip->UpdateStrip();
    const int64_t id = man.FindPeer(kAnna)->Attaches[0].Id;
    man.SetState(kAnna, id, kAttachUploading);
    man.SetProgress(kAnna, id, 50);

    TVeltoViewer *list = strip->List();
    const QImage shot = list->grab().toImage();
    const int32_t frame = MirnSkin->GetSkinRect(&MirnSkin->AttachUploadStrip).height();
    const QSize box(ScaleByDpi(36), frame + ScaleByDpi(12));
    const QRect cell(0, 0, StripCellWidth(), ScaleByDpi(64));
    const QRect boxRect(cell.left() + (cell.width() - box.width()) / 2,
                        cell.top() + (cell.height() - box.height()) / 2, box.width(), box.height());
    const int barY = boxRect.bottom() - ScaleByDpi(2);
    const QRgb bar = ToQRgb(MirnSkin->AttachProgress);
    auto isBar = [&](int x) { return (shot.pixel(x, barY) & 0xFFFFFF) == (bar & 0xFFFFFF); };
    EXPECT_TRUE(isBar(boxRect.left() + 1));
    EXPECT_TRUE(isBar(boxRect.left() + box.width() / 2 - 1));
    EXPECT_FALSE(isBar(boxRect.left() + box.width() * 3 / 4));
    EXPECT_TRUE(isBar(boxRect.right())); // the bar's frame

    EXPECT_FALSE(strip->Animating());
    strip->StartAnimation();
    EXPECT_TRUE(strip->Animating());
    const int32_t before = strip->AnimFrame();
    strip->AnimTick();
    EXPECT_NE(strip->AnimFrame(), before);
    strip->StopAnimation();
    EXPECT_FALSE(strip->Animating());
}

// The editor's menu commands, picked through the menu as the user would.
TEST_F(AttachmentStrip, EditorMenuCommandsWorkOnTheComposer)
{
    Open(kAnna);
    QTest::keyClicks(&Editor(), QStringLiteral("abc"));
    int32_t choice = 0;
    std::vector<bool> enabled;
    SetMenuChooser([&](QMenu &menu, const QPoint &) {
        enabled.clear();
        for (QAction *action : menu.actions()) {
            if (!action->isSeparator())
                enabled.push_back(action->isEnabled());
        }
        return choice;
    });
    auto pick = [&](int32_t command) {
        choice = command;
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                Editor().viewport()->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(Editor().viewport(), &event);
    };
    pick(6); // select all
    EXPECT_TRUE(Editor().textCursor().hasSelection());
    pick(3); // copy
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("abc"));
    pick(5); // delete
    EXPECT_EQ(Text(), QString());
    // Undo, cut and copy, paste, delete and select all, by whether each can act.
    EXPECT_EQ(enabled, (std::vector<bool>{true, true, true, true, true, true}));
    pick(1); // undo
    EXPECT_EQ(Text(), QStringLiteral("abc"));
    pick(6);
    pick(2); // cut
    EXPECT_EQ(Text(), QString());
    pick(4); // paste
    EXPECT_EQ(Text(), QStringLiteral("abc"));
}

} // namespace
} // namespace torva::test
