#pragma once

#include "conversation/conversation_areas.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <unordered_set>

class Canvas;
class QWidget;
class TFillBelowBars;
class TMirnButton;
class TMirnEdit;
class TMirnPanel;
class TVeltoViewer;
class TVirtualNode;
struct TAvatarSlot;
struct TVTPaintInfo;

// Kinds of the result list's rows.
enum TFinderRowKind : uint8_t {
    frSearching = 1,
    frStatus = 2,
    frPeer = 3, // a user or community
    frChat = 4,
};

// Search over the conversation list: typing starts a search of the local store at once and one
// of the service 750 ms after the last change; both fill one list of users, communities and
// chats whose names match, in place of the conversation list, and choosing a row opens that
// conversation. In the compact window the search turns the left pane's list into a drop-down of
// normal width over the window.
class TFinderHelper : public TFinderArea
{
public:
    static constexpr uint32_t kSpinnerInterval = 70;
    static constexpr uint32_t kSearchDelay = 750;
    static constexpr uint32_t kPulseInterval = 15;

    TFinderHelper(QWidget *mainWindow, TMirnPanel *panelLeft, TMirnPanel *panelHeadLeft,
                  TMirnPanel *panelContDlgs, TMirnButton *btnSearch, TMirnEdit *editSrch);
    ~TFinderHelper() override;
    TFinderHelper(const TFinderHelper &) = delete;
    TFinderHelper &operator=(const TFinderHelper &) = delete;

    void ApplySkin() override;
    void ShowList() override;
    void HideList() override;
    void ResultsReceived(const TSomeIdList *ids, uint32_t hash, bool local, bool failed) override;
    void AvatarChanged(int64_t peerId) override;
    void UserWentOnline(int64_t userId) override;
    void UserWentOffline(int64_t userId) override;
    bool CancelSearch() override;
    void StartSearch() override;
    void UpdateLayout() override;
    void CollapseSearchIfOutside(QObject *target) override;

    void QueryChanged();
    void SearchServer();
    void SpinnerTick();
    void PulseTick();
    // Opens the conversation of a result row.
    void Choose(TVirtualNode *node);

    TVeltoViewer *List() const { return List_; }
    const QString &Query() const { return Query_; }
    const QString &StatusText() const { return StatusText_; }
    uint8_t Pulse() const { return Pulse_; }

private:
    struct TResultRow;

    void SearchLocal();
    void AddResults(const TSomeIdList &ids);
    void AddStatusRow(uint8_t kind);
    void RemoveStatusRow(uint8_t kind);
    TVirtualNode *LastRowOf(uint8_t kind) const;
    bool HasResultRow() const;
    void ClearList();
    void SetEditText(const QString &text);
    bool EditFocused() const;
    bool Compact() const;
    void ResetHover();
    void DrawResultRow(const TVTPaintInfo &info);
    void PaintUnderBar(Canvas &canvas, const QRect &rect, uint8_t alpha);
    void EnableTimer(int64_t id, bool on);

    QPointer<TMirnButton> BtnSearch;
    int32_t SpinnerFrame = 0;
    QPointer<TMirnEdit> EditSrch;
    QPointer<TVeltoViewer> List_;
    int32_t SpinnerFrames = 0;
    QString StatusText_;
    QPointer<QWidget> MainWindow;
    QPointer<TMirnPanel> PanelContDlgs;
    QPointer<TMirnPanel> PanelHeadLeft;
    QPointer<TMirnPanel> PanelLeft;
    QString Query_;
    uint8_t Pulse_ = 250;
    bool PulseDown = true;
    int64_t SpinnerTimer = 0;
    int64_t SearchTimer = 0;
    int64_t PulseTimer = 0;
    // Peers that have a result row: a search may find thousands locally.
    std::unordered_set<int64_t> Peers;
    bool Emptying = false;
    QPointer<TFillBelowBars> Placement;
};
