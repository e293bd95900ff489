#pragma once

#include "foundation/service_records.h"
#include "platform/colors.h"
#include "conversation/conversation_areas.h"

#include <QPointer>
#include <QRect>
#include <QString>

#include <cstdint>
#include <vector>

class Canvas;
class QWidget;
class TMirnButton;
class TMirnCustomPanel;
class TMirnPanel;
struct TAvatarSlot;

// Where the header's parts go in a panel of the given client rectangle.
struct TDlgInfoLayout {
    QRect AvatarBox;
    QRect TextBox;
    // Chats only: the strip of member pictures, Slots of them, Step apart.
    QRect Strip;
    int32_t Step = 0;
    int32_t Slots = 0;
};

// infoSpace: the width the information button takes with its margin; members: how many member
// pictures there are to show (chats), -1 for a user or community.
TDlgInfoLayout ComputeDlgInfoLayout(const QRect &client, int32_t infoSpace, int32_t members);

// One member picture of the open chat.
struct TMemberAvik {
    int64_t UserId = 0;
    TAvatarSlot *Avatar = nullptr;
};

// The bar above the message view; it holds the open conversation. It shows the peer's picture,
// name and a second line (online state or last seen for users, member count or who is typing for
// chats), the pictures of a chat's members and an information button; while messages are
// selected in the view, a bar with the count and the buttons that act on them.
class TDlgInfoHelper : public TDlgInfoArea
{
public:
    static constexpr uint32_t kRefreshDelay = 200;
    static constexpr uint32_t kTypingInterval = 170;
    // A user or community older than this is asked for again when opened.
    static constexpr int64_t kUserAge = 10800;

    TDlgInfoHelper(TMirnPanel *panel, TMirnButton *btnInfo, TMirnButton *btnMenuDelete,
                   TMirnButton *btnMenuReply, TMirnButton *btnMenuFwd, TMirnButton *btnMenuCancel);
    ~TDlgInfoHelper() override;
    TDlgInfoHelper(const TDlgInfoHelper &) = delete;
    TDlgInfoHelper &operator=(const TDlgInfoHelper &) = delete;

    int64_t OpenPeer() const override { return OpenPeer_; }
    int64_t PrevPeer() const override { return PrevPeer_; }
    bool IsChatInactive() const override;
    void SetPeer(int64_t peerId, bool force) override;
    void SetSelectionCount(int32_t count) override;
    void Repaint() override;
    void AvatarChanged(int64_t peerId) override;
    void SetTypingAnimation(bool start) override;
    void ChatInfoLoaded(int64_t peerId) override;
    void AppInfoLoaded(int64_t appId) override;
    void UserWentOnline(int64_t userId) override;
    void UserWentOffline(int64_t userId) override;
    void RequestMembers(bool onlyNonFriends) override;

    void RefreshFromServer();
    void TypingTick();

    int32_t SelectedCount() const { return SelectedCount_; }
    bool SelectionMode() const { return SelectionMode_; }
    uint8_t TypingFrame() const { return TypingFrame_; }
    const std::vector<TMemberAvik> &Members() const { return Members_; }
    const TChatVK &Chat() const { return Chat_; }
    TDlgInfoLayout Layout() const;
    // The second line as it is drawn now, without the typing dots.
    QString SecondLine() const;
    // The hint over a point of the panel; id -1: none.
    void GetHint(QPoint point, QString &text, int64_t &hintId) const;

    static QString TypingDots(uint8_t frame);

private:
    void LoadPeer();
    void LayoutButtons();
    void PlaceButton(QWidget *control, int &left, int &top, int &width, int &height,
                     const QRect &alignRect);
    void Paint(Canvas &canvas);
    void DrawChatHeader(Canvas &canvas, const QRect &textBox);
    void DrawUserHeader(Canvas &canvas, const QRect &textBox);
    void DrawSecondLine(Canvas &canvas, const QRect &rect, bool typing, const QString &text,
                        TColor color);
    bool ChatHasMember(int64_t userId) const;
    // Names of the members typing in the open chat and their number.
    QString TypingNames(int32_t &count) const;
    bool UserTyping() const;

    TAvatarSlot *PeerAvatar = nullptr;
    std::vector<TMemberAvik> Members_;
    QPointer<TMirnButton> BtnMenuCancel;
    QPointer<TMirnButton> BtnMenuDelete;
    QPointer<TMirnButton> BtnMenuFwd;
    QPointer<TMirnButton> BtnInfo;
    QPointer<TMirnButton> BtnMenuReply;
    TChatVK Chat_;
    bool ForceRefresh = false;
    bool SelectionMode_ = false;
    int64_t PrevPeer_ = 0;
    QPointer<TMirnPanel> Panel;
    int64_t OpenPeer_ = 0;
    int32_t SelectedCount_ = 0;
    int64_t RefreshTimer = 0;
    int64_t TypingTimer = 0;
    uint8_t TypingFrame_ = 0;
    TUserVK User;
};
