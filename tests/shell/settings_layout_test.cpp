#include "settings_fixture.h"

#include "support/test_pictures.h"

#include "controls/mirn_button.h"
#include "controls/mirn_panel.h"
#include "controls/mirn_scroll_box.h"
#include "controls/ui_auto_edit.h"
#include "controls/velto_viewer.h"
#include "conversation/gallery.h"
#include "foundation/lang_strings.h"
#include "platform/dpi_scale.h"
#include "shell/hot_key_edit.h"
#include "shell/page_list_box.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>

#include <map>
#include <string>
#include <vector>

namespace torva::test
{
namespace
{

// A control of the window by name, with the page that holds it.
struct Control {
    std::string name;
    QWidget *widget;
    int32_t page; // TfrmSettings::kPageCount: the gallery page
};

std::vector<Control> Controls(TfrmSettings &w)
{
    using F = TfrmSettings;
    const int32_t gallery = F::kPageCount;
    return {
        {"CheckGenStartup", w.CheckGenStartup, F::pgGeneral},
        {"CheckGenUpdates", w.CheckGenUpdates, F::pgGeneral},
        {"CheckGenLogs", w.CheckGenLogs, F::pgGeneral},
        {"CheckGenPresence", w.CheckGenPresence, F::pgGeneral},
        {"BtnGenSwitch", w.BtnGenSwitch, F::pgGeneral},
        {"CheckNifNotifs", w.CheckNifNotifs, F::pgNotifs},
        {"CheckNifSound", w.CheckNifSound, F::pgNotifs},
        {"CheckNifFullscr", w.CheckNifFullscr, F::pgNotifs},
        {"LabelNifStyle", w.LabelNifStyle, F::pgNotifs},
        {"CBNifStyle", w.CBNifStyle, F::pgNotifs},
        {"LabelNifAppear", w.LabelNifAppear, F::pgNotifs},
        {"CBNifAppear", w.CBNifAppear, F::pgNotifs},
        {"LabelNifUnread", w.LabelNifUnread, F::pgNotifs},
        {"RBtnNifDlgs", w.RBtnNifDlgs, F::pgNotifs},
        {"RBtnNifMsgs", w.RBtnNifMsgs, F::pgNotifs},
        {"CheckMsgsFixedBubs", w.CheckMsgsFixedBubs, F::pgMessages},
        {"CheckMsgsAvatars", w.CheckMsgsAvatars, F::pgMessages},
        {"CheckMsgsNames", w.CheckMsgsNames, F::pgMessages},
        {"CheckMsgsFloatDate", w.CheckMsgsFloatDate, F::pgMessages},
        {"CheckMsgsTyping", w.CheckMsgsTyping, F::pgMessages},
        {"CheckMsgsReadReply", w.CheckMsgsReadReply, F::pgMessages},
        {"LabelMsgsSend", w.LabelMsgsSend, F::pgMessages},
        {"CBMsgsSend", w.CBMsgsSend, F::pgMessages},
        {"LabelMsgsSize", w.LabelMsgsSize, F::pgMessages},
        {"CBMsgsSize", w.CBMsgsSize, F::pgMessages},
        {"LabelMsgsBg", w.LabelMsgsBg, F::pgMessages},
        {"PanelMsgsBg", w.PanelMsgsBg, F::pgMessages},
        {"BtnMsgsGallery", w.BtnMsgsGallery, F::pgMessages},
        {"BtnMsgsFile", w.BtnMsgsFile, F::pgMessages},
        {"CheckAppTray", w.CheckAppTray, F::pgApp},
        {"CheckAppTaskbar", w.CheckAppTaskbar, F::pgApp},
        {"CheckAppMinClose", w.CheckAppMinClose, F::pgApp},
        {"CheckAppSmooth", w.CheckAppSmooth, F::pgApp},
        {"CheckKeyMain", w.CheckKeyMain, F::pgKeys},
        {"HotKeyMain", w.HotKeyMain, F::pgKeys},
        {"BtnKeyMain", w.BtnKeyMain, F::pgKeys},
        {"CheckKeyRead", w.CheckKeyRead, F::pgKeys},
        {"HotKeyRead", w.HotKeyRead, F::pgKeys},
        {"BtnKeyRead", w.BtnKeyRead, F::pgKeys},
        {"LabelKeyInfo", w.LabelKeyInfo, F::pgKeys},
        {"MemoKeyInfo", w.MemoKeyInfo, F::pgKeys},
        {"RBConDirect", w.RBConDirect, F::pgConnect},
        {"RBConManual", w.RBConManual, F::pgConnect},
        {"LabelConType", w.LabelConType, F::pgConnect},
        {"CBConType", w.CBConType, F::pgConnect},
        {"LabelConHost", w.LabelConHost, F::pgConnect},
        {"EditConHost", w.EditConHost, F::pgConnect},
        {"LabelConPort", w.LabelConPort, F::pgConnect},
        {"EditConPort", w.EditConPort, F::pgConnect},
        {"LabelConUser", w.LabelConUser, F::pgConnect},
        {"EditConUser", w.EditConUser, F::pgConnect},
        {"LabelConPass", w.LabelConPass, F::pgConnect},
        {"EditConPass", w.EditConPass, F::pgConnect},
        {"BtnConApply", w.BtnConApply, F::pgConnect},
        {"BtnGalBack", w.BtnGalBack, gallery},
        {"LabelGalPick", w.LabelGalPick, gallery},
        {"Gallery", w.Gallery->Viewer(), gallery},
    };
}

// What the window looks like at one DPI: the window, the page list, and each control's place
// inside its page with its font.
struct Layout {
    QSize window;
    QSize minimum;
    QRect pageArea;
    int listItemHeight = 0;
    int galleryBar = 0;
    int indicator = 0; // a check box's box
    int memoBar = 0;   // the bar of the shortcuts text
    std::map<std::string, QRect> places;
    std::map<std::string, int> fonts;
};

// The field of a drop-down list left of its arrow, in the drop-down.
QRect FieldOf(QComboBox *combo)
{
    QStyleOptionComboBox option;
    option.initFrom(combo);
    return combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                          QStyle::SC_ComboBoxEditField, combo);
}

// The room a control leaves its text, as the style lays the control out: beside the indicator of
// a box, inside the frame of a button.
int RoomFor(QWidget *control)
{
    QStyle *style = control->style();
    QStyleOptionButton option;
    option.initFrom(control);
    if (qobject_cast<QCheckBox *>(control))
        return style->subElementRect(QStyle::SE_CheckBoxContents, &option, control).width();
    if (qobject_cast<QRadioButton *>(control))
        return style->subElementRect(QStyle::SE_RadioButtonContents, &option, control).width();
    if (qobject_cast<QPushButton *>(control))
        return style->subElementRect(QStyle::SE_PushButtonContents, &option, control).width();
    return control->width();
}

class SettingsLayoutFixture : public SettingsFixture
{
protected:
    void TearDown() override
    {
        SetScreenPixelsPerInch(96);
        ClearDpiCache();
        SettingsFixture::TearDown();
    }

