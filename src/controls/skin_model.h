#pragma once

#include "controls/image_conversions.h"
#include "platform/colors.h"

#include <QRect>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The skin as data: every colour, metric and picture of the interface. Values and pictures are
// named by their number in the skin file; the field comments give that number.

// The skin's pictures come in four sets by the screen's pixels per inch: up to 96, 97 to 120,
// 121 to 144, above 144.
constexpr int kSkinDpiSteps = 4;
int SkinDpiStep(int32_t pixelsPerInch);
// The step of the screen now; read again at every call.
int CurrentSkinDpiStep();
// The pixels per inch a step's pictures are drawn for: 96, 120, 144, 192.
int32_t SkinStepPixelsPerInch(int step);

// Stands for a colour that the skin file does not give.
constexpr TColor kSkinNoColor = 0xFF00FF;

// One element picture: its area in the atlas of each DPI step. An empty rect means the skin has
// no picture for that step and drawing it does nothing.
struct TSkinRect {
    QRect Rects[kSkinDpiSteps];

    bool isEmptyAt(int step) const { return Rects[step].isEmpty(); }
};
using TSkinRectArray = std::vector<TSkinRect>;

// The scroll-bar look (133 to 144), copied as one block into every owner-drawn scroll bar.
struct TSkinScrollLook {
    uint8_t SkinArrowLength;  // 133
    uint8_t SkinThickness;    // 134
    TColor TrackColor;        // 135
    TColor TrackHotColor;     // 136
    TColor ArrowColor;        // 137
    TColor ArrowHotColor;     // 138
    TColor ArrowPressedColor; // 139
    TColor ThumbColor;        // 140
    TColor ThumbHotColor;     // 141
    TColor ThumbPressedColor; // 142
    uint8_t RoundedThumb;     // 143
    uint8_t SkinThumbInset;   // 144
};

// One colour theme of the program's own toast window (theme 0: 264 to 272, theme 1: 273 to 281).
struct TSkinToast {
    TColor Background;   // 264 / 273
    TColor Border;       // 265 / 274
    uint8_t Alpha;       // 266 / 275, 50..254
    TColor NoticeTitle;  // 267 / 276
    TColor MessageTitle; // 268 / 277
    TColor NoticeText;   // 269 / 278
    TColor MessageText;  // 270 / 279
    TColor CloseHot;     // 271 / 280
    TColor ClosePressed; // 272 / 281
};
constexpr int kToastThemeFields = 9;
constexpr uint16_t kToastThemeFirstId[2] = {264, 273};

struct TSkinToasts {
    TSkinRect CloseRect; // 1080
    std::vector<TSkinToast> Themes;

    // Theme N, or nullptr when N is not an index of Themes (the system-toast style 2 has none).
    const TSkinToast *GetToast(int32_t n) const;
};

// Fixed looks of the sign-in pages, the link-style and page buttons and the sign-in edit looks;
// set by code at every reload, never read from the skin file.
struct TSpecialVK {
    QString FontName;
    TColor PageBackground;
    int32_t TitleBandHeight;
    TColor TitleBandColor;
    TColor TitleTextColor;
    int32_t InfoBandHeight;
    TColor InfoBandColor;
    TColor InfoTextColor;
    int32_t ErrorBandHeight;
    TColor ErrorBandColor;
    TColor ErrorTextColor;
    TColor BodyTextColor1;
    TColor BodyTextColor2;
    TColor EditFrame1;
    TColor EditFill1;
    QString EditFontName1;
    TColor EditText1;
    TColor Button7Normal;
    TColor Button7Hot;
    TColor Button7Pressed;
    TColor Button7Text; // also button kind 9
    TColor Button8Corner;
    TColor Button8Text;
    TColor Button8Background;
    TColor ValidColor1;
    int32_t ValidBandHeight1;
    TColor ValidColor2;
    int32_t ValidBandHeight2;
    TColor ValidColor3;
    TColor ValidColor4;
    TColor ValidColor5;
    TColor PageBackground2;
    TColor ValidColor6;
    TColor ValidColor7;
    TColor ValidColor8;
    TColor ValidColor9; // pen of the framed box
    TColor ValidColor10;
    TColor ValidColor11;
    TColor ValidText1;
    TColor ValidText2;
    TColor EditFrame2;
    TColor EditFill2;
    QString EditFontName2;
    TColor EditText2;
    TColor LoginFill;
};

