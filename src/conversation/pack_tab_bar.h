#pragma once

#include "controls/velto_viewer.h"

#include <QPointer>

#include <cstdint>
#include <functional>

class TEventHook;
class TMirnButton;
class TMirnPanel;

// The bottom bar of the picker: the emoji button, a strip of tabs, one per sticker pack in the
// sticker manager's order, that scrolls sideways when they do not fit, and the store button.
// A tab is chosen when the press and the release fall on it. Main thread only.
class TSmilesUI
{
public:
    static constexpr int32_t kEmojiPack = -2;

    // The strip is made a child of Panel, between the two buttons at its ends.
    TSmilesUI(TMirnPanel *panel, TMirnButton *emojiBtn, TMirnButton *storeBtn);
    ~TSmilesUI();
    TSmilesUI(const TSmilesUI &) = delete;
    TSmilesUI &operator=(const TSmilesUI &) = delete;

    void BeforeShow() { RebuildTabs(); }
    void AfterHide() { ResetState(); }
    // Falls back to the emoji view when the current pack is gone from the pack list.
    void RebuildTabs();
    void Repaint();
    // Raises OnPackChange also when the pack does not change.
    void SelectPack(int32_t packId, bool repaintNow);
    void ApplySkin();

    // Geometry in the strip's client coordinates. Extend reaches over the scroll bar's strip.
    int32_t TabWidth() const { return TabWidth_; }
    int32_t TabCount() const;
    QRect TabRect(int32_t index, bool extend) const;
    // While the strip can scroll, a press on the bar's strip belongs to the bar.
    bool CanScroll() const;
    QRect TabArea() const;
    // The tab under the point, -2 for none.
    int32_t TabAt(QPoint pt) const;

    int32_t CurPack() const { return CurPack_; }
    TVeltoViewer *Bar() const { return Bar_; }

    int32_t PressedTab = -1;
    int32_t HotTab = -1;
    std::function<void()> OnPackChange;

private:
    void Place();
    void SetContentWidth();
    int32_t PackIdAt(int32_t index) const;
    TColor TabColor(int32_t index, bool &painted) const;
    void DrawTabs(Canvas &canvas, const QRect &cell);
    void PaintBarBackground(Canvas &canvas, const QRect &rect, uint8_t alpha);
    void HoverTabs(QPoint pt);
    void PressTab(QPoint pt);
    void ReleaseTab(QPoint pt);
    void StoreClick();
    void ResetState();

    QPointer<TMirnPanel> Panel;
    QPointer<TMirnButton> EmojiBtn;
    QPointer<TMirnButton> StoreBtn;
    QPointer<TVeltoViewer> Bar_;
    QPointer<TEventHook> PanelHook;
    int32_t CurPack_ = kEmojiPack;
    const int32_t TabWidth_;
};
