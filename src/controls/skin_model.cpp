/*
 * Maps the numbered values and elements of a skin to fields of plain structs, and turns skin texts
 * into colours and numbers. Two constant tables pair ids with byte offsets, so that code filling a
 * skin can go by id instead of naming fields. Compile-time checks hold the tables in the order
 * that the lookups depend on. The parsers come in pairs: a Try form that reports failure, and a
 * form that falls back to a default. The DPI step functions choose which set of pictures and rects
 * applies.
 */
#include "controls/skin_model.h"

#include "platform/dpi_scale.h"

#include <algorithm>
#include <array>
#include <type_traits>

// The tables below store offsets made with offsetof, which the language guarantees only for
// standard-layout types. A virtual method or a member that breaks the layout rules would stop the
// build here.
static_assert(std::is_standard_layout_v<TSkinValues>);
static_assert(std::is_standard_layout_v<TSkinElements>);

// Rounds a resolution up to the next step: up to 96 gives 0, 97 to 120 gives 1, 121 to 144 gives
// 2, and anything higher gives 3. So 110 uses the step for 120, and 145 already uses the last one.
int SkinDpiStep(int32_t pixelsPerInch)
{
    if (pixelsPerInch > 144)
        return 3;
    if (pixelsPerInch > 120)
        return 2;
    if (pixelsPerInch <= 96)
        return 0;
    return 1;
}

// The screen's resolution is asked for on each call and nothing is stored here. A rect and an
// atlas used together must come from the same step.
int CurrentSkinDpiStep()
{
    return SkinDpiStep(ScreenPixelsPerInch());
}

// The reverse of SkinDpiStep: the value returned for a step from 0 to 3 maps back to that step. A
// step out of range is clamped, so -1 gives 96 and too high a step gives the last entry.
int32_t SkinStepPixelsPerInch(int step)
{
    static constexpr int32_t kPpi[kSkinDpiSteps] = {96, 120, 144, 192};
    return kPpi[std::clamp(step, 0, kSkinDpiSteps - 1)];
}

// An index outside the list gives nullptr. The pointer leads into Themes itself, so it must not be
// kept after that list changes.
const TSkinToast *TSkinToasts::GetToast(int32_t n) const
{
    if (n < 0 || static_cast<size_t>(n) >= Themes.size())
        return nullptr;
    return &Themes[static_cast<size_t>(n)];
}

