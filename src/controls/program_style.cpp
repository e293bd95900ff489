#include "controls/program_style.h"

#include "controls/message_box.h"
#include "platform/dpi_scale.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace
{

// 96 dots per inch.
constexpr int kDotsPerMeterAt96 = 3780;

// Fonts and font metrics taken on this picture say 96 DPI, and the style sizes what it draws by
// the DPI of the metrics it is given.
const QImage &PictureAt96()
{
    static const QImage picture = [] {
        QImage made(1, 1, QImage::Format_ARGB32_Premultiplied);
        made.setDotsPerMeterX(kDotsPerMeterAt96);
        made.setDotsPerMeterY(kDotsPerMeterAt96);
        return made;
    }();
    return picture;
}

// The desktop's style keeps some of its sizes at their 96-DPI pixels whatever the DPI (a menu
// item's padding, a separator, the arrow of a submenu or of a drop-down list, a push button's
// least width). The parts that show it are measured and drawn here as at 96 DPI, with fonts and
// rectangles scaled down, and scaled up again: drawn onto a picture of the program's pixels per
// 96-DPI pixel, so that lines and text stay sharp.
class TProgramStyle : public QProxyStyle
{
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option,
                    const QWidget *widget) const override
    {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        if (inBase_ > 0)
            return value;
        // The caret's width is given in 96-DPI pixels at any DPI.
        if (metric == PM_TextCursorWidth)
            return MulDivRound(value, ScreenPixelsPerInch(), 96);
        // The style scaled its 96-DPI value by the DPI of the control's font, which differs from
        // the program's where the program was told another DPI than its screen's.
        const qreal fontDpi = option != nullptr   ? option->fontMetrics.fontDpi()
                              : widget != nullptr ? widget->fontMetrics().fontDpi()
                                                  : 96.0;
        const int32_t styleDpi = static_cast<int32_t>(std::lround(fontDpi));
        if (styleDpi <= 0 || styleDpi == ScreenPixelsPerInch())
            return value;
        return MulDivRound(value, ScreenPixelsPerInch(), styleDpi);
    }

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return 0x25CF;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &contents,
                           const QWidget *widget) const override
    {
        if (Scaled() && option != nullptr &&
            (type == CT_MenuItem || type == CT_ComboBox || type == CT_PushButton)) {
            QSize size;
            WithOptionAt96(option, widget, [&](const auto &down) {
                const QSize inside = ContentsAt96(*option, widget, contents);
                const TBaseCall call(inBase_);
                size = QProxyStyle::sizeFromContents(type, &down, inside, widget);
            });
            return UpSize(size);
        }
        return QProxyStyle::sizeFromContents(type, option, contents, widget);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl part,
                         const QWidget *widget) const override
    {
        const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option);
        if (Scaled() && control == CC_ComboBox && combo != nullptr) {
            const QStyleOptionComboBox down = Down(*combo, widget);
            const TBaseCall call(inBase_);
            return UpRect(QProxyStyle::subControlRect(control, &down, part, widget));
        }
        return QProxyStyle::subControlRect(control, option, part, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (Scaled() && option != nullptr &&
            (element == PE_PanelMenu || element == PE_FrameMenu ||
             element == PE_PanelButtonCommand)) {
            DrawAt96(painter, option, widget, [&](QPainter *onPicture, const QStyleOption *down) {
                QProxyStyle::drawPrimitive(element, down, onPicture, widget);
            });
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        if (element == CE_ComboBoxLabel && inBase_ == 0) {
            if (const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option)) {
                DrawComboBoxLabel(*combo, painter, widget);
                return;
            }
        }
        if (Scaled() && option != nullptr &&
            (element == CE_MenuItem || element == CE_MenuEmptyArea || element == CE_MenuScroller)) {
            DrawAt96(painter, option, widget, [&](QPainter *onPicture, const QStyleOption *down) {
                QProxyStyle::drawControl(element, down, onPicture, widget);
            });
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget) const override
    {
        if (Scaled() && control == CC_ComboBox &&
            qstyleoption_cast<const QStyleOptionComboBox *>(option) != nullptr) {
            DrawAt96(painter, option, widget, [&](QPainter *onPicture, const QStyleOption *down) {
                QProxyStyle::drawComplexControl(
                    control, static_cast<const QStyleOptionComplex *>(down), onPicture, widget);
            });
            return;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

    // The style's pictures come in a few fixed sizes, and a size is never enlarged when it is
    // asked for: each size is offered scaled.
    QIcon standardIcon(StandardPixmap picture, const QStyleOption *option,
                       const QWidget *widget) const override
    {
        const QIcon icon = QProxyStyle::standardIcon(picture, option, widget);
        if (!Scaled() || icon.isNull())
            return icon;
        QIcon scaled;
        for (const QSize &size : icon.availableSizes())
            scaled.addPixmap(icon.pixmap(size).scaled(UpSize(size), Qt::IgnoreAspectRatio,
                                                      Qt::SmoothTransformation));
        return scaled.isNull() ? icon : scaled;
    }

private:
    // Counts the calls into the base style at 96 DPI that are running: what the base style asks
    // of this one meanwhile is answered at 96 DPI too.
    class TBaseCall
    {
    public:
        explicit TBaseCall(int &depth) : depth_(depth) { ++depth_; }
        ~TBaseCall() { --depth_; }
        TBaseCall(const TBaseCall &) = delete;
        TBaseCall &operator=(const TBaseCall &) = delete;

    private:
        int &depth_;
    };

    qreal Scale() const { return ScreenPixelsPerInch() / 96.0; }
    bool Scaled() const { return inBase_ == 0 && ScreenPixelsPerInch() != 96; }

    int DownLength(int n) const { return static_cast<int>(std::lround(n / Scale())); }
    QSize DownSize(const QSize &s) const
    {
        return QSize(DownLength(s.width()), DownLength(s.height()));
    }
    QRect DownRect(const QRect &r) const
    {
        return QRect(QPoint(DownLength(r.x()), DownLength(r.y())), DownSize(r.size()));
    }
    int UpLength(int n) const { return static_cast<int>(std::lround(n * Scale())); }
    QSize UpSize(const QSize &s) const { return QSize(UpLength(s.width()), UpLength(s.height())); }
    QRect UpRect(const QRect &r) const
    {
        return QRect(QPoint(UpLength(r.x()), UpLength(r.y())), UpSize(r.size()));
    }

    // A font as the same control has it at 96 DPI: one given in pixels grew with the program's
    // DPI, one given in points with the DPI of its screen.
    QFont FontAt96(const QFont &font) const
    {
        const qreal pixels =
            font.pixelSize() > 0 ? font.pixelSize() / Scale() : font.pointSizeF() * 96.0 / 72.0;
        // Its points, where the style asks for them, are points at 96 DPI.
        QFont down(font, &PictureAt96());
        down.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
        return down;
    }

    // The lengths an option carries besides its rectangle.
    void DownParts(QStyleOptionMenuItem &item, const QFont &font) const
    {
        item.font = font;
        item.menuRect = DownRect(item.menuRect);
        item.maxIconWidth = DownLength(item.maxIconWidth);
        item.reservedShortcutWidth = DownLength(item.reservedShortcutWidth);
    }
    void DownParts(QStyleOptionComboBox &combo, const QFont &) const
    {
        combo.iconSize = DownSize(combo.iconSize);
    }
    void DownParts(QStyleOptionButton &button, const QFont &) const
    {
        button.iconSize = DownSize(button.iconSize);
    }
    void DownParts(QStyleOptionFrame &frame, const QFont &) const
    {
        frame.lineWidth = DownLength(frame.lineWidth);
        frame.midLineWidth = DownLength(frame.midLineWidth);
    }
    void DownParts(QStyleOption &, const QFont &) const {}

    // The font an option is drawn with.
    static QFont FontOf(const QStyleOption &option, const QWidget *widget)
    {
        if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(&option))
            return item->font;
        return widget != nullptr ? widget->font() : QApplication::font();
    }

    template <class TOption> TOption Down(const TOption &option, const QWidget *widget) const
    {
        const QFont font = FontAt96(FontOf(option, widget));
        TOption down(option);
        down.rect = DownRect(option.rect);
        down.fontMetrics = QFontMetrics(font, &PictureAt96());
        DownParts(down, font);
        return down;
    }

    // Calls Use with the option as the base style gets it at 96 DPI, of the option's own kind.
    template <class TUse>
    void WithOptionAt96(const QStyleOption *option, const QWidget *widget, TUse use) const
    {
        if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option))
            use(Down(*item, widget));
        else if (const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option))
            use(Down(*combo, widget));
        else if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option))
            use(Down(*button, widget));
        else if (const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option))
            use(Down(*frame, widget));
        else
            use(Down(*option, widget));
    }

    // What an element holds (mostly text) at 96 DPI: its size in proportion to the fonts, which
    // the program rounds to whole pixels at each DPI.
    QSize ContentsAt96(const QStyleOption &option, const QWidget *widget,
                       const QSize &contents) const
    {
        const QFont font = FontOf(option, widget);
        const qreal native = font.pixelSize() > 0
                                 ? font.pixelSize()
                                 : font.pointSizeF() * option.fontMetrics.fontDpi() / 72.0;
        if (native <= 0)
            return DownSize(contents);
        const qreal ratio = FontAt96(font).pixelSize() / native;
        return QSize(static_cast<int>(std::ceil(contents.width() * ratio)),
                     static_cast<int>(std::ceil(contents.height() * ratio)));
    }

    // Draws an element at 96 DPI onto a picture of the program's pixels, then the picture in
    // place.
    template <class TDraw>
    void DrawAt96(QPainter *painter, const QStyleOption *option, const QWidget *widget,
                  TDraw draw) const
    {
        const QRect target = option->rect;
        if (target.isEmpty())
            return;
        QImage picture(target.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        picture.setDotsPerMeterX(kDotsPerMeterAt96);
        picture.setDotsPerMeterY(kDotsPerMeterAt96);
        picture.setDevicePixelRatio(Scale());
        WithOptionAt96(option, widget, [&](const auto &down) {
            QPainter onPicture(&picture);
            onPicture.setRenderHints(painter->renderHints());
            onPicture.setFont(FontAt96(painter->font()));
            onPicture.setPen(painter->pen());
            onPicture.setBrush(painter->brush());
            onPicture.translate(-down.rect.topLeft());
            const TBaseCall call(inBase_);
            draw(&onPicture, &down);
        });
        painter->drawImage(target, picture);
    }

    // A closed drop-down list shows its text whole, or cut with an ellipsis where its field
    // ends; the list it opens shows every text whole.
    void DrawComboBoxLabel(const QStyleOptionComboBox &combo, QPainter *painter,
                           const QWidget *widget) const
    {
        QStyleOptionComboBox shown(combo);
        const QRect field =
            proxy()->subControlRect(CC_ComboBox, &combo, SC_ComboBoxEditField, widget);
        // The style draws the text one pixel in from either side of the field, after the icon.
        int room = field.width() - 2;
        if (!combo.currentIcon.isNull())
            room -= combo.iconSize.width() + 4;
        shown.currentText =
            combo.fontMetrics.elidedText(combo.currentText, Qt::ElideRight, std::max(room, 0));
        QProxyStyle::drawControl(CE_ComboBoxLabel, &shown, painter, widget);
    }

    mutable int inBase_ = 0;
};

} // namespace

void InstallProgramStyle()
{
    // The application owns its style and frees it with itself; the desktop's style is the base.
    QApplication::setStyle(new TProgramStyle);
    InstallMessageBoxScaling();
}
