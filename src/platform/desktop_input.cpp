/*
 * Reports idle time, held modifiers and keyboard layouts, and switches between layouts. Layouts
 * pass through a chain: the X server's symbols name is split into layout names by group, each name
 * is mapped to a language, and each language to a handle. A position in these lists is the XKB
 * group counted from zero, so gaps stay as empty entries; reading and switching the current layout
 * rely on that. The lists are not kept between calls but read from the server again.
 */
#include "platform/desktop_input.h"

#include "platform/x11_display.h"

#include <QGuiApplication>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <memory>
#include <optional>

namespace
{

// Limits the group added to 0xF000 to 63, so the high word of such a handle ends at 0xF03F and
// fits in 16 bits.
constexpr int kMaxLayouts = 64;

struct LanguageRow {
    const char *layout;
    const char *language;
};

// XKB layout names and the language they are written in.
const LanguageRow kLayoutLanguages[] = {
    {"us", "en"},    {"gb", "en"},  {"au", "en"}, {"ie", "ga"}, {"ru", "ru"},  {"ua", "uk"},
    {"by", "be"},    {"de", "de"},  {"at", "de"}, {"ch", "de"}, {"fr", "fr"},  {"es", "es"},
    {"latam", "es"}, {"it", "it"},  {"fi", "fi"}, {"pl", "pl"}, {"cz", "cs"},  {"sk", "sk"},
    {"ee", "et"},    {"lv", "lv"},  {"lt", "lt"}, {"kz", "kk"}, {"ge", "ka"},  {"am", "hy"},
    {"il", "he"},    {"ara", "ar"}, {"tr", "tr"}, {"gr", "el"}, {"pt", "pt"},  {"br", "pt"},
    {"nl", "nl"},    {"se", "sv"},  {"no", "nb"}, {"dk", "da"}, {"hu", "hu"},  {"ro", "ro"},
    {"md", "ro"},    {"bg", "bg"},  {"rs", "sr"}, {"hr", "hr"}, {"si", "sl"},  {"jp", "ja"},
    {"kr", "ko"},    {"cn", "zh"},  {"ir", "fa"}, {"in", "hi"}, {"th", "th"},  {"vn", "vi"},
    {"uz", "uz"},    {"az", "az"},  {"mk", "mk"}, {"mn", "mn"}, {"kg", "ky"},  {"tj", "tg"},
    {"tm", "tk"},    {"is", "is"},  {"al", "sq"}, {"ba", "bs"}, {"epo", "eo"},
};

// A language without a row here gets id 0 but keeps its code: "epo" gives "eo", whose handle is
// then told apart by its group alone.
struct LanguageIdRow {
    const char *language;
    uint16_t id;
};

// Primary language ids with their usual sublanguage.
const LanguageIdRow kLanguageIds[] = {
    {"en", 0x0409}, {"ru", 0x0419}, {"uk", 0x0422}, {"be", 0x0423}, {"de", 0x0407}, {"fr", 0x040C},
    {"es", 0x0C0A}, {"it", 0x0410}, {"fi", 0x040B}, {"pl", 0x0415}, {"cs", 0x0405}, {"sk", 0x041B},
    {"et", 0x0425}, {"lv", 0x0426}, {"lt", 0x0427}, {"kk", 0x043F}, {"ka", 0x0437}, {"hy", 0x042B},
    {"he", 0x040D}, {"ar", 0x0401}, {"tr", 0x041F}, {"el", 0x0408}, {"pt", 0x0816}, {"nl", 0x0413},
    {"sv", 0x041D}, {"nb", 0x0414}, {"da", 0x0406}, {"hu", 0x040E}, {"ro", 0x0418}, {"bg", 0x0402},
    {"sr", 0x0C1A}, {"hr", 0x041A}, {"sl", 0x0424}, {"ja", 0x0411}, {"ko", 0x0412}, {"zh", 0x0804},
    {"fa", 0x0429}, {"hi", 0x0439}, {"th", 0x041E}, {"vi", 0x042A}, {"uz", 0x0443}, {"az", 0x042C},
    {"mk", 0x042F}, {"mn", 0x0450}, {"ky", 0x0440}, {"tg", 0x0428}, {"tk", 0x0442}, {"is", 0x040F},
    {"sq", 0x041C}, {"bs", 0x141A}, {"ga", 0x083C},
};

// Components of a symbols name that are not layouts, though they look like one.
const char *const kNotLayouts[] = {"pc", "lv3", "lv5", "grp", "mac", "sun"};

Display *XDisplay()
{
    return static_cast<Display *>(X11Display());
}

QStringList InstalledXkbLayouts()
{
    Display *display = XDisplay();
    if (!display)
        return {};
    XkbDescPtr desc = XkbAllocKeyboard();
    if (!desc)
        return {};
    desc->device_spec = XkbUseCoreKbd;
    QStringList layouts;
    // A zero atom names nothing, and asking the server for its name would raise an X error.
    if (XkbGetNames(display, XkbSymbolsNameMask, desc) == Success && desc->names &&
        desc->names->symbols != 0) {
        if (char *name = XGetAtomName(display, desc->names->symbols)) {
            layouts = XkbLayoutsFromSymbols(QString::fromLatin1(name));
            XFree(name);
        }
    }
    XkbFreeKeyboard(desc, 0, True);
    return layouts;
}

// The effective group, counted from zero, so it indexes the layout list directly; -1 stands for
// unknown.
int CurrentGroup()
{
    Display *display = XDisplay();
    if (!display)
        return -1;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return -1;
    return state.group;
}

} // namespace

