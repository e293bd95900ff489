/*
 * Shows the sticker packs as a row of equal tabs, drawn by hand in the single node and single
 * column of a TVeltoViewer. The pack list is not copied: each geometry, paint and mouse method
 * reads it again from the sticker manager, so an index holds only as long as the list stays the
 * same. Mouse callbacks change HotTab and PressedTab, a completed click goes through SelectPack to
 * CurPack_ and OnPackChange, and TabColor turns the three into colours. After the list changes,
 * RebuildTabs has to run, since the column's width decides how far the strip scrolls.
 */
#include "conversation/pack_tab_bar.h"

#include "client/sticker_man.h"
#include "controls/event_hook.h"
#include "controls/mirn_button.h"
#include "controls/mirn_panel.h"
#include "controls/own_scroll_bar.h"
#include "controls/paint_helpers.h"
#include "controls/skin.h"
#include "conversation/sticker_grid.h"
#include "foundation/text_utils.h"
#include "platform/dpi_scale.h"
#include "platform/pixel_ops.h"

#include <QEvent>

#include <algorithm>

namespace
{

constexpr int32_t kTabWidth = 46;
constexpr int32_t kBarSize = 6;
constexpr int32_t kBarInset = 2;

// Null while there is no sticker manager; callers treat that as an empty list.
const std::deque<TStickerPack> *Packs()
{
    TStickerMan *stickers = PickerStickers();
    return stickers ? &stickers->Packs : nullptr;
}

} // namespace

TSmilesUI::TSmilesUI(TMirnPanel *panel, TMirnButton *emojiBtn, TMirnButton *storeBtn)
    : Panel(panel), EmojiBtn(emojiBtn), StoreBtn(storeBtn),
      Bar_(new TVeltoViewer(panel, true, kBarSize, kBarInset)), TabWidth_(ScaleByDpi(kTabWidth))
{
    TVeltoViewer &b = *Bar_;
    b.SetBorder(false);
    b.setFocusPolicy(Qt::NoFocus);
    b.SetScrollBars(TScrollBarsKind::Horizontal, true);
    b.HorizontalIncrement = 1;
    b.Options = toHideFocusRect | toShowBackground | toAlwaysHideSelection | toStaticBackground;
    b.NoFocusRect = true;
    b.NoScrollOnClickFocus = true;
    b.SetColumns({TVirtualColumn{0, 0, 16000, true}});
    b.OnDrawNode = [this](TVeltoViewer *, const TVTPaintInfo &info) {
        DrawTabs(*info.Canvas, info.CellRect);
    };
    b.OnMouseMove = [this](TVeltoViewer *, TShiftState, QPoint pt) { HoverTabs(pt); };
    b.OnMouseLeave = [this](TVeltoViewer *) { HoverTabs(QPoint(-1, -1)); };
    b.OnMouseDown = [this](TVeltoViewer *, Qt::MouseButton button, TShiftState, QPoint pt) {
        if (button == Qt::LeftButton)
            PressTab(pt);
    };
    // The bar's strip is part of the tabs while there is nothing to scroll.
    b.OnNonClientMouseDown = [this](TVeltoViewer *, QPoint pt, TMouseButton button) {
        if (button == mbLeft && !CanScroll())
            PressTab(pt);
    };
    b.OnMouseUp = [this](TVeltoViewer *, Qt::MouseButton button, TShiftState, QPoint pt) {
        if (button == Qt::LeftButton)
            ReleaseTab(pt);
    };
    if (TOwnScrollWnd *bars = b.OwnScrollWnd()) {
        bars->OnPaintUnderScrollBar = [this](Canvas &canvas, const QRect &rect, uint8_t alpha) {
            PaintBarBackground(canvas, rect, alpha);
        };
    }
    b.AddChild();
    // The panel's size decides the strip's, so the strip is placed again at each resize of the
    // panel.
    if (Panel)
        PanelHook = new TEventHook(Panel, [this](QEvent *event) {
            if (event->type() == QEvent::Resize)
                Place();
            return false;
        });
    for (TMirnButton *button : {EmojiBtn.data(), StoreBtn.data()}) {
        if (button)
            button->SetTabStop(false);
    }
    if (EmojiBtn) {
        // Matches the initial CurPack_, which is kEmojiPack, without raising OnPackChange.
        EmojiBtn->SetSelected(true, true);
        EmojiBtn->OnClick = [this](QObject *) { SelectPack(kEmojiPack, true); };
    }
    if (StoreBtn)
        StoreBtn->OnClick = [this](QObject *) { StoreClick(); };
    Place();
    SetContentWidth();
    ApplySkin();
}

TSmilesUI::~TSmilesUI()
{
    // The callbacks below capture this, while the buttons and the strip are held by QPointer and
    // may live longer than this object. Each is therefore detached if it still exists; one already
    // destroyed reads as null.
    delete PanelHook;
    if (EmojiBtn)
        EmojiBtn->OnClick = nullptr;
    if (StoreBtn)
        StoreBtn->OnClick = nullptr;
    if (!Bar_)
        return;
    if (TOwnScrollWnd *bars = Bar_->OwnScrollWnd())
        bars->OnPaintUnderScrollBar = nullptr;
    Bar_->OnDrawNode = nullptr;
    Bar_->OnMouseMove = nullptr;
    Bar_->OnMouseLeave = nullptr;
    Bar_->OnMouseDown = nullptr;
    Bar_->OnNonClientMouseDown = nullptr;
    Bar_->OnMouseUp = nullptr;
}