namespace
{

// A row holds the id, the kind, the byte offset in TSkinValues and the default. The offset carries
// no type, so the macro chosen must fit the field: a colour row on a byte field would still
// compile. Colours default to kSkinNoColor.
#define SKIN_COLOR(id, field)                                                                      \
    TSkinValueDef                                                                                  \
    {                                                                                              \
        id, TSkinValueKind::Color, offsetof(TSkinValues, field), kSkinNoColor                      \
    }
#define SKIN_INT(id, field)                                                                        \
    TSkinValueDef                                                                                  \
    {                                                                                              \
        id, TSkinValueKind::Integer, offsetof(TSkinValues, field), 0                               \
    }
#define SKIN_BYTE(id, field, def)                                                                  \
    TSkinValueDef                                                                                  \
    {                                                                                              \
        id, TSkinValueKind::Byte, offsetof(TSkinValues, field), def                                \
    }
// Toast values have no single field in TSkinValues, since there is a list of toast themes.
// kToastValue takes the place of the offset, so code that writes through the offset must test for
// it first.
#define TOAST_COLOR(id)                                                                            \
    TSkinValueDef                                                                                  \
    {                                                                                              \
        id, TSkinValueKind::Color, kToastValue, kSkinNoColor                                       \
    }
// The toast opacity values default to 254, not to the 255 that the other alpha rows in the table
// use.
#define TOAST_ALPHA(id)                                                                            \
    TSkinValueDef                                                                                  \
    {                                                                                              \
        id, TSkinValueKind::Byte, kToastValue, 254                                                 \
    }

// Ids must rise from row to row, but gaps are allowed: 184 has no row, and looking it up gives
// nullptr. A field can move within TSkinValues without a change here, because its offset is worked
// out by the compiler. A new row goes where its id belongs, not simply at the end.
constexpr TSkinValueDef kValueDefs[] = {
    SKIN_COLOR(101, ContainerBorder),
    SKIN_COLOR(102, PaneDivider),
    SKIN_COLOR(103, MainBackground),
    SKIN_COLOR(104, HeaderActive),
    SKIN_COLOR(105, HeaderInactive),
    SKIN_COLOR(106, LeftPaneBackground),
    SKIN_COLOR(107, ButtonText),
    SKIN_COLOR(108, ButtonTextDown),
    SKIN_COLOR(109, ButtonTextDisabled),
    SKIN_COLOR(110, ButtonHover),
    SKIN_COLOR(111, ButtonDown),
    SKIN_COLOR(112, Button2Normal),
    SKIN_COLOR(113, Button2Selected),
    SKIN_COLOR(114, Button2Hover),
    SKIN_COLOR(115, Button2Down),
    SKIN_COLOR(116, Button4Normal),
    SKIN_COLOR(117, Button4Hover),
    SKIN_COLOR(118, Button4Down),
    SKIN_COLOR(119, Button5Hover),
    SKIN_COLOR(120, Button5Down),
    SKIN_COLOR(121, SearchIdleFill),
    SKIN_COLOR(122, SearchFill),
    SKIN_COLOR(123, SearchFrame),
    SKIN_COLOR(124, SearchPlaceholder),
    SKIN_COLOR(125, SearchText),
    SKIN_COLOR(126, Button6Hover),
    SKIN_COLOR(127, Button6Down),
    SKIN_COLOR(128, AccountName),
    SKIN_COLOR(129, AccountStatus),
    SKIN_COLOR(130, MsgBoxTitle),
    SKIN_COLOR(131, MsgBoxMainText),
    SKIN_COLOR(132, MsgBoxSecondary),
    SKIN_BYTE(133, ScrollLook.SkinArrowLength, 1),
    SKIN_BYTE(134, ScrollLook.SkinThickness, 7),
    SKIN_COLOR(135, ScrollLook.TrackColor),
    SKIN_COLOR(136, ScrollLook.TrackHotColor),
    SKIN_COLOR(137, ScrollLook.ArrowColor),
    SKIN_COLOR(138, ScrollLook.ArrowHotColor),
    SKIN_COLOR(139, ScrollLook.ArrowPressedColor),
    SKIN_COLOR(140, ScrollLook.ThumbColor),
    SKIN_COLOR(141, ScrollLook.ThumbHotColor),
    SKIN_COLOR(142, ScrollLook.ThumbPressedColor),
    SKIN_BYTE(143, ScrollLook.RoundedThumb, 0),
    SKIN_BYTE(144, ScrollLook.SkinThumbInset, 0),
    SKIN_COLOR(145, ListBackground),
    SKIN_COLOR(146, ListTitle),
    SKIN_COLOR(147, ListTime),
    SKIN_COLOR(148, ListUnreadFill),
    SKIN_COLOR(149, ListCounterFill),
    SKIN_COLOR(150, ListCounterText),
    SKIN_COLOR(151, ListPreview),
    SKIN_COLOR(152, ListPreviewNoText),
    SKIN_COLOR(153, ListOwnUnreadFill),
    SKIN_COLOR(154, ListSelBackground),
    SKIN_COLOR(155, ListTitleSel),
    SKIN_COLOR(156, ListTimeSel),
    SKIN_COLOR(157, ListUnreadFillSel),
    SKIN_COLOR(158, ListCounterFillSel),
    SKIN_COLOR(159, ListCounterTextSel),
    SKIN_COLOR(160, ListPreviewSel),
    SKIN_COLOR(161, ListPreviewNoTextSel),
    SKIN_COLOR(162, ListOwnUnreadFillSel),
    SKIN_COLOR(163, ListPreviewUnread),
    SKIN_COLOR(164, ListPreviewNoTextUnread),
    SKIN_COLOR(165, ListPreviewOwnUnread),
    SKIN_COLOR(166, ListPreviewNoTextOwnUnread),
    SKIN_COLOR(167, ListPreviewUnreadSel),
    SKIN_COLOR(168, ListPreviewNoTextUnreadSel),
    SKIN_COLOR(169, ListPreviewOwnUnreadSel),
    SKIN_COLOR(170, ListPreviewNoTextOwnUnreadSel),
    SKIN_COLOR(171, SignBoxBackground),
    SKIN_COLOR(172, MsgBoxBackground),
    SKIN_COLOR(173, EditorPanelBackground),
    SKIN_COLOR(174, EditorBackground),
    SKIN_COLOR(175, EditorPlaceholder),
    SKIN_COLOR(176, EditorText),
    SKIN_COLOR(177, ViewerBackground),
    SKIN_COLOR(178, DlgInfoBackground),
    SKIN_COLOR(179, DlgInfoBorder),
    SKIN_COLOR(180, SignBoxTitle),
    SKIN_COLOR(181, SignBoxMainText),
    SKIN_COLOR(182, SignBoxSecondary),
    SKIN_COLOR(183, ListLoadMoreText),
    SKIN_COLOR(185, DlgInfoTitle),
    SKIN_COLOR(186, DlgInfoSecondLine),
    SKIN_COLOR(187, DlgInfoMarked),
    SKIN_COLOR(188, DlgInfoTyping),
    SKIN_COLOR(189, DlgInfoCounter),
    SKIN_INT(190, BubbleInHInset),
    SKIN_INT(191, BubbleInVInset),
    SKIN_INT(192, TailInVOffset),
    SKIN_INT(193, TailInHOffset),
    SKIN_INT(194, BubbleOutHInset),
    SKIN_INT(195, BubbleOutVInset),
    SKIN_INT(196, TailOutVOffset),
    SKIN_INT(197, TailOutHOffset),
    SKIN_COLOR(198, MsgInText),
    SKIN_COLOR(199, MsgInLink),
    SKIN_COLOR(200, MsgInTime),
    SKIN_COLOR(201, MsgOutText),
    SKIN_COLOR(202, MsgOutLink),
    SKIN_COLOR(203, MsgOutTime),
    SKIN_INT(204, DateChipHInset),
    SKIN_INT(205, DateChipVInset),
    SKIN_COLOR(206, DateChipText),
    SKIN_INT(207, ServiceHInset),
    SKIN_INT(208, ServiceVInset),
    SKIN_COLOR(209, ServiceText),
    SKIN_COLOR(210, ServiceTime),
    SKIN_INT(211, StickerHInset),
    SKIN_INT(212, StickerVInset),
    SKIN_INT(213, StickerTailInVOffset),
    SKIN_INT(214, StickerTailInHOffset),
    SKIN_INT(215, StickerTailOutVOffset),
    SKIN_INT(216, StickerTailOutHOffset),
    SKIN_COLOR(217, StickerText),
    SKIN_COLOR(218, StickerTime),
    SKIN_COLOR(219, PendingPictureFill),
    SKIN_COLOR(220, PendingPictureFrame),
    SKIN_COLOR(221, CardInTitle),
    SKIN_COLOR(222, CardInSecondary),
    SKIN_COLOR(223, CardOutTitle),
    SKIN_COLOR(224, CardOutSecondary),
    SKIN_COLOR(225, CardStickerTitle),
    SKIN_COLOR(226, CardStickerSecondary),
    SKIN_INT(227, GiftHInset),
    SKIN_INT(228, GiftVInset),
    SKIN_COLOR(229, FwdInBar),
    SKIN_COLOR(230, FwdInName),
    SKIN_COLOR(231, FwdInDate),
    SKIN_COLOR(232, FwdOutBar),
    SKIN_COLOR(233, FwdOutName),
    SKIN_COLOR(234, FwdOutDate),
    SKIN_INT(235, UnreadInHInset),
    SKIN_INT(236, UnreadInVInset),
    SKIN_INT(237, UnreadTailInVOffset),
    SKIN_INT(238, UnreadTailInHOffset),
    SKIN_INT(239, UnreadOutHInset),
    SKIN_INT(240, UnreadOutVInset),
    SKIN_INT(241, UnreadTailOutVOffset),
    SKIN_INT(242, UnreadTailOutHOffset),
    SKIN_INT(243, UnreadServiceHInset),
    SKIN_INT(244, UnreadServiceVInset),
    SKIN_INT(245, UnreadStickerHInset),
    SKIN_INT(246, UnreadStickerVInset),
    SKIN_INT(247, UnreadStickerTailInV),
    SKIN_INT(248, UnreadStickerTailInH),
    SKIN_INT(249, UnreadStickerTailOutV),
    SKIN_INT(250, UnreadStickerTailOutH),
    SKIN_COLOR(251, EmojiTabHot),
    SKIN_COLOR(252, EmojiTabTint),
    SKIN_COLOR(253, EmojiCaption),
    SKIN_COLOR(254, EmojiHot),
    SKIN_COLOR(255, MsgSelection),
    SKIN_COLOR(256, MsgFlash),
    SKIN_COLOR(257, ListFlash),
    SKIN_COLOR(258, AttachCellBackground),
    SKIN_COLOR(259, AttachCountText),
    SKIN_COLOR(260, AttachHotOverlay),
    SKIN_COLOR(261, AttachProgress),
    SKIN_COLOR(262, AttachFailedFrame),
    SKIN_INT(263, AttachCountOffset),
    TOAST_COLOR(264),
    TOAST_COLOR(265),
    TOAST_ALPHA(266),
    TOAST_COLOR(267),
    TOAST_COLOR(268),
    TOAST_COLOR(269),
    TOAST_COLOR(270),
    TOAST_COLOR(271),
    TOAST_COLOR(272),
    TOAST_COLOR(273),
    TOAST_COLOR(274),
    TOAST_ALPHA(275),
    TOAST_COLOR(276),
    TOAST_COLOR(277),
    TOAST_COLOR(278),
    TOAST_COLOR(279),
    TOAST_COLOR(280),
    TOAST_COLOR(281),
    SKIN_INT(282, PopupHInset),
    SKIN_INT(283, PopupVInset),
    SKIN_COLOR(284, PopupText),
    SKIN_COLOR(285, CheckNormal),
    SKIN_COLOR(286, CheckPressed),
    SKIN_COLOR(287, CheckHot),
    SKIN_COLOR(288, CheckDisabled),
    SKIN_COLOR(289, CheckLabel),
    SKIN_COLOR(290, CheckLabelDisabled),
    SKIN_COLOR(291, EmojiTabFrame),
    SKIN_COLOR(292, PickerThumb),
    SKIN_COLOR(293, StickerCaption),
    SKIN_COLOR(294, StickerHot),
    SKIN_COLOR(295, BadgeUnmuted.Background),
    SKIN_COLOR(296, BadgeUnmuted.Text),
    SKIN_COLOR(297, BadgeMuted.Background),
    SKIN_COLOR(298, BadgeMuted.Text),
    SKIN_COLOR(299, CompactCounterMuted),
    SKIN_COLOR(300, CompactCounterUnmuted),
    SKIN_COLOR(301, RightPaneBackground),
    SKIN_COLOR(302, RightPaneCaption),
    SKIN_BYTE(303, RightPaneAlpha, 255),
    SKIN_COLOR(304, SenderNameSticker),
    SKIN_COLOR(305, SenderName),
    SKIN_INT(306, PhotoHInset),
    SKIN_INT(307, PhotoVInset),
    SKIN_COLOR(308, PhotoCaption),
    SKIN_COLOR(309, PhotoButtonHot),
    SKIN_BYTE(310, PhotoButtonHotAlpha, 255),
    SKIN_COLOR(311, PhotoButtonPressed),
    SKIN_BYTE(312, PhotoButtonPressedAlpha, 255),
};

#undef SKIN_COLOR
#undef SKIN_INT
#undef SKIN_BYTE
#undef TOAST_COLOR
#undef TOAST_ALPHA

// Compares each row with the one before it. Equal ids fail as well as falling ones, so a duplicate
// is caught at compile time instead of hiding one of its two rows from the search.
constexpr bool idsAscending()
{
    for (size_t i = 1; i < std::size(kValueDefs); ++i)
        if (kValueDefs[i - 1].Id >= kValueDefs[i].Id)
            return false;
    return true;
}
static_assert(idsAscending(), "FindSkinValueDef searches the table by id");

// Sixteen bits are enough while TSkinElements stays below 64 KB. A larger constant offset would
// not fit the braced initialiser, and the build would fail rather than cut it short.
struct ElementPlace {
    uint16_t Id;
    uint16_t Offset;
};

#define ELEMENT(id, field)                                                                         \
    ElementPlace                                                                                   \
    {                                                                                              \
        id, offsetof(TSkinElements, field)                                                         \
    }

// The row's position stands for its id, so a new element is added at the end together with a
// higher kLastElementId. Ids and array indexes do not always run together: EmojiTab[8] is 1084,
// away from the other tabs at 1066 to 1073. In OnlineMark and OnlineOutline the first index is the
// style and the second is 1 for mobile.
constexpr ElementPlace kElementPlaces[] = {
    ELEMENT(1001, AppLogo),
    ELEMENT(1002, BtnMainImage),
    ELEMENT(1003, BtnMinImage),
    ELEMENT(1004, BtnMaxImage),
    ELEMENT(1005, BtnRestoreImage),
    ELEMENT(1006, BtnCloseImage),
    ELEMENT(1007, SearchMark),
    ELEMENT(1008, SearchClear),
    ELEMENT(1009, AvatarMaskBig),
    ELEMENT(1010, NoConnection),
    ELEMENT(1011, Spinner),
    ELEMENT(1012, DefaultUserAvatar),
    ELEMENT(1013, ChatMark),
    ELEMENT(1014, AvatarMaskSmall),
    ELEMENT(1015, BtnAttachImage),
    ELEMENT(1016, BtnSmileImage),
    ELEMENT(1017, BtnSendImage),
    ELEMENT(1018, AvatarMaskMid),
    ELEMENT(1019, BtnInfoImage),
    ELEMENT(1020, MoreMembers),
    ELEMENT(1021, DefaultChatAvatar[0]),
    ELEMENT(1022, DefaultChatAvatar[1]),
    ELEMENT(1023, DefaultChatAvatar[2]),
    ELEMENT(1024, DefaultChatAvatar[3]),
    ELEMENT(1025, ChatMarkSel),
    ELEMENT(1026, BubbleIn),
    ELEMENT(1027, TailIn),
    ELEMENT(1028, BubbleOut),
    ELEMENT(1029, TailOut),
    ELEMENT(1030, DateChip),
    ELEMENT(1031, ServiceBubble),
    ELEMENT(1032, StickerBubble),
    ELEMENT(1033, StickerTailIn),
    ELEMENT(1034, StickerTailOut),
    ELEMENT(1035, PendingPhoto),
    ELEMENT(1036, PendingVideo),
    ELEMENT(1037, PendingMarket),
    ELEMENT(1038, PendingSticker),
    ELEMENT(1039, PendingGift),
    ELEMENT(1040, CardMarket),
    ELEMENT(1041, VideoPlay),
    ELEMENT(1042, CardVideo),
    ELEMENT(1043, CardAudio),
    ELEMENT(1044, CardDoc),
    ELEMENT(1045, CardWall),
    ELEMENT(1046, CardLink),
    ELEMENT(1047, GiftFrame),
    ELEMENT(1048, PendingMap),
    ELEMENT(1049, CardLocation),
    ELEMENT(1050, OnlineMark[0][0]),
    ELEMENT(1051, OnlineMark[0][1]),
    ELEMENT(1052, OnlineMark[1][0]),
    ELEMENT(1053, OnlineMark[1][1]),
    ELEMENT(1054, OnlineMark[2][0]),
    ELEMENT(1055, OnlineMark[2][1]),
    ELEMENT(1056, UnreadBubbleIn),
    ELEMENT(1057, UnreadTailIn),
    ELEMENT(1058, UnreadBubbleOut),
    ELEMENT(1059, UnreadTailOut),
    ELEMENT(1060, UnreadService),
    ELEMENT(1061, UnreadSticker),
    ELEMENT(1062, UnreadStickerTailIn),
    ELEMENT(1063, UnreadStickerTailOut),
    ELEMENT(1064, SendFailedMark),
    ELEMENT(1065, DlgSendFailed),
    ELEMENT(1066, EmojiTab[0]),
    ELEMENT(1067, EmojiTab[1]),
    ELEMENT(1068, EmojiTab[2]),
    ELEMENT(1069, EmojiTab[3]),
    ELEMENT(1070, EmojiTab[4]),
    ELEMENT(1071, EmojiTab[5]),
    ELEMENT(1072, EmojiTab[6]),
    ELEMENT(1073, EmojiTab[7]),
    ELEMENT(1074, BtnMenuCancelImage),
    ELEMENT(1075, AttachRemove),
    ELEMENT(1076, AttachFirstIcon),
    ELEMENT(1077, AttachUploadStrip),
    ELEMENT(1078, AttachKindMark),
    ELEMENT(1079, TrayIcon),
    ELEMENT(1081, PopupBubble),
    ELEMENT(1082, BtnGalBackImage),
    ELEMENT(1083, CheckMark),
    ELEMENT(1084, EmojiTab[8]),
    ELEMENT(1085, BtnEmojisImage),
    ELEMENT(1086, PickerEmojiTab),
    ELEMENT(1087, BtnStoreImage),
    ELEMENT(1088, StickerPlaceholder),
    ELEMENT(1089, ScrollDownButton),
    ELEMENT(1090, MutedMark),
    ELEMENT(1091, MutedMarkSel),
    ELEMENT(1092, BtnMainImage2),
    ELEMENT(1093, CompactBadgeMuted),
    ELEMENT(1094, CompactBadgeUnmuted),
    ELEMENT(1095, CompactMutedMark),
    ELEMENT(1096, BtnSearchImage),
    ELEMENT(1097, RightPanePicture),
    ELEMENT(1098, OnlineOutline[0][0]),
    ELEMENT(1099, OnlineOutline[0][1]),
    ELEMENT(1100, OnlineOutline[1][0]),
    ELEMENT(1101, OnlineOutline[1][1]),
    ELEMENT(1102, OnlineOutline[2][0]),
    ELEMENT(1103, OnlineOutline[2][1]),
    ELEMENT(1104, PhotoCaptionPanel),
    ELEMENT(1105, PhotoSpinner),
    ELEMENT(1106, PhotoBtnMenu),
    ELEMENT(1107, PhotoBtnMaximize),
    ELEMENT(1108, PhotoBtnRestore),
    ELEMENT(1109, PhotoBtnClose),
    ELEMENT(1110, PhotoRoundBack),
    ELEMENT(1111, PhotoPrev),
    ELEMENT(1112, PhotoNext),
};

#undef ELEMENT

// One place per element id except 1080, in id order, so that an id indexes the table directly.
constexpr bool elementsInPlace()
{
    int expected = kFirstElementId;
    for (const ElementPlace &place : kElementPlaces) {
        // Steps over the one id that has no row: after 1079 the next row must be 1081.
        if (expected == kToastCloseElementId)
            ++expected;
        if (place.Id != expected++)
            return false;
    }
    // Rows missing from the end do not fail inside the loop; only this final comparison finds
    // them.
    return expected == kLastElementId + 1;
}
static_assert(elementsInPlace());

// Tabs 0 to 7 have consecutive ids and tab 8 has a separate one, so a plain range test is not
// enough.
bool isEmojiTabElement(int id)
{
    return (id >= 1066 && id <= 1073) || id == 1084;
}

// Six ids, for three styles with a desktop and a mobile outline each.
bool isOnlineOutlineElement(int id)
{
    return id >= 1098 && id <= 1103;
}

} // namespace