std::optional<int64_t> GetIdleTime()
{
    Display *display = XDisplay();
    if (!display)
        return std::nullopt;
    int eventBase = 0, errorBase = 0;
    if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase))
        return std::nullopt;
    XScreenSaverInfo *info = XScreenSaverAllocInfo();
    if (!info)
        return std::nullopt;
    // Stays empty when the query fails, so a missing answer is not mistaken for 0, which means
    // input just now.
    std::optional<int64_t> idle;
    if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info))
        idle = int64_t(info->idle);
    XFree(info);
    return idle;
}

bool IsKeyDown(int virtualKey)
{
    // Without a GUI application Qt has no window system to ask; the cast also gives null when
    // there is no application at all.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    // Asks for the present state, not the one left by the last event handled. Sides are not told
    // apart: VK_LSHIFT is true with the right Shift held too.
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    switch (virtualKey) {
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT:
        return held.testFlag(Qt::ShiftModifier);
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL:
        return held.testFlag(Qt::ControlModifier);
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU:
        return held.testFlag(Qt::AltModifier);
    default:
        return false;
    }
}

namespace
{

// One component of an XKB symbols name: a layout of 2 to 5 small letters, a variant in
// parentheses and a group number from 1 to 4, as in "us", "de(nodeadkeys):2" or "inet(evdev)".
// Read by hand: a regular expression here would load and compile the pattern engine at start
// for this one line.
struct SymbolsComponent {
    QString Base;
    QString Variant; // with its parentheses
    int Group = 0;   // 0 when it names none
};

// Reads the part from left to right and rejects it if anything is left over. In "de(nodeadkeys):2"
// the letters end at index 2 and the variant at 14, and the last two characters give group 2.
// "lv3" fails because the digit starts neither a variant nor a group.
std::optional<SymbolsComponent> ParseSymbolsComponent(const QString &part)
{
    SymbolsComponent c;
    qsizetype at = 0;
    while (at < part.size() && part[at] >= QLatin1Char('a') && part[at] <= QLatin1Char('z'))
        ++at;
    if (at < 2 || at > 5)
        return std::nullopt;
    c.Base = part.left(at);
    if (at < part.size() && part[at] == QLatin1Char('(')) {
        const qsizetype close = part.indexOf(QLatin1Char(')'), at + 1);
        const qsizetype nested = part.indexOf(QLatin1Char('('), at + 1);
        // A variant that is never closed, or that opens another parenthesis before it closes,
        // rejects the whole component.
        if (close < 0 || (nested >= 0 && nested < close))
            return std::nullopt;
        c.Variant = part.mid(at, close + 1 - at);
        at = close + 1;
    }
    if (at < part.size()) {
        if (part.size() - at != 2 || part[at] != QLatin1Char(':') ||
            part[at + 1] < QLatin1Char('1') || part[at + 1] > QLatin1Char('4'))
            return std::nullopt;
        c.Group = part[at + 1].unicode() - '0';
    }
    return c;
}

} // namespace