// Every value of the skin file's string table except the toast themes. Colours are TColor, metrics
// 96-DPI pixel counts that their users scale, bytes as noted.
struct TSkinValues {
    // Main window and panes
    TColor ContainerBorder;       // 101
    TColor PaneDivider;           // 102
    TColor MainBackground;        // 103
    TColor HeaderActive;          // 104
    TColor HeaderInactive;        // 105
    TColor LeftPaneBackground;    // 106
    TColor AccountName;           // 128
    TColor AccountStatus;         // 129
    TColor SignBoxBackground;     // 171
    TColor MsgBoxBackground;      // 172
    TColor EditorPanelBackground; // 173
    TColor ViewerBackground;      // 177
    TColor DlgInfoBackground;     // 178
    TColor DlgInfoBorder;         // 179
    TColor RightPaneBackground;   // 301
    TColor RightPaneCaption;      // 302
    uint8_t RightPaneAlpha;       // 303

    // Buttons, check box, search box
    TColor ButtonText;         // 107
    TColor ButtonTextDown;     // 108
    TColor ButtonTextDisabled; // 109
    TColor ButtonHover;        // 110, kinds 0 and 1
    TColor ButtonDown;         // 111
    TColor Button2Normal;      // 112
    TColor Button2Selected;    // 113
    TColor Button2Hover;       // 114
    TColor Button2Down;        // 115
    TColor Button4Normal;      // 116
    TColor Button4Hover;       // 117
    TColor Button4Down;        // 118
    TColor Button5Hover;       // 119
    TColor Button5Down;        // 120
    TColor SearchIdleFill;     // 121
    TColor SearchFill;         // 122
    TColor SearchFrame;        // 123
    TColor SearchPlaceholder;  // 124
    TColor SearchText;         // 125
    TColor Button6Hover;       // 126
    TColor Button6Down;        // 127
    TColor CheckNormal;        // 285
    TColor CheckPressed;       // 286
    TColor CheckHot;           // 287
    TColor CheckDisabled;      // 288
    TColor CheckLabel;         // 289
    TColor CheckLabelDisabled; // 290

    TSkinScrollLook ScrollLook; // 133 to 144

    // Conversation list and search results; "Sel" is the selected row
    TColor ListBackground;                // 145
    TColor ListTitle;                     // 146
    TColor ListTime;                      // 147
    TColor ListUnreadFill;                // 148
    TColor ListCounterFill;               // 149
    TColor ListCounterText;               // 150
    TColor ListPreview;                   // 151
    TColor ListPreviewNoText;             // 152
    TColor ListOwnUnreadFill;             // 153
    TColor ListSelBackground;             // 154
    TColor ListTitleSel;                  // 155
    TColor ListTimeSel;                   // 156
    TColor ListUnreadFillSel;             // 157
    TColor ListCounterFillSel;            // 158
    TColor ListCounterTextSel;            // 159
    TColor ListPreviewSel;                // 160
    TColor ListPreviewNoTextSel;          // 161
    TColor ListOwnUnreadFillSel;          // 162
    TColor ListPreviewUnread;             // 163
    TColor ListPreviewNoTextUnread;       // 164
    TColor ListPreviewOwnUnread;          // 165
    TColor ListPreviewNoTextOwnUnread;    // 166
    TColor ListPreviewUnreadSel;          // 167
    TColor ListPreviewNoTextUnreadSel;    // 168
    TColor ListPreviewOwnUnreadSel;       // 169
    TColor ListPreviewNoTextOwnUnreadSel; // 170
    TColor ListLoadMoreText;              // 183
    TColor ListFlash;                     // 257
    TColor CompactCounterMuted;           // 299
    TColor CompactCounterUnmuted;         // 300