// The span refers to a constant table with static lifetime, so it can be kept for as long as the
// program runs.
std::span<const TSkinValueDef> SkinValueDefs()
{
    return kValueDefs;
}

// A binary search, which needs the ascending order asserted above. It returns nullptr for an id
// without a row.
const TSkinValueDef *FindSkinValueDef(int id)
{
    const auto it =
        std::lower_bound(std::begin(kValueDefs), std::end(kValueDefs), id,
                         [](const TSkinValueDef &def, int key) { return def.Id < key; });
    // The search stops at the first id that is not smaller, which need not be the one wanted: 184
    // stops at the row for 185. Past 312 it stops at the end, which must be tested before the row
    // is read.
    if (it == std::end(kValueDefs) || it->Id != id)
        return nullptr;
    return &*it;
}

// Says how many tinted copies an element has beside its plain picture: one for an emoji tab,
// kOnlineTints for an online outline, none for other ids. SkinTintedOffset takes its copy numbers
// from 1 up to this count.
int GetTintCount(int id)
{
    if (isEmojiTabElement(id))
        return 1;
    if (isOnlineOutlineElement(id))
        return kOnlineTints;
    return 0;
}

// Gives the element's byte offset in TSkinElements, or -1 for an id without a row. The range test
// must come first, because the table is then indexed without a search.
std::ptrdiff_t SkinElementOffset(int id)
{
    if (id < kFirstElementId || id > kLastElementId || id == kToastCloseElementId)
        return -1;
    // Ids above the gap move down by one: 1079 is at index 78 and 1081 at index 79.
    const int index = id - kFirstElementId - (id > kToastCloseElementId ? 1 : 0);
    return kElementPlaces[index].Offset;
}