void TSmilesUI::ApplySkin()
{
    if (!MirnSkin)
        return;
    Bar_->Color = MirnSkin->Button2Normal;
    if (TOwnScrollWnd *bars = Bar_->OwnScrollWnd()) {
        bars->Look.TrackColor = bars->Look.TrackHotColor = MirnSkin->Button2Normal;
        bars->Look.ThumbColor = bars->Look.ThumbHotColor = bars->Look.ThumbPressedColor =
            MirnSkin->PickerThumb;
    }
    if (EmojiBtn)
        EmojiBtn->SetImage(&MirnSkin->BtnEmojisImage);
    if (StoreBtn)
        StoreBtn->SetImage(&MirnSkin->BtnStoreImage);
    Repaint();
}

void TSmilesUI::Place()
{
    if (!Panel)
        return;
    const int32_t left = EmojiBtn ? EmojiBtn->width() : 0;
    const int32_t right = StoreBtn ? StoreBtn->width() : 0;
    // With 300 pixels of panel and two 40-pixel buttons the strip gets 220; a panel narrower than
    // its buttons gives 0, not a negative width.
    Bar_->setGeometry(left, 0, std::max(0, Panel->width() - left - right), Panel->height());
    // The horizontal bar lies over the tabs' bottom strip.
    Bar_->SetNodeHeight(Bar_->GetFirst(), Bar_->ClientHeight());
}

// ---- geometry ----

int32_t TSmilesUI::TabCount() const
{
    const std::deque<TStickerPack> *packs = Packs();
    return packs ? int32_t(packs->size()) : 0;
}

int32_t TSmilesUI::PackIdAt(int32_t index) const
{
    const std::deque<TStickerPack> *packs = Packs();
    // An index outside the list, such as the -2 of TabAt, yields the emoji view's id.
    return packs && index >= 0 && index < int32_t(packs->size()) ? (*packs)[size_t(index)].Id
                                                                 : kEmojiPack;
}

bool TSmilesUI::CanScroll() const
{
    // Multiplied in 64 bits so that a long list cannot overflow. Ten 46-pixel tabs need 460
    // pixels: they scroll in a client width of 400 but not in one of 460.
    return int64_t(TabCount()) * TabWidth_ > Bar_->ClientWidth();
}

QRect TSmilesUI::TabRect(int32_t index, bool extend) const
{
    // The height that the scroll bar takes from the client area; an extended rectangle reaches
    // down over it to the strip's lower edge.
    const int32_t strip = extend ? Bar_->height() - Bar_->ClientHeight() : 0;
    // The scroll offset is added to the tab's place in the row: at an offset of -92, tab 3 of
    // 46-pixel tabs starts at 46.
    return QRect(Bar_->OffsetX() + index * TabWidth_, 0, TabWidth_, Bar_->ClientHeight() + strip);
}

QRect TSmilesUI::TabArea() const
{
    QRect area = Bar_->ClientRect();
    if (!CanScroll())
        area.setHeight(Bar_->height());
    return area;
}

int32_t TSmilesUI::TabAt(QPoint pt) const
{
    // Has to follow the same rule as TabArea, or a point on the bar's strip would be inside the
    // area and yet hit no tab.
    const bool extend = !CanScroll();
    for (int32_t i = 0, count = TabCount(); i < count; ++i) {
        if (TabRect(i, extend).contains(pt))
            return i;
    }
    return -2;
}

void TSmilesUI::SetContentWidth()
{
    Bar_->SetColumnWidth(0, TabCount() * TabWidth_);
}

// ---- packs ----

void TSmilesUI::RebuildTabs()
{
    TStickerMan *stickers = PickerStickers();
    // Ids below kRecentPackId are not looked up in the manager. SelectPack is told not to repaint
    // because the repaint follows here, after the new width is set.
    if (CurPack_ >= TStickerMan::kRecentPackId && (!stickers || !stickers->FindPack(CurPack_)))
        SelectPack(kEmojiPack, false);
    SetContentWidth();
    Repaint();
}

void TSmilesUI::Repaint()
{
    Bar_->Invalidate();
    // The scroll bar's strip shows the tabs' colours as well, so it has to be redrawn along with
    // the client area.
    Bar_->RedrawNonClient();
}

void TSmilesUI::SelectPack(int32_t packId, bool repaintNow)
{
    if (EmojiBtn)
        EmojiBtn->SetSelected(packId == kEmojiPack, true);
    CurPack_ = packId;
    if (repaintNow)
        Repaint();
    // Called last, so that a handler reading CurPack finds the new pack.
    if (OnPackChange)
        OnPackChange();
}

