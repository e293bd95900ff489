#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class Bitmap;
class Canvas;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class TMirnButton;
class TMirnCustomPanel;
class TMirnPanel;
class TMirnScrollBox;
class TUIAutoEdit;
class TVeltoGallery;
class TVeltoListBox;
class THotKeyEdit;
struct TThumbInfo;

// The window's modal dialogs. Tests put stand-ins in place, so that nothing waits for a user;
// an empty function brings the real dialog back. The file chooser returns the chosen path, or
// an empty one when the user cancelled.
using TAskOpenFile =
    std::function<QString(QWidget *owner, const QString &title, const QString &filter)>;
using TShowInformation = std::function<void(QWidget *owner, const QString &text)>;
void SetSettingsDialogs(TAskOpenFile askOpenFile, TShowInformation showInformation);

// The program's settings: six pages chosen from a list on the left. Every change is written to
// the options at once, and the main window is told where other parts must follow; there is no
// OK or Cancel, and closing only hides the window and tells the main window, which frees it.
class TfrmSettings : public QWidget
{
public:
    enum TPage : int32_t { pgGeneral, pgNotifs, pgMessages, pgApp, pgKeys, pgConnect, kPageCount };

    TfrmSettings();
    ~TfrmSettings() override;

    void ApplyTexts();
    void SetGalleryBackImage();
    void LoadControls();
    void UpdateSwitchButton();

    void SelectPage(int32_t index);
    void StepPage(bool forward);
    int32_t CurPage = -1;
    bool Loading = false;
    int32_t MinClientWidth = 0;
    int32_t MinClientHeight = 0;

    // Where the shipped backgrounds lie, and where own pictures go when that folder can't be
    // written; tests point both elsewhere.
    QString BackgroundsDir;
    QString ProfileBackgroundsDir;

    // The chat background: the gallery page, a picture of the user's, and the one way both
    // change the option and the picture the message view draws.
    void ShowGallery();
    void BtnGalBackClick();
    void GallerySelect(const TThumbInfo &cell);
    void ChooseOwnPicture();
    void AddOwnPicture(const QString &path);
    bool ApplyBackground(const Bitmap &bitmap, const QString &name);

    TVeltoListBox *PageList = nullptr;
    TMirnScrollBox *PanelGeneral = nullptr;
    TMirnScrollBox *PanelNotifs = nullptr;
    TMirnScrollBox *PanelMessages = nullptr;
    TMirnScrollBox *PanelApp = nullptr;
    TMirnScrollBox *PanelKeys = nullptr;
    TMirnScrollBox *PanelConnect = nullptr;
    TMirnScrollBox *PanelGallery = nullptr;

    QCheckBox *CheckGenStartup = nullptr;
    QCheckBox *CheckGenUpdates = nullptr;
    QCheckBox *CheckGenLogs = nullptr;
    QCheckBox *CheckGenPresence = nullptr;
    QPushButton *BtnGenSwitch = nullptr;

    QCheckBox *CheckNifNotifs = nullptr;
    QCheckBox *CheckNifSound = nullptr;
    QCheckBox *CheckNifFullscr = nullptr;
    QLabel *LabelNifStyle = nullptr;
    QComboBox *CBNifStyle = nullptr;
    QLabel *LabelNifAppear = nullptr;
    QComboBox *CBNifAppear = nullptr;
    QLabel *LabelNifUnread = nullptr;
    QRadioButton *RBtnNifDlgs = nullptr;
    QRadioButton *RBtnNifMsgs = nullptr;

    QCheckBox *CheckMsgsFixedBubs = nullptr;
    QCheckBox *CheckMsgsAvatars = nullptr;
    QCheckBox *CheckMsgsNames = nullptr;
    QCheckBox *CheckMsgsFloatDate = nullptr;
    QCheckBox *CheckMsgsTyping = nullptr;
    QCheckBox *CheckMsgsReadReply = nullptr;
    QLabel *LabelMsgsSend = nullptr;
    QComboBox *CBMsgsSend = nullptr;
    QLabel *LabelMsgsSize = nullptr;
    QComboBox *CBMsgsSize = nullptr;
    QLabel *LabelMsgsBg = nullptr;
    TMirnPanel *PanelMsgsBg = nullptr;
    QPushButton *BtnMsgsGallery = nullptr;
    QPushButton *BtnMsgsFile = nullptr;

