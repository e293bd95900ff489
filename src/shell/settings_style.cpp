#include "shell/settings_style.h"

#include "platform/dpi_scale.h"

#include <QApplication>
#include <QFontMetrics>
#include <QProxyStyle>
#include <QStyleOption>
#include <QWidget>

#include <cmath>

namespace
{

class SettingsStyle : public QProxyStyle
{
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option,
                    const QWidget *widget) const override
    {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        // The style scaled its 96-DPI value by the DPI of the control's font.
        const qreal fontDpi = option != nullptr   ? option->fontMetrics.fontDpi()
                              : widget != nullptr ? widget->fontMetrics().fontDpi()
                                                  : 96.0;
        const int32_t styleDpi = static_cast<int32_t>(std::lround(fontDpi));
        if (styleDpi <= 0 || styleDpi == ScreenPixelsPerInch())
            return value;
        return MulDivRound(value, ScreenPixelsPerInch(), styleDpi);
    }
};

} // namespace

void ApplySettingsStyle(QWidget *root)
{
    // One style for every window, freed with the application; the application's style is its base.
    static SettingsStyle *style = [] {
        auto *made = new SettingsStyle;
        made->setParent(QCoreApplication::instance());
        return made;
    }();
    QStyle *application = QApplication::style();
    // Inner controls first: a container lays its parts out again when its own style changes
    // (a text box its bars), and then measures them in the new style.
    const QList<QWidget *> controls = root->findChildren<QWidget *>();
    for (auto it = controls.rbegin(); it != controls.rend(); ++it)
        if ((*it)->style() == application)
            (*it)->setStyle(style);
}
