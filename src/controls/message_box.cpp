#include "controls/message_box.h"

#include "platform/dpi_scale.h"

#include <QLabel>
#include <QLayout>
#include <QScreen>

#include <algorithm>

void TMessageBox::showEvent(QShowEvent *event)
{
    if (!fixedPartsScaled_) {
        ScaleFixedParts();
        fixedPartsScaled_ = true;
    }
    // The toolkit sizes the box as it shows, and wraps the text when one line would be wider than
    // 500 pixels or half the screen.
    QMessageBox::showEvent(event);
    auto *label = findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    if (label == nullptr || !label->wordWrap() || layout() == nullptr)
        return;
    const int limit = std::min(screen()->availableGeometry().width() / 2, ScaleByDpi(500));
    label->setWordWrap(false);
    layout()->activate();
    const QSize oneLine = layout()->totalMinimumSize();
    if (oneLine.width() > limit) {
        label->setWordWrap(true);
        layout()->activate();
        return;
    }
    setFixedSize(oneLine);
}

void TMessageBox::ScaleFixedParts()
{
    QLayout *parts = layout();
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
