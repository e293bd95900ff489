#pragma once

#include "controls/mirn_form.h"
#include "conversation/conversation_areas.h"

#include <QPointer>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <memory>

class TEmojiUI;
class TMirnButton;
class TMirnPanel;
class TSmilesUI;
class TStickersUI;

// Where the picker goes for a smile button at Button (screen coordinates): its right edge on the
// button's, just above it, or just below it when Below is asked for and the work area has room
// there. No other edge is checked: a picker above a button at the top of the screen may reach
// past it.
QRect PickerPlacement(const QRect &button, QSize size, bool below, const QRect &workArea);

// The picker window: the emoji view or a sticker pack over the bar of pack tabs. It never takes
// the keyboard, so the composer keeps typing while it is open; an application event filter,
// installed while it shows, hides it at a press outside it, and such a press goes nowhere else.
class TfrmSmiles : public TMirnForm
{
public:
    TfrmSmiles();
    ~TfrmSmiles() override;

    void ApplySkin();
    // Showing an open picker again brings its parts up to date where it now stands.
    void ShowPicker();
    void HidePicker();
    bool IsShowing() const { return Showing; }

    TMirnPanel *PanelContainer;
    TMirnPanel *PanelEmojiCats;
    TMirnPanel *PanelSmiles;
    TMirnButton *BtnEmojis;
    TMirnButton *BtnStore;

    // The emoji and the sticker clicked last.
    uint32_t ChosenEmoji;
    int32_t ChosenSticker = -1;
    std::unique_ptr<TSmilesUI> TabsUI;
    std::unique_ptr<TStickersUI> StickersUI;
    std::unique_ptr<TEmojiUI> EmojiUI;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void PackChanged();
    void PlaceGrids();

    bool Showing = false;
    // The window that was active when the picker opened; it gets the activation back should a
    // platform hand it to the picker.
    QPointer<QWidget> ActiveBefore;
};

// The main window's side of the picker. The window is made the first time it is shown: most
// sessions never open it, and its emoji grid is the costliest part of the window to build.
class TSmilesHelper : public TSmilesArea
{
public:
    TSmilesHelper() = default;
    ~TSmilesHelper() override;
    TSmilesHelper(const TSmilesHelper &) = delete;
    TSmilesHelper &operator=(const TSmilesHelper &) = delete;

    void ShowAt(const QRect &button, bool below) override;
    void Hide() override;
    void HideOnDeactivate() override;
    // Without a window: an empty cell, which the composer refuses.
    uint32_t GetChosenEmoji() const override;
    int32_t GetChosenSticker() const override;
    void PacksChanged() override;
    void RepaintPackTabs() override;
    void StickerLoaded(int32_t packId, int32_t stickerId) override;

    bool IsShowing() const override;
    // Null until the picker was first shown.
    TfrmSmiles *Form() const { return Form_.get(); }

private:
    std::unique_ptr<TfrmSmiles> Form_;
};