    QCheckBox *CheckAppTray = nullptr;
    QCheckBox *CheckAppTaskbar = nullptr;
    QCheckBox *CheckAppMinClose = nullptr;
    QCheckBox *CheckAppSmooth = nullptr;

    QCheckBox *CheckKeyMain = nullptr;
    THotKeyEdit *HotKeyMain = nullptr;
    QPushButton *BtnKeyMain = nullptr;
    QCheckBox *CheckKeyRead = nullptr;
    THotKeyEdit *HotKeyRead = nullptr;
    QPushButton *BtnKeyRead = nullptr;
    QLabel *LabelKeyInfo = nullptr;
    QPlainTextEdit *MemoKeyInfo = nullptr;

    QRadioButton *RBConDirect = nullptr;
    QRadioButton *RBConManual = nullptr;
    QLabel *LabelConType = nullptr;
    QComboBox *CBConType = nullptr;
    QLabel *LabelConHost = nullptr;
    TUIAutoEdit *EditConHost = nullptr;
    QLabel *LabelConPort = nullptr;
    TUIAutoEdit *EditConPort = nullptr;
    QLabel *LabelConUser = nullptr;
    TUIAutoEdit *EditConUser = nullptr;
    QLabel *LabelConPass = nullptr;
    TUIAutoEdit *EditConPass = nullptr;
    QPushButton *BtnConApply = nullptr;

    TMirnButton *BtnGalBack = nullptr;
    QLabel *LabelGalPick = nullptr;
    std::unique_ptr<TVeltoGallery> Gallery;

    // The port a text of the port edit stands for: 8080 when it is no port number.
    static int32_t PortOfText(const QString &text);
    // The picture made fit to be a background: drawn over white, at most ScaleByDpi(1280) on
    // either side. False when it could not be made.
    static bool PrepareBackground(Bitmap &bitmap);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void FormCreate();
    void CreateGeneralPage();
    void CreateNotifsPage();
    void CreateMessagesPage();
    void CreateAppPage();
    void CreateKeysPage();
    void CreateConnectPage();
    void CreateGalleryPage();
    TMirnScrollBox *NewPage();
    QLabel *NewLabel(TMirnScrollBox *page, int x, int y, int w);
    TUIAutoEdit *NewEdit(TMirnScrollBox *page, int x, int y, int w, int h, int maxLength);

    void BindControls();
    void BindControl(QWidget *control);
    void SetControlTags();
    void SettingChanged(QObject *sender);
    void HideOtherPages();
    QString PageCaption(int32_t index) const;
    void PageListClick();
    void PageListDrawItem(int index, const QRect &rect, uint8_t state, QPainter &painter);
    TMirnScrollBox *PagePanel(int32_t index) const;
    void LayOutPages();

    void UpdateNotifControls();
    void UpdateNamesBox();
    void UpdateMinimizeBox();
    void UpdateHotKeyControls();
    void UpdateProxyControls();

    // The rules of the Application, Shortcuts and Connection pages.
    void LoadAppControls();
    void TrayOrTaskbarChanged(int32_t tag);
    void HotKeyChange(bool main);
    void HotKeysChanged(QObject *sender);
    void RBConClick();
    void ManualConChange();
    void BtnConApplyClick();
    void ProxyChanged();
    int32_t ChosenProxyType() const;

    void PanelMsgsBgPaint(TMirnCustomPanel *sender, Canvas &canvas);
    // The view reads the chosen background only once it shows; a preview asked for before that
    // reads it on a worker and hands it to the view too.
    void LoadPreviewApart();
    QString OwnPicturesDir() const;
    // The option's value for a background file: its name in the shipped folder, else its path.
    QString BackgroundName(const QString &path) const;
    void Inform(const QString &text);

    std::thread PreviewThread;
    bool PreviewAsked = false;
};
