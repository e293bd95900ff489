#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <memory>

class QWidget;
class TVeltoHintWindow;

// The application's hints: one manager and one hint window for every window. A control's hint
// text is its tool tip text; the manager swallows the tool tip events, so that the desktop's own
// tool tip never shows beside the program's hint. The pauses run on the program's millisecond
// clock.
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
    // Frees the application's manager and its window while the widgets still work; Qt would
    // otherwise delete the window with the application object, after its widgets are torn down.
    static void FreeApplication();
    ~THintManager() override;

    // Hides the hint that shows, if any, and starts the pause again for the control under the
    // mouse, so that a control whose text changed shows the new text after a full pause.
    void CancelHint();
    // How often a hint was cancelled since the start.
    uint64_t CancelCount() const { return cancelCount_; }

    // Shows or hides the hint when its pause has run out; the manager's timer calls it.
    void CheckTimers();
    // The control whose hint is pending or showing.
    QWidget *HintControl() const { return control_.data(); }
    TVeltoHintWindow *Window() const { return window_.get(); }
    bool HintShowing() const;

    // A control's hint text changes: the hint that shows goes, and the new text waits its pause.
    // A "|" would split the text into a short and a long hint; a look-alike keeps it whole.
    static void ReplaceHint(QWidget *control, QString text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class TPending { None, Show, Hide };

    THintManager();
    void enterControl(QWidget *control);
    void hideHint();
    void schedule(TPending what, uint32_t pause);
    void showHint();

    uint64_t cancelCount_ = 0;
    QPointer<QWidget> control_;
    std::unique_ptr<TVeltoHintWindow> window_;
    TPending pending_ = TPending::None;
    int64_t deadline_ = 0;
    QTimer timer_;
};
