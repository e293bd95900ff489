/*
 * Extends the message view's fixture so tests can drive the emoji and sticker picker with real
 * mouse clicks and read back what its grids hold. SetUp signs in through the base fixture, with
 * the sticker packs and their pictures placed at the service double by AddToService. A test then
 * opens the picker with ClickSmile, moves through it with ChooseTab and the click helpers, and
 * checks rows, cells or the composer's text. The accessors reach into the live window, so they
 * depend on the picker having been opened.
 */
#pragma once

#include "view_fixture.h"

#include "controls/mirn_button.h"
#include "controls/mirn_panel.h"
#include "conversation/composer.h"
#include "conversation/composer_editor.h"
#include "conversation/emoji_grid.h"
#include "conversation/emoji_picker.h"
#include "conversation/pack_tab_bar.h"
#include "conversation/rich_text_utils.h"
#include "conversation/sticker_grid.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

#include <vector>

namespace torva::test
{

// The message view's fixture, whose account at the service double also has sticker packs with
// pictures: the real main window with its real composer and picker.
class PickerFixture : public ViewFixture
{
protected:
    static constexpr int32_t kCats = 7;
    static constexpr int32_t kDogs = 8;

    // The account's packs; a test may add others before SetUp signs in.
    virtual std::vector<ServiceStickerPack> Packs() const
    {
        // Nine stickers at four to a row leave 709 alone in a third row with three empty cells;
        // the forty of the second pack, 801 to 840, overflow the grid so that it can scroll.
        return {{kCats, "Cats", {701, 702, 703, 704, 705, 706, 707, 708, 709}},
                {kDogs, "Dogs", Range(801, 40)}};
    }

    static std::vector<int32_t> Range(int32_t first, int32_t count)
    {
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < count; ++i)
            ids.push_back(first + i);
        return ids;
    }

    // The picture is encoded once and the same PNG bytes are registered under each sticker's own
    // name, so a drawn sticker shows as plain dark green.
    void AddToService() override
    {
        QImage picture(64, 64, QImage::Format_ARGB32);
        picture.fill(Qt::darkGreen);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        for (const ServiceStickerPack &pack : Packs()) {
            service->AddStickerPack(pack);
            for (const int32_t id : pack.Stickers)
                service->AddPicture(ServiceDouble::StickerPictureName(id, 64), png.toStdString());
        }
    }

    void SetUp() override
    {
        ViewFixture::SetUp();
        // The extra one is the recent pack, which comes first: the two default packs give three.
        ASSERT_EQ(PickerStickers()->Packs.size(), Packs().size() + 1);
    }

    void TearDown() override
    {
        // A test may clear this flag to act out deactivation, so it is set again before the base
        // fixture tears down.
        VeltoWork.MainWndActive = true;
        ViewFixture::TearDown();
    }

    TSmilesHelper &Smiles() { return static_cast<TSmilesHelper &>(*window->Areas.Smiles); }
    // The form is null until the picker is first opened, so call this and the three accessors
    // below only after ClickSmile.
    TfrmSmiles &Form() { return *Smiles().Form(); }
    TEmojiUI &Emoji() { return *Form().EmojiUI; }
    TStickersUI &Stickers() { return *Form().StickersUI; }
    TSmilesUI &Tabs() { return *Form().TabsUI; }
    TVeltoEditor &Editor() { return *static_cast<TEditorHelper &>(*window->Areas.Editor).Editor(); }

    // The smile button's click, as the user gives it.
    void ClickSmile()
    {
        QTest::mouseClick(window->BtnSmile, Qt::LeftButton);
        Settle();
    }

    // A press and release at a point of a list's client area.
    static void ClickList(TVeltoViewer *list, QPoint pt, Qt::MouseButton button = Qt::LeftButton)
    {
        // Cell and tab rectangles are in client coordinates, while QTest expects widget
        // coordinates; the origin bridges the two.
        QTest::mouseClick(list, button, {}, pt + list->ClientOrigin());
    }

    void ChooseTab(int32_t index)
    {
        // Index 0 is the recent pack, so the account's first pack is at 1.
        ClickList(Tabs().Bar(), Tabs().TabRect(index, false).center());
        Settle();
    }

    // The first row of the emoji grid that belongs to a group.
    TVirtualNode *FirstRow(int32_t group)
    {
        // Captions are skipped by their Kind; a group without rows, such as group 0 before any
        // pick, gives null.
        TVeltoViewer *grid = Emoji().Grid();
        for (TVirtualNode *n = grid->GetFirst(); n; n = grid->GetNext(n)) {
            const TEmojiRowRec *row = TVeltoViewer::GetNodeData<TEmojiRowRec>(n);
            if (row->Kind == 1 && row->Group == group)
                return n;
        }
        return nullptr;
    }

    static TEmoji CellOf(TVirtualNode *node, int32_t column)
    {
        return TVeltoViewer::GetNodeData<TEmojiRowRec>(node)->Cells[size_t(column)];
    }

    // Clicks an emoji cell, scrolled into view first.
    void ClickEmoji(TVirtualNode *node, int32_t column, Qt::MouseButton button = Qt::LeftButton)
    {
        Emoji().Grid()->ScrollIntoView(node);
        ClickList(Emoji().Grid(), Emoji().CellRect(node, column).center(), button);
        Settle();
    }

    std::vector<TStickerRowRec> StickerRows()
    {
        std::vector<TStickerRowRec> rows;
        TVeltoViewer *grid = Stickers().Grid();
        for (TVirtualNode *n = grid->GetFirst(); n; n = grid->GetNext(n))
            rows.push_back(*TVeltoViewer::GetNodeData<TStickerRowRec>(n));
        return rows;
    }

    bool AllStickersLoaded(int32_t packId)
    {
        // Only the rows now in the grid are examined, so choose the pack's tab first. Empty cells
        // are passed over, since no picture ever arrives for them.
        const TStickerPack *pack = PickerStickers()->FindPack(packId);
        for (const TStickerRowRec &row : StickerRows())
            for (const TStickerInfo &cell : row.Cells)
                if (row.Kind == 1 && !(cell.Flags & TStickerRowRec::kEmptyCell) &&
                    !(cell.Flags & TStickerMan::kImageLoaded))
                    return false;
        return pack != nullptr;
    }

    QString ComposerText() { return RVGetPlainText(*Editor().document()); }
};

} // namespace torva::test