// Gives the byte offset of a tinted copy in TSkinElements, with copies counted from 1, or -1 when
// there is no such copy.
std::ptrdiff_t SkinTintedOffset(int id, int copy)
{
    // This also turns away ids that have no tints, since their count is 0 and any copy from 1 up
    // exceeds it. Past this point the id is an emoji tab or an online outline, so the last part
    // needs no test of its own.
    if (copy < 1 || copy > GetTintCount(id))
        return -1;
    if (isEmojiTabElement(id)) {
        // An emoji tab has a single copy, so the tab number alone selects the rect: 1068 is tab 2
        // and 1084 is tab 8.
        const int tab = id == 1084 ? 8 : id - 1066;
        return static_cast<std::ptrdiff_t>(offsetof(TSkinElements, EmojiTabTinted)) +
               tab * static_cast<std::ptrdiff_t>(sizeof(TSkinRect));
    }
    const int outline = id - 1098; // style × 2 + mobile
    // Flattens the indexes [style][mobile][copy - 1] that DrawOnlineBadge uses. Id 1101 gives
    // outline 3, which is style 1 on mobile; its copy 2 lies 3 × kOnlineTints + 1 rects into the
    // array.
    return static_cast<std::ptrdiff_t>(offsetof(TSkinElements, OnlineOutlineTinted)) +
           (outline * kOnlineTints + copy - 1) * static_cast<std::ptrdiff_t>(sizeof(TSkinRect));
}