void TSmilesUI::StoreClick()
{
    if (TStickerMan *stickers = PickerStickers())
        stickers->ResetRefreshTime();
    // The browser takes the foreground, which deactivates the main window and hides the picker.
    OpenLink(QString::fromLatin1(kSiteRoot) + QStringLiteral("stickers"));
}

// ---- painting ----

TColor TSmilesUI::TabColor(int32_t index, bool &painted) const
{
    painted = true;
    // Pressed and current come before hot: a current tab under the mouse keeps the pressed colour.
    if (index == PressedTab || PackIdAt(index) == CurPack_)
        return MirnSkin->Button2Down;
    if (index == HotTab)
        return MirnSkin->Button2Hover;
    // The strip's own background already has this colour from ApplySkin, so the callers can leave
    // out the fill.
    painted = false;
    return MirnSkin->Button2Normal;
}

void TSmilesUI::DrawTabs(Canvas &canvas, const QRect &cell)
{
    const std::deque<TStickerPack> *packs = Packs();
    TStickerMan *stickers = PickerStickers();
    if (!packs || !MirnSkin)
        return;
    // The tabs use the strip's full height, not the client height, so that an icon is centred the
    // same whether or not the bar takes room.
    QRect tab(cell.left(), 0, TabWidth_, Bar_->height());
    for (int32_t i = 0; i < int32_t(packs->size()); ++i, tab.translate(TabWidth_, 0)) {
        const TStickerPack &pack = (*packs)[size_t(i)];
        bool painted = false;
        const TColor color = TabColor(i, painted);
        if (painted)
            canvas.fillRect(tab, color);
        TBitmapItem thumb;
        // The loaded flag alone is not enough: if the cache does not return the picture, the tab
        // falls through to the placeholder. The recent pack has its own icon and is not looked up.
        if (pack.Id != TStickerMan::kRecentPackId && (pack.Flags & TStickerMan::kThumbLoaded) &&
            stickers->ImageCache.TryGet(TStickerMan::GetPackThumbUrl(pack), thumb)) {
            TBitmapCache::Draw(thumb, canvas, CenteredIn(tab, QSize(thumb.Width, thumb.Height)));
            continue;
        }
        const TSkinRect *icon = pack.Id == TStickerMan::kRecentPackId
                                    ? &MirnSkin->PickerEmojiTab
                                    : &MirnSkin->StickerPlaceholder;
        MirnSkin->DrawSkinElement(canvas, CenteredIn(tab, MirnSkin->GetSkinRect(icon).size()), icon,
                                  255);
    }
}

void TSmilesUI::PaintBarBackground(Canvas &canvas, const QRect &rect, uint8_t alpha)
{
    const TOwnScrollWnd *bars = Bar_->OwnScrollWnd();
    if (!MirnSkin || !bars)
        return;
    for (int32_t i = 0, count = TabCount(); i < count; ++i) {
        bool painted = false;
        const TColor color = TabColor(i, painted);
        // Uses the same horizontal places as TabRect, cut to the part being painted, so a tab's
        // colour runs on without a step between the client area and the bar.
        const QRect under =
            QRect(Bar_->OffsetX() + i * TabWidth_, rect.top(), TabWidth_, rect.height()) & rect;
        // The tab's colour goes on under the bar, fading with the bar's thumb.
        if (painted && !under.isEmpty())
            canvas.fillRect(under, BlendColors(bars->Look.TrackColor, color, alpha));
    }
}

// ---- mouse ----

void TSmilesUI::HoverTabs(QPoint pt)
{
    const int32_t old = HotTab;
    // The area is tested first so that the scroll bar's strip counts as no tab while it scrolls.
    // The mouse-leave callback passes (-1, -1), which lies outside and so clears HotTab.
    const int32_t tab = TabArea().contains(pt) ? TabAt(pt) : -2;
    HotTab = tab >= 0 ? tab : -1;
    if (HotTab != old)
        Repaint();
}

void TSmilesUI::PressTab(QPoint pt)
{
    if (!TabArea().contains(pt))
        return;
    // A press on the empty space after the last tab stores -2, which ReleaseTab ignores like -1.
    PressedTab = TabAt(pt);
    Repaint();
}

void TSmilesUI::ReleaseTab(QPoint pt)
{
    if (PressedTab < 0)
        return;
    const int32_t tab = TabAt(pt);
    const int32_t pressed = PressedTab;
    // Cleared before SelectPack, so that code called through OnPackChange no longer sees a tab as
    // pressed.
    PressedTab = -1;
    // A release on another tab or outside the tabs selects nothing. SelectPack need not repaint,
    // because that is done below in either case.
    if (tab == pressed)
        SelectPack(PackIdAt(tab), false);
    Repaint();
}

void TSmilesUI::ResetState()
{
    // A picker hidden in the middle of a click gets no release, so the hot and pressed states are
    // dropped here, or they would still show the next time.
    HotTab = -1;
    PressedTab = -1;
    for (TMirnButton *button : {EmojiBtn.data(), StoreBtn.data()}) {
        if (button) {
            button->SetPushState(TMirnButton::psUp);
            button->UpdateHover();
        }
    }
    Repaint();
}