// "pc+us+ru:2+inet(evdev)" drops "pc", puts "us" in group 1 and "ru" in group 2, then drops
// "inet(evdev)" as a first layout is already known. If two components claim one group, the later
// one wins.
QStringList XkbLayoutsFromSymbols(const QString &symbols)
{
    QStringList byGroup;
    bool firstSeen = false;
    for (const QString &part : symbols.split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
        const std::optional<SymbolsComponent> component = ParseSymbolsComponent(part);
        if (!component)
            continue;
        const QString &base = component->Base;
        // A component with a group number skips the language test below, so this check is what
        // keeps "pc:2" from taking group 2.
        if (std::find(std::begin(kNotLayouts), std::end(kNotLayouts), base.toStdString()) !=
            std::end(kNotLayouts))
            continue;
        int group = component->Group;
        if (group == 0) {
            // The first layout carries no group number; options such as "inet(evdev)" never
            // name a language, so they are not taken for it.
            if (firstSeen || XkbLayoutLanguage(base).size() != 2)
                continue;
            group = 1;
        }
        firstSeen = true;
        // Groups that were skipped get empty names: "us+ru:3" gives "us", "" and "ru", which keeps
        // "ru" at index 2.
        while (byGroup.size() < group)
            byGroup.append(QString());
        byGroup[group - 1] = base + component->Variant;
    }
    while (!byGroup.isEmpty() && byGroup.back().isEmpty())
        byGroup.removeLast();
    return byGroup;
}

QString XkbLayoutLanguage(const QString &layout)
{
    const QString base = layout.section(QLatin1Char('('), 0, 0);
    for (const LanguageRow &row : kLayoutLanguages) {
        if (base == QLatin1StringView(row.layout))
            return QString::fromLatin1(row.language);
    }
    return QString();
}

uint16_t LanguageIdOf(const QString &language)
{
    for (const LanguageIdRow &row : kLanguageIds) {
        if (language == QLatin1StringView(row.language))
            return row.id;
    }
    return 0;
}

// The languages "en", "ru", "en" give 0x04090409, 0x04190419 and 0xF0020409; an unknown one at
// index 1 gives 0xF0010000. The high word is never 0, so no handle equals the 0 that callers take
// for unknown.
QList<TKeyboardLayout> LayoutsForLanguages(const QStringList &languages)
{
    QList<TKeyboardLayout> layouts;
    QStringList seen;
    for (qsizetype group = 0; group < languages.size() && group < kMaxLayouts; ++group) {
        const QString &language = languages.at(group);
        const uint32_t id = LanguageIdOf(language);
        uint32_t high = 0xF000 + uint32_t(group);
        if (id != 0 && !seen.contains(language)) {
            high = id;
            seen.append(language);
        }
        layouts.append(TKeyboardLayout{(high << 16) | id, language});
    }
    return layouts;
}

QList<TKeyboardLayout> ListKeyboardLayouts()
{
    QStringList languages;
    for (const QString &layout : InstalledXkbLayouts())
        languages.append(XkbLayoutLanguage(layout));
    return LayoutsForLanguages(languages);
}

// Repeated languages stay and unknown ones are left out, so positions in this list need not match
// groups.
void ListKeyboardLanguages(QStringList &list)
{
    for (const TKeyboardLayout &layout : ListKeyboardLayouts()) {
        if (!layout.Language.isEmpty())
            list.append(layout.Language);
    }
}

uint32_t CurrentKeyboardLayout()
{
    const int group = CurrentGroup();
    const QList<TKeyboardLayout> layouts = ListKeyboardLayouts();
    // The server may report a group beyond the named layouts; the range check turns that, like -1,
    // into 0.
    return group >= 0 && group < layouts.size() ? layouts.at(group).Handle : 0;
}

// Looks the handle up in a newly read list. A handle made from 0xF000 and a group fits its layout
// only while the layouts keep their order.
void SwitchKeyboardLayout(uint32_t layout)
{
    if (layout == 0)
        return;
    const QList<TKeyboardLayout> layouts = ListKeyboardLayouts();
    const int current = CurrentGroup();
    for (qsizetype group = 0; group < layouts.size(); ++group) {
        if (layouts.at(group).Handle != layout)
            continue;
        if (group != current) {
            Display *display = XDisplay();
            XkbLockGroup(display, XkbUseCoreKbd, unsigned(group));
            // Xlib buffers requests and nothing here waits for a reply, so without the flush the
            // switch could stay unsent.
            XFlush(display);
        }
        return;
    }
}