namespace
{

// Serves decimal reading too, where readDigits turns away results of 10 and above. Only ASCII
// digits and letters count; other Unicode digits give -1.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Digits of a hexadecimal or decimal number; false on anything else or overflow of 32 bits.
bool readDigits(QStringView digits, int base, uint64_t limit, uint64_t &value)
{
    // Without this test a bare sign or a bare hexadecimal prefix would read as 0.
    if (digits.isEmpty())
        return false;
    value = 0;
    for (QChar c : digits) {
        const int d = hexDigit(c);
        if (d < 0 || d >= base)
            return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Testing after each digit keeps the 64-bit value from wrapping, however long the text is:
        // it is at most 0xFFFFFFFF before the next multiplication by 16. On failure value may hold
        // a partial number, so callers use it only after true.
        if (value > limit)
            return false;
    }
    return true;
}

} // namespace

// Reads red, green, blue pairs into a TColor, which has red in its lowest byte. FF8000 is
// reordered to 0080FF and read as 0x0080FF. Characters after the sixth are ignored, and a leading
// # makes the text fail. The colour is left untouched on failure.
bool TryParseSkinColor(const QString &text, TColor &color)
{
    const QStringView view = QStringView(text).left(6);
    if (view.isEmpty())
        return false;
    // Pairs in reverse order: a text of fewer than six characters still reads, its missing pairs
    // simply contribute no digits.
    QString reordered;
    // A short text leaves some pairs empty or with one digit: FF80 becomes 80FF, so blue is 0,
    // while ABC becomes CAB, which gives red AB and green 0C.
    for (qsizetype pair = 2; pair >= 0; --pair)
        reordered += view.mid(pair * 2, 2);
    uint64_t value = 0;
    if (!readDigits(reordered, 16, 0xFFFFFF, value))
        return false;
    color = static_cast<TColor>(value);
    return true;
}

