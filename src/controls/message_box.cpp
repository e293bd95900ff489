#include "controls/message_box.h"

#include "platform/dpi_scale.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <climits>

namespace
{

constexpr const char *kFixedPartsScaled = "torvaFixedPartsScaled";

void ScaleFixedParts(QMessageBox *box)
{
    QLayout *parts = box->layout();
    if (parts == nullptr)
        return;
    for (int i = 0; i < parts->count(); ++i) {
        QLayoutItem *item = parts->itemAt(i);
        if (QSpacerItem *gap = item->spacerItem()) {
            const QSize size = gap->sizeHint();
            gap->changeSize(ScaleByDpi(size.width()), ScaleByDpi(size.height()),
                            gap->sizePolicy().horizontalPolicy(),
                            gap->sizePolicy().verticalPolicy());
        } else if (QWidget *part = item->widget()) {
            const QMargins margins = part->contentsMargins();
            part->setContentsMargins(ScaleByDpi(margins.left()), ScaleByDpi(margins.top()),
                                     ScaleByDpi(margins.right()), ScaleByDpi(margins.bottom()));
        }
    }
    parts->invalidate();
}

// The toolkit has just sized the box, wrapping its text when one line would be wider than 500
// screen pixels or half the screen: the text is wrapped again at 500 pixels scaled (or half the
// screen), and kept on one line when it fits there.
void FitTextWidth(QMessageBox *box)
{
    auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    QLayout *parts = box->layout();
    if (label == nullptr || !label->wordWrap() || parts == nullptr)
        return;
    const QScreen *screen = box->screen();
    const int halfScreen = screen != nullptr ? screen->availableGeometry().width() / 2 : INT_MAX;
    const int limit = std::min(halfScreen, ScaleByDpi(500));
    label->setWordWrap(false);
    parts->activate();
    const QSize oneLine = parts->totalMinimumSize();
    if (oneLine.width() <= limit) {
        box->setFixedSize(oneLine);
    } else {
        label->setWordWrap(true);
        parts->activate();
        const int width = std::max(limit, parts->totalMinimumSize().width());
        const int height = parts->hasHeightForWidth() ? parts->totalHeightForWidth(width)
                                                      : parts->totalMinimumSize().height();
        box->setFixedSize(width, height);
    }
    // The label's changes asked for a layout, which the toolkit would answer with its own width.
    QCoreApplication::removePostedEvents(box, QEvent::LayoutRequest);
}

class TMessageBoxScaling : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::Show && type != QEvent::LayoutRequest) || busy_)
            return false;
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (box == nullptr)
            return false;
        busy_ = true;
        if (type == QEvent::Show && !box->property(kFixedPartsScaled).toBool()) {
            ScaleFixedParts(box);
            box->setProperty(kFixedPartsScaled, true);
        }
        // The box sizes itself first; its answer is then corrected.
        const QPointer<QMessageBox> alive = box;
        static_cast<QObject *>(box)->event(event);
        if (alive)
            FitTextWidth(box);
        busy_ = false;
        return true;
    }

private:
    bool busy_ = false;
};

} // namespace

void InstallMessageBoxScaling()
{
    static QPointer<TMessageBoxScaling> installed;
    if (installed || qApp == nullptr)
        return;
    installed = new TMessageBoxScaling(qApp);
    qApp->installEventFilter(installed);
}
