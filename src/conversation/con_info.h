#pragma once

#include "conversation/conversation_areas.h"

#include <QPointer>
#include <QString>

#include <cstdint>

class Canvas;
class TEventHook;
class TMirnPanel;

// The small square in the right-hand head that tells the state of the connection: hidden while
// all is well (0), a "no connection" icon whose click shows the details (1), or a spinning
// wheel while a request the user waits for is on its way (2).
class TConInfoHelper : public TConInfoArea
{
public:
    static constexpr uint32_t kSpinInterval = 70;

    explicit TConInfoHelper(TMirnPanel *panel);
    ~TConInfoHelper() override;
    TConInfoHelper(const TConInfoHelper &) = delete;
    TConInfoHelper &operator=(const TConInfoHelper &) = delete;

    void SetState(uint8_t state) override;
    void SpinTick();
    void Click();

    uint8_t State() const { return State_; }
    int32_t SpinFrame() const { return SpinFrame_; }
    int32_t FrameCount() const { return FrameCount_; }
    // The report the details box shows, taken when the connection was lost.
    const QString &Detail() const { return Detail_; }
    bool IsSpinning() const;

private:
    void Paint(Canvas &canvas);
    void SetHint(const QString &text);

    uint8_t State_ = 0;
    int32_t SpinFrame_ = 0;
    int32_t FrameCount_ = 0;
    QPointer<TMirnPanel> PanelHeadConInfo;
    QString Detail_;
    int64_t SpinTimer = 0;
    QPointer<TEventHook> ClickHook;
};