// An empty or malformed text gives the default; a partly readable colour is never returned.
TColor ParseSkinColor(const QString &text, TColor defaultColor)
{
    TColor color = defaultColor;
    return TryParseSkinColor(text, color) ? color : defaultColor;
}

// Accepts leading spaces, one sign, then decimal digits or hexadecimal ones after $ or 0x.
// Trailing spaces are not skipped, so a 12 followed by a space fails, as does a space after the
// sign. The result is written only on success.
bool TryParseSkinInteger(const QString &text, int32_t &result)
{
    QStringView view(text);
    while (!view.isEmpty() && view.front().isSpace())
        view = view.mid(1);
    bool negative = false;
    if (!view.isEmpty() && (view.front() == '-' || view.front() == '+')) {
        negative = view.front() == '-';
        view = view.mid(1);
    }
    uint64_t value = 0;
    if (view.startsWith('$') || view.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        // Hexadecimal reads all 32 bits, so $FFFFFFFF is -1.
        view = view.mid(view.front() == '$' ? 1 : 2);
        if (!readDigits(view, 16, 0xFFFFFFFFull, value))
            return false;
        const auto bits = static_cast<uint32_t>(value);
        // Negation is done on unsigned bits, where wrapping is defined. A sign before a
        // hexadecimal number is allowed, so -$10 gives -16.
        result = static_cast<int32_t>(negative ? 0u - bits : bits);
        return true;
    }
    // The negative range reaches one further than the positive: -2147483648 is accepted and
    // 2147483648 is refused.
    const uint64_t limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
    if (!readDigits(view, 10, limit, value))
        return false;
    // The negation needs 64 bits, because 2147483648 does not fit in int32_t before its sign is
    // changed.
    result =
        negative ? static_cast<int32_t>(-static_cast<int64_t>(value)) : static_cast<int32_t>(value);
    return true;
}

// Falls back to the default for overflow as well as for text that is not a number; an out-of-range
// value is not clamped.
int32_t ParseSkinInteger(const QString &text, int32_t defaultValue)
{
    int32_t value = defaultValue;
    return TryParseSkinInteger(text, value) ? value : defaultValue;
}

// A number outside 0 to 255 keeps its low eight bits and is not clamped: 300 gives 44 and -1 gives
// 255. The default is used only when the text does not read as a 32-bit integer.
uint8_t ParseSkinByte(const QString &text, uint8_t defaultValue)
{
    int32_t value = defaultValue;
    if (!TryParseSkinInteger(text, value))
        return defaultValue;
    return static_cast<uint8_t>(value & 0xFF);
}

// Swaps the red and blue bytes and drops the top eight bits: 0x112233 becomes 0x332211, the same
// colour that TryParseSkinColor reads from the text 112233.
TColor RgbToColor(uint32_t value)
{
    return static_cast<TColor>(((value & 0xFF) << 16) | (value & 0xFF00) | ((value >> 16) & 0xFF));
}