    // A fresh window, made at the DPI, with enough pictures of the user's to fill the gallery.
    TfrmSettings &OpenAt(int32_t dpi)
    {
        helper->FreeForm();
        FreeLater();
        SetScreenPixelsPerInch(dpi);
        ClearDpiCache();
        TfrmSettings &w = Open();
        VeltoWork.SessionReady = true;
        w.UpdateSwitchButton();
        VeltoWork.SessionReady = false;
        w.RBConManual->setChecked(true);
        for (int i = 1; i <= 14; ++i) {
            const QString file =
                QDir(w.BackgroundsDir).filePath(QStringLiteral("user%1.jpg").arg(i));
            if (!QFile::exists(file)) {
                QImage picture(80, 60, QImage::Format_RGB32);
                picture.fill(QColor(40, 120, 60));
                EXPECT_TRUE(picture.save(file));
            }
        }
        return w;
    }

    // Shows the page (the gallery page after the last) and saves what it looks like for review.
    void Show(TfrmSettings &w, int32_t page, int32_t dpi)
    {
        w.SelectPage(page < TfrmSettings::kPageCount ? page : TfrmSettings::pgMessages);
        if (page == TfrmSettings::kPageCount)
            w.BtnMsgsGallery->click();
        QDir().mkpath(QStringLiteral("settings"));
        w.grab().save(QStringLiteral("settings/dpi%1_page%2.png").arg(dpi).arg(page));
    }

