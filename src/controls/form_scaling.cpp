/*
 * Rescales a widget, or a whole tree of widgets, by the ratio M / D. ScaleWidgetTree walks down
 * from the root: a TMirnControl is handed the ratio to scale itself, another widget goes through
 * ScaleControlBounds and then has its pixel font scaled. The present values are what gets scaled,
 * so a second call with the same ratio scales again.
 */
#include "controls/form_scaling.h"

#include "controls/align_controls.h"
#include "controls/mirn_control.h"
#include "platform/dpi_scale.h"

#include <QWidget>

namespace
{

TMargins ScaleMargins(const TMargins &margins, int32_t m, int32_t d)
{
    return {MulDivRound(margins.Left, m, d), MulDivRound(margins.Top, m, d),
            MulDivRound(margins.Right, m, d), MulDivRound(margins.Bottom, m, d)};
}

} // namespace

void ScaleControlBounds(QWidget *control, int32_t m, int32_t d)
{
    if (m == d || d == 0)
        return;
    const auto scale = [m, d](int v) { return MulDivRound(v, m, d); };
    if (auto *alignable = dynamic_cast<TAlignable *>(control)) {
        alignable->Margins = ScaleMargins(alignable->Margins, m, d);
        const TSizeConstraints &c = alignable->Constraints;
        alignable->Constraints = {scale(c.MinWidth), scale(c.MinHeight), scale(c.MaxWidth),
                                  scale(c.MaxHeight)};
    }
    if (TAlignHost *host = TAlignHost::Of(control))
        host->Padding = ScaleMargins(host->Padding, m, d);
    const QRect g = control->geometry();
    if (control->isWindow())
        control->resize(scale(g.width()), scale(g.height()));
    else
        control->setGeometry(scale(g.left()), scale(g.top()), scale(g.width()), scale(g.height()));
}

void ScaleWidgetTree(QWidget *root, int32_t m, int32_t d)
{
    if (m == d || d == 0)
        return;
    if (auto *control = dynamic_cast<TMirnControl *>(root)) {
        control->ChangeScale(m, d);
    } else {
        ScaleControlBounds(root, m, d);
        // A font inherited from the parent is skipped, since it follows the parent's font. A font
        // given in points has a pixel size of -1 and is skipped too.
        if (root->testAttribute(Qt::WA_SetFont) && root->font().pixelSize() > 0) {
            QFont font = root->font();
            font.setPixelSize(MulDivRound(font.pixelSize(), m, d));
            root->setFont(font);
        }
    }
    // Child widgets that are windows of their own, such as dialogs, are not scaled along with
    // their parent.
    for (QObject *child : root->children())
        if (child->isWidgetType() && !static_cast<QWidget *>(child)->isWindow())
            ScaleWidgetTree(static_cast<QWidget *>(child), m, d);
}