    // Message view, messages and popups
    int32_t BubbleInHInset;        // 190
    int32_t BubbleInVInset;        // 191
    int32_t TailInVOffset;         // 192
    int32_t TailInHOffset;         // 193
    int32_t BubbleOutHInset;       // 194
    int32_t BubbleOutVInset;       // 195
    int32_t TailOutVOffset;        // 196
    int32_t TailOutHOffset;        // 197
    TColor MsgInText;              // 198
    TColor MsgInLink;              // 199
    TColor MsgInTime;              // 200
    TColor MsgOutText;             // 201
    TColor MsgOutLink;             // 202
    TColor MsgOutTime;             // 203
    int32_t DateChipHInset;        // 204
    int32_t DateChipVInset;        // 205
    TColor DateChipText;           // 206
    int32_t ServiceHInset;         // 207
    int32_t ServiceVInset;         // 208
    TColor ServiceText;            // 209
    TColor ServiceTime;            // 210
    int32_t StickerHInset;         // 211
    int32_t StickerVInset;         // 212
    int32_t StickerTailInVOffset;  // 213
    int32_t StickerTailInHOffset;  // 214
    int32_t StickerTailOutVOffset; // 215
    int32_t StickerTailOutHOffset; // 216
    TColor StickerText;            // 217
    TColor StickerTime;            // 218
    TColor PendingPictureFill;     // 219
    TColor PendingPictureFrame;    // 220
    TColor CardInTitle;            // 221
    TColor CardInSecondary;        // 222
    TColor CardOutTitle;           // 223
    TColor CardOutSecondary;       // 224
    TColor CardStickerTitle;       // 225
    TColor CardStickerSecondary;   // 226
    int32_t GiftHInset;            // 227
    int32_t GiftVInset;            // 228
    TColor FwdInBar;               // 229
    TColor FwdInName;              // 230
    TColor FwdInDate;              // 231
    TColor FwdOutBar;              // 232
    TColor FwdOutName;             // 233
    TColor FwdOutDate;             // 234
    int32_t UnreadInHInset;        // 235
    int32_t UnreadInVInset;        // 236
    int32_t UnreadTailInVOffset;   // 237
    int32_t UnreadTailInHOffset;   // 238
    int32_t UnreadOutHInset;       // 239
    int32_t UnreadOutVInset;       // 240
    int32_t UnreadTailOutVOffset;  // 241
    int32_t UnreadTailOutHOffset;  // 242
    int32_t UnreadServiceHInset;   // 243
    int32_t UnreadServiceVInset;   // 244
    int32_t UnreadStickerHInset;   // 245
    int32_t UnreadStickerVInset;   // 246
    int32_t UnreadStickerTailInV;  // 247
    int32_t UnreadStickerTailInH;  // 248
    int32_t UnreadStickerTailOutV; // 249
    int32_t UnreadStickerTailOutH; // 250
    TColor MsgSelection;           // 255
    TColor MsgFlash;               // 256
    int32_t PopupHInset;           // 282
    int32_t PopupVInset;           // 283
    TColor PopupText;              // 284
    TColor SenderNameSticker;      // 304
    TColor SenderName;             // 305

    // Composer and attachment strip
    TColor EditorBackground;     // 174
    TColor EditorPlaceholder;    // 175
    TColor EditorText;           // 176
    TColor AttachCellBackground; // 258
    TColor AttachCountText;      // 259
    TColor AttachHotOverlay;     // 260
    TColor AttachProgress;       // 261
    TColor AttachFailedFrame;    // 262
    int32_t AttachCountOffset;   // 263

    // Emoji and sticker picker
    TColor EmojiTabHot;    // 251
    TColor EmojiTabTint;   // 252
    TColor EmojiCaption;   // 253
    TColor EmojiHot;       // 254
    TColor EmojiTabFrame;  // 291
    TColor PickerThumb;    // 292
    TColor StickerCaption; // 293
    TColor StickerHot;     // 294

    // Other places
    TColor MsgBoxTitle;              // 130
    TColor MsgBoxMainText;           // 131
    TColor MsgBoxSecondary;          // 132
    TColor SignBoxTitle;             // 180
    TColor SignBoxMainText;          // 181
    TColor SignBoxSecondary;         // 182
    TColor DlgInfoTitle;             // 185
    TColor DlgInfoSecondLine;        // 186
    TColor DlgInfoMarked;            // 187
    TColor DlgInfoTyping;            // 188
    TColor DlgInfoCounter;           // 189
    TBadgeColors BadgeUnmuted;       // 295, 296
    TBadgeColors BadgeMuted;         // 297, 298
    int32_t PhotoHInset;             // 306
    int32_t PhotoVInset;             // 307
    TColor PhotoCaption;             // 308
    TColor PhotoButtonHot;           // 309
    uint8_t PhotoButtonHotAlpha;     // 310
    TColor PhotoButtonPressed;       // 311
    uint8_t PhotoButtonPressedAlpha; // 312
};