    Layout Measure(TfrmSettings &w, int32_t dpi)
    {
        Layout layout;
        layout.window = w.size();
        layout.minimum = w.minimumSize();
        layout.listItemHeight = w.PageList->visualItemRect(w.PageList->item(0)).height();
        layout.pageArea = w.PanelGeneral->geometry();
        for (int32_t page = 0; page <= TfrmSettings::kPageCount; ++page)
            Show(w, page, dpi);
        for (QScrollBar *bar : w.Gallery->Viewer()->findChildren<QScrollBar *>())
            if (bar->orientation() == Qt::Vertical && bar->isVisible())
                layout.galleryBar = bar->width();
        QStyleOptionButton box;
        box.initFrom(w.CheckGenStartup);
        layout.indicator =
            w.CheckGenStartup->style()
                ->subElementRect(QStyle::SE_CheckBoxIndicator, &box, w.CheckGenStartup)
                .width();
        layout.memoBar = w.MemoKeyInfo->verticalScrollBar()->width();
        for (const Control &c : Controls(w)) {
            layout.places[c.name] = c.widget->geometry();
            layout.fonts[c.name] = c.widget->font().pixelSize();
        }
        return layout;
    }
};

// At 144 and 192 DPI every control of every page stands where the 96-DPI layout puts it, scaled,
// with its font scaled; the window, the page list, the gallery's bar and what the style draws
// (a check box's box, a text's bar) scale alike.
TEST_F(SettingsLayoutFixture, EveryPageFollowsTheScreensDpi)
{
    const Layout base = Measure(OpenAt(96), 96);
    for (int32_t dpi : {144, 192}) {
        SCOPED_TRACE(dpi);
        const Layout scaled = Measure(OpenAt(dpi), dpi);
        auto s = [dpi](int v) { return MulDivRound(v, dpi, 96); };
        EXPECT_EQ(scaled.window, QSize(s(560), s(420)));
        EXPECT_EQ(scaled.minimum, QSize(s(560), s(420)));
        EXPECT_EQ(scaled.pageArea, QRect(s(180), 0, s(560) - s(180), s(420)));
        EXPECT_EQ(scaled.listItemHeight, s(48));
        EXPECT_GT(base.galleryBar, 0);
        EXPECT_EQ(scaled.indicator, s(base.indicator));
        EXPECT_EQ(scaled.memoBar, s(base.memoBar));
        EXPECT_EQ(scaled.galleryBar, s(base.galleryBar));
        for (const auto &[name, place] : base.places) {
            SCOPED_TRACE(name);
            const QRect got = scaled.places.at(name);
            EXPECT_EQ(got.x(), s(place.x()));
            EXPECT_EQ(got.y(), s(place.y()));
            EXPECT_EQ(got.width(), s(place.width()));
            // A label is one line of its font high, which does not grow in proportion.
            if (name.rfind("Label", 0) != 0) {
                EXPECT_EQ(got.height(), s(place.height()));
            }
            EXPECT_EQ(scaled.fonts.at(name), base.fonts.at(name) > 0 ? s(base.fonts.at(name)) : -1);
        }
    }
}

// No text of the window is cut in the middle of a letter: each label, box and button shows its
// text whole or ended with an ellipsis within it, at 96 and at 192 DPI, and reads whole to a
// screen reader.
TEST_F(SettingsLayoutFixture, NoTextIsCutMidLetter)
{
    for (int32_t dpi : {96, 192}) {
        SCOPED_TRACE(dpi);
        TfrmSettings &w = OpenAt(dpi);
        for (const Control &c : Controls(w)) {
            SCOPED_TRACE(c.name);
            QWidget *control = c.widget;
            const QFontMetrics metrics = control->fontMetrics();
            const int room = RoomFor(control);
            QStringList texts;
            QString whole;
            if (auto *label = qobject_cast<QLabel *>(control)) {
                texts << label->text();
                whole = label->accessibleName();
            } else if (auto *button = qobject_cast<QAbstractButton *>(control)) {
                texts << button->text();
                whole = button->accessibleName();
            } else {
                continue;
            }
            for (const QString &text : texts) {
                SCOPED_TRACE(text.toStdString());
                EXPECT_FALSE(text.isEmpty());
                EXPECT_LE(metrics.horizontalAdvance(text), room);
                if (!whole.isEmpty() && text != whole) {
                    const QString ellipsis = text.endsWith(QChar(0x2026)) ? QString(QChar(0x2026))
                                                                          : QStringLiteral("...");
                    EXPECT_TRUE(text.endsWith(ellipsis));
                    EXPECT_TRUE(whole.startsWith(text.chopped(ellipsis.size())));
                }
            }
            // The text stays inside the page, clear of the window's edge.
            if (c.page < TfrmSettings::kPageCount) {
                EXPECT_LE(control->geometry().right(), w.MinClientWidth - ScaleByDpi(180));
            }
        }
    }
}

// A drop-down list keeps its texts whole, at 96 and at 192 DPI: the list it opens is wider than
// its longest, and closed on a text too long for its field it ends the text with an ellipsis
// inside the field, never in the middle of a letter.
TEST_F(SettingsLayoutFixture, DropDownsShowTheirTextsWhole)
{
    const std::map<std::string, std::vector<uint16_t>> itemTexts = {
        {"CBNifStyle", {284, 285, 349}},
        {"CBNifAppear", {287, 288, 289, 290}},
        {"CBMsgsSend", {376, 377, 378}},
        {"CBMsgsSize", {387, 388, 389, 390}},
    };
    for (int32_t dpi : {96, 192}) {
        SCOPED_TRACE(dpi);
        TfrmSettings &w = OpenAt(dpi);
        for (const Control &c : Controls(w)) {
            auto *combo = qobject_cast<QComboBox *>(c.widget);
            if (combo == nullptr || itemTexts.count(c.name) == 0)
                continue;
            SCOPED_TRACE(c.name);
            w.SelectPage(c.page);
            const std::vector<uint16_t> &ids = itemTexts.at(c.name);
            ASSERT_EQ(combo->count(), int(ids.size()));
            int longest = 0;
            for (int i = 0; i < combo->count(); ++i) {
                EXPECT_EQ(combo->itemText(i).toStdString(), LangText(ids[size_t(i)]).toStdString());
                if (combo->fontMetrics().horizontalAdvance(combo->itemText(i)) >
                    combo->fontMetrics().horizontalAdvance(combo->itemText(longest)))
                    longest = i;
            }

            combo->setCurrentIndex(longest);
            const QRect field = FieldOf(combo);
            const QImage closed = combo->grab().toImage();
            const QRect shown = InkBox(closed, field.adjusted(1, 1, -1, -1));
            EXPECT_FALSE(shown.isEmpty());
            if (combo->fontMetrics().horizontalAdvance(combo->itemText(longest)) > field.width()) {
                EXPECT_LT(shown.right(), field.right() - 1);
            }

            combo->showPopup();
            QWidget *list = combo->view()->window();
            ASSERT_TRUE(list->isVisible());
            const QImage open = list->grab().toImage();
            open.save(QStringLiteral("settings/dpi%1_%2_open.png")
                          .arg(dpi)
                          .arg(QString::fromStdString(c.name)));
            for (int i = 0; i < combo->count(); ++i) {
                SCOPED_TRACE(i);
                const QRect row = combo->view()
                                      ->visualRect(combo->model()->index(i, 0))
                                      .intersected(combo->view()->viewport()->rect());
                const QRect inList(combo->view()->viewport()->mapTo(list, row.topLeft()),
                                   row.size());
                const QRect text = InkBox(open, inList.adjusted(1, 1, -1, -1));
                EXPECT_FALSE(text.isEmpty());
                EXPECT_LT(text.right(), inList.right() - ScaleByDpi(4));
            }
            combo->hidePopup();
        }
    }
}

// In each of the program's languages, at 96 and at 192 DPI, every label, box, button and text of
// the window reads whole in the window's first size: a label longer than its place wraps
// upwards, a box runs on towards the page's edge, and no control then lies over another.
TEST_F(SettingsLayoutFixture, EveryTextReadsWholeInEachLanguage)
{
    for (const char *language : {"en.uil", "ru.uil"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(LangMan->LoadLanguage(QString::fromLatin1(language)));
        for (int32_t dpi : {96, 192}) {
            SCOPED_TRACE(dpi);
            TfrmSettings &w = OpenAt(dpi);
            // The shortcuts' text wraps in its box: nothing of it lies beyond the box's edge.
            w.SelectPage(TfrmSettings::pgKeys);
            QCoreApplication::processEvents();
            EXPECT_EQ(w.MemoKeyInfo->horizontalScrollBar()->maximum(), 0);
            const std::vector<Control> controls = Controls(w);
            for (const Control &c : controls) {
                SCOPED_TRACE(c.name);
                if (auto *label = qobject_cast<QLabel *>(c.widget)) {
                    EXPECT_EQ(label->text().toStdString(), label->accessibleName().toStdString());
                    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
                } else if (auto *button = qobject_cast<QAbstractButton *>(c.widget)) {
                    EXPECT_EQ(button->text().toStdString(), button->accessibleName().toStdString());
                }
                if (c.page == TfrmSettings::kPageCount || c.widget->isHidden())
                    continue;
                EXPECT_LE(c.widget->geometry().right(), w.MinClientWidth - ScaleByDpi(180));
                for (const Control &other : controls) {
                    if (&other < &c && other.page == c.page && !other.widget->isHidden()) {
                        EXPECT_FALSE(c.widget->geometry().intersects(other.widget->geometry()))
                            << "over " << other.name;
                    }
                }
            }
        }
    }
    ASSERT_TRUE(LangMan->LoadLanguage(QStringLiteral("en.uil")));
}

} // namespace
} // namespace torva::test
