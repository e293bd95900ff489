#pragma once

#include "conversation/conversation_areas.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

struct TFileVerInfo;
struct TVerInfo;

// The areas of the main window that the shell's own objects implement, and the list of all the
// areas the window holds; an area the window does not hold (null) takes no part in any call.

// The sign box and the sign-in pages over the same panel.
class TSignBoxArea
{
public:
    virtual ~TSignBoxArea() = default;
    virtual void Show(int32_t page) = 0;
    virtual void Hide() = 0;
    virtual void ShowButtons(bool show) = 0;
    virtual void SetButtonsEnabled(bool enabled) = 0;
};

class TAuthArea
{
public:
    virtual ~TAuthArea() = default;
    virtual void ClosePages() = 0;
    virtual void ShowLoginPage() = 0;
    virtual void HandleAuthReply(int32_t tag, const QByteArray &body, const QString &url,
                                 const QString &contentType, const QString &errorText) = 0;
    virtual void HandleValidatePhone(bool failed) = 0;
    virtual void PictureLoaded(int32_t tag, const QString &path) = 0;
    virtual void ResetLoginPage() = 0;
};

// Notifications of new messages and information.
class TToastsArea
{
public:
    virtual ~TToastsArea() = default;
    virtual void ShowMessage(int64_t peerId, int64_t fromId, const QString &text) = 0;
    virtual void ShowInfo(const QString &title, const QString &text) = 0;
    virtual void RemoveToastsOf(int64_t peerId) = 0;
    virtual void CloseAll() = 0;
    virtual void PurgeClosed() = 0;
    virtual void AvatarChanged(int64_t peerId) = 0;
};

// The tray icon. Added means the icon is wanted (the option is on and it was asked for), so a
// second start is taken even where the desktop shows no tray; Available says whether a tray
// host shows it now.
class TTrayArea
{
public:
    virtual ~TTrayArea() = default;
    virtual bool IsAdded() const = 0;
    virtual bool IsAvailable() const = 0;
    virtual void Show(const QString &toolTip, uint32_t count, bool unmuted) = 0;
    virtual void Remove() = 0;
    // The menu's texts in the language loaded now.
    virtual void ApplyLanguage() = 0;
};

// The taskbar button's count.
class TTaskBarArea
{
public:
    virtual ~TTaskBarArea() = default;
    virtual void SetBadge(uint32_t count, bool unmuted) = 0;
    virtual void SetThumbnailTooltip(const QString &text) = 0;
};

class TSoundArea
{
public:
    virtual ~TSoundArea() = default;
    virtual void Play(uint8_t id) = 0;
};

// The owner of the settings window.
class TSettingsArea
{
public:
    virtual ~TSettingsArea() = default;
    virtual void FreeForm() = 0;
    // Shows the window centred horizontally on a screen point, its top at the point.
    virtual void ShowAt(const QPoint &at) = 0;
    virtual void UpdateSwitchButton() = 0;
    virtual void BringFormToFront() = 0;
};

class TUpdaterArea
{
public:
    virtual ~TUpdaterArea() = default;
    virtual void CheckForUpdate() = 0;
    virtual void VersionReceived(const TVerInfo &info) = 0;
    virtual void InstallerDownloaded(const QString &path, const TFileVerInfo &info,
                                     bool failed) = 0;
    virtual void Install() = 0;
};

// The areas the window holds: the conversation interface's and the shell's own; each is null until
// its object exists.
struct TMainWindowAreas : TConversationAreas {
    std::unique_ptr<TSignBoxArea> SignBox;
    std::unique_ptr<TAuthArea> AuthHelper;
    std::unique_ptr<TToastsArea> Toasts;
    std::unique_ptr<TTrayArea> Tray;
    std::unique_ptr<TTaskBarArea> TaskBar;
    std::unique_ptr<TSoundArea> Sound;
    std::unique_ptr<TSettingsArea> Settings;
    std::unique_ptr<TUpdaterArea> Updater;

    // Frees every area, each before the ones it may call.
    void Release()
    {
        Settings.reset();
        Smiles.reset();
        Finder.reset();
        Dialogs.reset();
        ConInfo.reset();
        MsgBox.reset();
        AuthHelper.reset();
        SignBox.reset();
        Editor.reset();
        Viewer.reset();
        AttachHelper.reset();
        DlgInfo.reset();
        Updater.reset();
        TaskBar.reset();
        Tray.reset();
        Toasts.reset();
        Sound.reset();
        PhotoViewer.reset();
    }
};