// Online marks and their outline rings by style (0 big, 1 middle, 2 small) and device (1 mobile).
constexpr int kOnlineStyles = 3;
constexpr int kOnlineTints = 5;
// Emoji group tabs 0 to 7 are 1066 to 1073, tab 8 is 1084.
constexpr int kEmojiTabs = 9;

// Every element picture except the toast close mark 1080, which lives in TSkinToasts.
struct TSkinElements {
    // Main window
    TSkinRect AppLogo;            // 1001
    TSkinRect BtnMainImage;       // 1002
    TSkinRect BtnMainImage2;      // 1092
    TSkinRect BtnMinImage;        // 1003
    TSkinRect BtnMaxImage;        // 1004
    TSkinRect BtnRestoreImage;    // 1005
    TSkinRect BtnCloseImage;      // 1006
    TSkinRect BtnAttachImage;     // 1015
    TSkinRect BtnSmileImage;      // 1016
    TSkinRect BtnSendImage;       // 1017
    TSkinRect BtnInfoImage;       // 1019
    TSkinRect BtnMenuCancelImage; // 1074
    TSkinRect BtnSearchImage;     // 1096
    TSkinRect RightPanePicture;   // 1097
    TSkinRect TrayIcon;           // 1079
    TSkinRect BtnGalBackImage;    // 1082

    // Controls and lists
    TSkinRect SearchMark;          // 1007
    TSkinRect SearchClear;         // 1008
    TSkinRect CheckMark;           // 1083
    TSkinRect NoConnection;        // 1010
    TSkinRect Spinner;             // 1011, strip
    TSkinRect ChatMark;            // 1013
    TSkinRect ChatMarkSel;         // 1025
    TSkinRect MutedMark;           // 1090
    TSkinRect MutedMarkSel;        // 1091
    TSkinRect DlgSendFailed;       // 1065
    TSkinRect CompactBadgeMuted;   // 1093
    TSkinRect CompactBadgeUnmuted; // 1094
    TSkinRect CompactMutedMark;    // 1095
    TSkinRect MoreMembers;         // 1020
    TSkinRect ScrollDownButton;    // 1089

    // Avatars
    TSkinRect AvatarMaskBig;        // 1009
    TSkinRect AvatarMaskMid;        // 1018
    TSkinRect AvatarMaskSmall;      // 1014
    TSkinRect DefaultUserAvatar;    // 1012
    TSkinRect DefaultChatAvatar[4]; // 1021 to 1024

    // Online marks 1050 to 1055 and outlines 1098 to 1103, with the outlines' tinted copies
    // (1 list row, 2 selected row, 3 conversation header, 4 and 5 toast themes 0 and 1).
    TSkinRect OnlineMark[kOnlineStyles][2];
    TSkinRect OnlineOutline[kOnlineStyles][2];
    TSkinRect OnlineOutlineTinted[kOnlineStyles][2][kOnlineTints];

    // Messages
    TSkinRect BubbleIn;             // 1026, nine-slice 190/191
    TSkinRect TailIn;               // 1027
    TSkinRect BubbleOut;            // 1028, nine-slice 194/195
    TSkinRect TailOut;              // 1029
    TSkinRect DateChip;             // 1030, nine-slice 204/205
    TSkinRect ServiceBubble;        // 1031, nine-slice 207/208
    TSkinRect StickerBubble;        // 1032, nine-slice 211/212
    TSkinRect StickerTailIn;        // 1033
    TSkinRect StickerTailOut;       // 1034
    TSkinRect UnreadBubbleIn;       // 1056, nine-slice 235/236
    TSkinRect UnreadTailIn;         // 1057
    TSkinRect UnreadBubbleOut;      // 1058, nine-slice 239/240
    TSkinRect UnreadTailOut;        // 1059
    TSkinRect UnreadService;        // 1060, nine-slice 243/244
    TSkinRect UnreadSticker;        // 1061, nine-slice 245/246
    TSkinRect UnreadStickerTailIn;  // 1062
    TSkinRect UnreadStickerTailOut; // 1063
    TSkinRect PopupBubble;          // 1081, nine-slice 282/283
    TSkinRect SendFailedMark;       // 1064
    TSkinRect PendingPhoto;         // 1035
    TSkinRect PendingVideo;         // 1036
    TSkinRect PendingMarket;        // 1037
    TSkinRect PendingSticker;       // 1038
    TSkinRect PendingGift;          // 1039
    TSkinRect PendingMap;           // 1048
    TSkinRect CardMarket;           // 1040
    TSkinRect CardVideo;            // 1042
    TSkinRect CardAudio;            // 1043
    TSkinRect CardDoc;              // 1044
    TSkinRect CardWall;             // 1045
    TSkinRect CardLink;             // 1046
    TSkinRect CardLocation;         // 1049
    TSkinRect VideoPlay;            // 1041
    TSkinRect GiftFrame;            // 1047, nine-slice 227/228

