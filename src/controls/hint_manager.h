#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>

class QWidget;

// The application's hints: one manager for every window. A control's hint text is its tool tip
// text; the manager swallows the tool tip events, so that the desktop's own tool tip never shows
// beside the program's hint. The hint window that shows the text comes with the list control;
// this is the part the controls drive.
class THintManager : public QObject
{
public:
    // Pauses in milliseconds: before the first hint, between hints while one is showing, and how
    // long a hint stays.
    static constexpr uint32_t HintPause = 500;
    static constexpr uint32_t HintShortPause = 100;
    static constexpr uint32_t HintHidePause = 5000;

    // The manager of the application, created at the first call.
    static THintManager *Application();

    // Hides the hint that shows, if any, and starts the pause again for the control under the
    // mouse, so that a control whose text changed shows the new text after a full pause.
    void CancelHint();
    // How often a hint was cancelled since the start.
    uint64_t CancelCount() const { return cancelCount_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    THintManager();

    uint64_t cancelCount_ = 0;
};
