#pragma once

#include "platform/message_target.h"

#include <cstdint>
#include <random>

// Application messages to the main window (AM_*) and to the hidden controller (AC_*). Each
// carries the per-run cookie in LParam; receivers drop messages of the application range that
// lack it.

enum : uint32_t {
    WM_USER = 0x0400,
    WM_APP_LAST = 0x7FFF,
    WM_SYSCOMMAND = 274,
    WM_HOTKEY = 786,
    SC_MINIMIZE = 61472,
    SC_MAXIMIZE = 61488,
    SC_CLOSE = 61536,
    SC_RESTORE = 61728,
};

enum : uint32_t {
    AC_STARTSESSION = 2025,
    AC_LOGOFF = 2026,
    AC_SWITCHACCOUNT = 2027,
    AC_RELOADAVATARS = 2028,
    AC_FETCHUSERS = 2029,
    AC_FETCHNAMECASES = 2030,
    AC_FETCHPREVIEWS = 2031,
    AC_FETCHAPPS = 2032,
    AC_CONTINUESESSION = 2033,
    AC_CERTIFICATEANSWER = 2034,
};

enum : uint32_t {
    AM_SAVEPLACEMENT = 3025,
    AM_SHOWSIGNBOX = 3026,
    AM_SIGNEDIN = 3027,
    AM_SIGNBOXACTION = 3028,
    AM_SHOWMSGBOX = 3029,
    AM_CLOSEMSGBOX = 3030,
    AM_MSGBOXCONFIRMED = 3031,
    AM_MSGBOXCLOSED = 3032,
    AM_MSGBOXSHOWN = 3033,
    AM_OWNSTATUSCHANGED = 3034,
    AM_CONNECTIONSTATE = 3035,
    AM_SIGNBOXVISIBLE = 3036,
    AM_AVATARCHANGED = 3037,
    AM_DIALOGSLOADING = 3038,
    AM_CHECKLOADDIALOGS = 3040,
    AM_SELECTDIALOG = 3041,
    AM_OPENCONVERSATION = 3042,
    AM_RELOADDIALOG = 3043,
    AM_REFRESHHEADER = 3044,
    AM_SIZEBOXTOFRONT = 3045,
    AM_CHECKLOADMESSAGES = 3046,
    AM_BACKGROUNDCHANGED = 3047,
    AM_DEFAULTAVATARSCHANGED = 3048,
    AM_SIGNBOXRESIZE = 3049,
    AM_TYPINGANIMATION = 3050,
    AM_FOCUSEDITOR = 3051,
    AM_VIEWERKEY = 3052,
    AM_MESSAGEQUEUED = 3053,
    AM_SHOWPICKER = 3054,
    AM_HIDEPICKER = 3055,
    AM_EMOJIPICKED = 3056,
    AM_HEADERCOMMAND = 3057,
    AM_SHOWATTACHER = 3058,
    AM_HIDEATTACHER = 3059,
    AM_ATTACHMENTSCHANGED = 3060,
    AM_ATTACHMENTREMOVED = 3061,
    AM_UPLOADPROGRESS = 3062,
    AM_SEARCHSTARTED = 3063,
    AM_SEARCHENDED = 3064,
    AM_SEARCHRESULTCHOSEN = 3065,
    AM_UNREADCHANGED = 3066,
    AM_TOASTCLOSED = 3067,
    AM_TOASTCLICKED = 3068,
    AM_SHOWMAINWINDOW = 3069,
    AM_PLAYSOUND = 3070,
    AM_PAUSEOVERLAY = 3071,
    AM_MARKREAD = 3072,
    AM_SETTINGSCLOSED = 3073,
    AM_TRAYOPTIONSCHANGED = 3074,
    AM_VIEWOPTIONSCHANGED = 3075,
    AM_FLOATINGDATECHANGED = 3076,
    AM_MESSAGERESENT = 3077,
    AM_UPDATEREADY = 3078,
    AM_SIGNBOXBUTTONS = 3079,
    AM_PICKERDONE = 3080,
    AM_STICKERPACKSCHANGED = 3081,
    AM_PACKICONLOADED = 3082,
    AM_STICKERLOADED = 3083,
    AM_STICKERPICKED = 3084,
    AM_MUTECHANGED = 3085,
    AM_HOTKEYSCHANGED = 3086,
    AM_REPLYLAST = 3087,
    AM_PHOTOVIEWERCLOSED = 3088,
};

// The record that AM_UPLOADPROGRESS carries as its payload.
struct TUploadProgress {
    int64_t PeerId = 0;
    int64_t AttachId = 0;
    int32_t Percent = 0;
};

// (a + b + 65535) * 255 with a and b uniform in 0..65534: a positive multiple of 255.
int32_t DrawMsgCookie(std::mt19937 &random);

bool IsOwnMessage(int64_t lParam);

// Posting is safe from any thread; a payload that can't be delivered is released.
bool PostToMainWnd(uint32_t msg, uint64_t wParam, std::any payload = {});
int64_t SendToMainWnd(uint32_t msg, uint64_t wParam);
void PostToHostWnd(uint32_t msg, uint64_t wParam);
int64_t SendToHostWnd(uint32_t msg, uint64_t wParam);

// What a receiver does with an incoming message before its own handling.
enum class TReceiveAction {
    Default,  // not ours, or closing: the receiver's default processing
    Dispatch, // an application message with the cookie: the receiver's dispatcher
    Drop,     // an application message without the cookie, on the controller
};

TReceiveAction ClassifyMainWndMessage(uint32_t msg, int64_t lParam);
TReceiveAction ClassifyHostMessage(uint32_t msg, int64_t lParam);