    // Composer, picker, photo viewer
    TSkinRect AttachRemove;               // 1075
    TSkinRect AttachFirstIcon;            // 1076
    TSkinRect AttachUploadStrip;          // 1077, strip
    TSkinRect AttachKindMark;             // 1078
    TSkinRect EmojiTab[kEmojiTabs];       // 1066 to 1073, 1084
    TSkinRect EmojiTabTinted[kEmojiTabs]; // the same tinted with colour 252
    TSkinRect BtnEmojisImage;             // 1085
    TSkinRect PickerEmojiTab;             // 1086
    TSkinRect BtnStoreImage;              // 1087
    TSkinRect StickerPlaceholder;         // 1088
    TSkinRect PhotoCaptionPanel;          // 1104, nine-slice 306/307
    TSkinRect PhotoSpinner;               // 1105, strip
    TSkinRect PhotoBtnMenu;               // 1106
    TSkinRect PhotoBtnMaximize;           // 1107
    TSkinRect PhotoBtnRestore;            // 1108
    TSkinRect PhotoBtnClose;              // 1109
    TSkinRect PhotoRoundBack;             // 1110
    TSkinRect PhotoPrev;                  // 1111
    TSkinRect PhotoNext;                  // 1112
};

// String ids of the skin file.
constexpr uint16_t kSkinNameId = 1;
constexpr uint16_t kFirstSkinValueId = 101;
constexpr uint16_t kLastSkinValueId = 312;
// Element pictures: id + 1000 × DPI step.
constexpr uint16_t kFirstElementId = 1001;
constexpr uint16_t kLastElementId = 1112;
constexpr uint16_t kToastCloseElementId = 1080;

enum class TSkinValueKind : uint8_t { Color, Integer, Byte };

// One skin value: where it lives in TSkinValues and what a missing or bad text gives. Toast
// theme values have no place there (Offset kToastValue); they fill TSkinToasts.
struct TSkinValueDef {
    uint16_t Id;
    TSkinValueKind Kind;
    uint16_t Offset;
    int32_t Default;
};
constexpr uint16_t kToastValue = 0xFFFF;

// Every string id of the file except the display name, in ascending order.
std::span<const TSkinValueDef> SkinValueDefs();
const TSkinValueDef *FindSkinValueDef(int id);

// Ids of the elements that are loaded more than once, and the colours of their copies (1-based).
int GetTintCount(int id);

// Where an element id's base picture lives in TSkinElements; -1 for 1080 and unknown ids.
std::ptrdiff_t SkinElementOffset(int id);
// Where copy K (1-based) of a tinted element lives in TSkinElements; -1 when there is none.
std::ptrdiff_t SkinTintedOffset(int id, int copy);

// Text as the skin writes colours, RRGGBB: the characters 5-6, 3-4 and 1-2 read as one
// hexadecimal number, so that red lands in the low byte; characters after the sixth are ignored.
// Anything that doesn't read that way gives Default.
bool TryParseSkinColor(const QString &text, TColor &color);
TColor ParseSkinColor(const QString &text, TColor defaultColor);
// A signed 32-bit integer in decimal, or hexadecimal after "$" or "0x"; Default when the text is
// not a number.
bool TryParseSkinInteger(const QString &text, int32_t &value);
int32_t ParseSkinInteger(const QString &text, int32_t defaultValue);
// The low eight bits of an integer value.
uint8_t ParseSkinByte(const QString &text, uint8_t defaultValue);
// A value written RRGGBB turned into a TColor.
TColor RgbToColor(uint32_t value);

// The longest string a skin text may have; longer ones are cut.
constexpr int kSkinStringMax = 2047;
