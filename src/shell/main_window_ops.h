#pragma once

#include "foundation/work_record.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

class Bitmap;
class QObject;
class TSomeIdList;
struct TFileVerInfo;
struct TVerInfo;

// What the controller asks of the visible main window. The window hands each call to the areas
// it holds; an area that does not exist yet simply does not take part. The controller calls
// these only while the window exists.
class TMainWindowOps
{
public:
    virtual ~TMainWindowOps() = default;

    // The message target of the window: AM_* messages go there.
    virtual TWndHandle Handle() const = 0;

    // ---- creation ----
    virtual void ApplySkin() = 0;
    virtual void ApplyLanguage() = 0;
    virtual void RestoreBounds() = 0;
    virtual void ShowMainWindow(bool activate, bool fromStartup) = 0;
    virtual bool IsShownNormal() const = 0;
    virtual void RegisterHotKeys(bool registering) = 0;
    // A global hot key registered by the window was pressed; the controller hands it back.
    virtual void HotKeyPressed(uint32_t id) = 0;
    virtual void ShowAlertText(const QString &text, bool force) = 0;
    // Input reached the widget: the compact search drop-down closes when it lies outside.
    virtual void CollapseSearchIfOutside(QObject *target) = 0;

    // ---- session ----
    virtual void AuthAnswer(int32_t tag, const QByteArray &body, const QString &url,
                            const QString &contentType, const QString &errorText) = 0;
    virtual void ResetLoginPage() = 0;
    virtual void ValidatePhoneAnswer(bool failed) = 0;
    virtual void AccountReady() = 0;
    virtual void UpdateTitle() = 0;
    virtual void ResetWindow(bool resetSettings) = 0;
    virtual void ResetViews() = 0;

    // ---- conversation list ----
    virtual bool DialogsLoaded() const = 0;
    virtual void ReloadDialogs() = 0;
    // The store starts again from the service's present: the list reloads from its top, and the
    // open conversation asks for its history again, as on opening.
    virtual void StartFromTheTop() = 0;
    virtual void DialogsPageArrived() = 0;
    virtual void DialogsPageGivenUp() = 0;
    virtual void LongPollHistoryApplied() = 0;
    virtual void RepaintLists() = 0;
    virtual void RequestPresence() = 0;

    // ---- network events ----
    virtual void NewMessage(int64_t msgId) = 0;
    virtual void FlagsChanged(int64_t msgId, uint32_t flags) = 0;
    virtual void MessageRestored(int64_t msgId) = 0;
    virtual void MessagesRead(int64_t peerId, int64_t upTo, bool outgoing) = 0;
    virtual void UserWentOnline(int64_t userId) = 0;
    virtual void UserWentOffline(int64_t userId) = 0;
    virtual void UserTyping(int64_t userId, int64_t chatId) = 0;
    virtual void AppInfoArrived(int64_t appId) = 0;
    virtual void VersionInfoArrived(const TVerInfo &info) = 0;
    virtual void DialogCleared(int64_t peerId) = 0;
    virtual void DialogChecked(int64_t peerId) = 0;
    virtual void HistoryArrived(int64_t peerId) = 0;
    // The answers to a history page stayed unreadable, and its call was given up.
    virtual void HistoryGivenUp(int64_t peerId) = 0;
    virtual void PeerInfoArrived(int64_t peerId) = 0;
    virtual void MessageRefreshed(int64_t msgId) = 0;
    virtual void PeersInfoArrived() = 0;
    // A call for these peers' records was given up.
    virtual void PeersInfoGivenUp(const std::vector<int64_t> &peers) = 0;
    virtual void NamesArrived() = 0;
    virtual void UsersArrived() = 0;
    virtual void SearchResultsArrived(const TSomeIdList *list, int32_t searchTag, bool failed) = 0;
    virtual void MessageSent(int64_t localId, int64_t peerId, int64_t msgId) = 0;
    virtual void SendFailed(int64_t localId, int64_t peerId) = 0;
    virtual void TypingAnswered() = 0;
    virtual void FileDownloaded(int32_t tag, const QString &filePath, const TFileVerInfo &info,
                                bool failed) = 0;
    virtual void ImageDownloaded(int32_t tag, const QString &path, int64_t msgId) = 0;
    // The photo viewer's picture; bitmap is null when it failed, and valid only during the call.
    virtual void PhotoLoaded(const QString &url, int64_t photoId, Bitmap *bitmap) = 0;

    // ---- periodic jobs: the areas' share ----
    virtual void MinuteJob() = 0;
    virtual void FiveMinuteJob() = 0;
    virtual void TenMinuteJob() = 0;
};
