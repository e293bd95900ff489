#include "controls/password_style.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QProxyStyle>

namespace
{

class PasswordStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return 0x25CF;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

void SetPasswordBox(QLineEdit *edit)
{
    // One style for every box, freed with the application; the application's style is its base.
    static PasswordStyle *style = [] {
        auto *made = new PasswordStyle;
        made->setParent(QCoreApplication::instance());
        return made;
    }();
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyle(style);
}
