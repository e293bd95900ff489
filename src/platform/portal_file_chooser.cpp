#include "platform/portal_file_chooser.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDialog>
#include <QGuiApplication>
#include <QList>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QWidget>

// A filter of the chooser as the portal takes it: a name and its patterns, each a kind (0, a
// glob) and the pattern.
struct TPortalPattern {
    uint Kind = 0;
    QString Pattern;
};
struct TPortalFilter {
    QString Name;
    QList<TPortalPattern> Patterns;
};
using TPortalFilters = QList<TPortalFilter>;

Q_DECLARE_METATYPE(TPortalPattern)
Q_DECLARE_METATYPE(TPortalFilter)

QDBusArgument &operator<<(QDBusArgument &argument, const TPortalPattern &pattern)
{
    argument.beginStructure();
    argument << pattern.Kind << pattern.Pattern;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, TPortalPattern &pattern)
{
    argument.beginStructure();
    argument >> pattern.Kind >> pattern.Pattern;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const TPortalFilter &filter)
{
    argument.beginStructure();
    argument << filter.Name << filter.Patterns;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, TPortalFilter &filter)
{
    argument.beginStructure();
    argument >> filter.Name >> filter.Patterns;
    argument.endStructure();
    return argument;
}

namespace
{

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

// The call only asks the portal to show the chooser; its answer comes as a signal.
constexpr int kCallTimeoutMs = 10000;

// The portal's answer: the user chose.
constexpr uint kChosen = 0;

void RegisterTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<TPortalPattern>();
        qDBusRegisterMetaType<TPortalFilter>();
        qDBusRegisterMetaType<TPortalFilters>();
        return true;
    }();
    (void)registered;
}

TPortalFilters FiltersOf(const QString &filter)
{
    static const QRegularExpression named(QStringLiteral("^(.*)\\(([^()]*)\\)\\s*$"));
    TPortalFilters filters;
    for (const QString &part : filter.split(QStringLiteral(";;"), Qt::SkipEmptyParts)) {
        TPortalFilter one;
        const QRegularExpressionMatch match = named.match(part);
        one.Name = (match.hasMatch() ? match.captured(1) : part).trimmed();
        const QString patterns = match.hasMatch() ? match.captured(2) : part;
        for (const QString &pattern : patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            one.Patterns.append({0, pattern});
        if (!one.Patterns.isEmpty())
            filters.append(one);
    }
    return filters;
}

// How the portal finds the window to show the chooser over.
QString ParentWindow(QWidget *parent)
{
    if (parent == nullptr || QGuiApplication::platformName() != QLatin1String("xcb"))
        return QString();
    return QStringLiteral("x11:") + QString::number(parent->window()->winId(), 16);
}

} // namespace

TPortalFileChooser::TPortalFileChooser(QDBusConnection bus) : Bus(std::move(bus)) {}

QString TPortalFileChooser::RequestPath(const QString &token) const
{
    QString sender = Bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

void TPortalFileChooser::Listen(const QString &path)
{
    Bus.connect(QString(), path, kRequest, QStringLiteral("Response"), this,
                SLOT(Response(uint, QVariantMap)));
}

void TPortalFileChooser::StopListening(const QString &path)
{
    Bus.disconnect(QString(), path, kRequest, QStringLiteral("Response"), this,
                   SLOT(Response(uint, QVariantMap)));
}

std::optional<QStringList> TPortalFileChooser::Ask(QWidget *parent, const TFileChoice &choice)
{
    if (!Bus.isConnected() || Waiting != nullptr)
        return std::nullopt;
    RegisterTypes();
    const QString token = QStringLiteral("torva_%1").arg(++Requests);
    // Heard from before the call: the answer may come before the call's reply.
    QString path = RequestPath(token);
    Listen(path);

    QVariantMap options{{QStringLiteral("handle_token"), token}, {QStringLiteral("modal"), true}};
    const TPortalFilters filters = FiltersOf(choice.Filter);
    if (!filters.isEmpty())
        options.insert(QStringLiteral("filters"), QVariant::fromValue(filters));
    if (choice.Save) {
        if (!choice.CurrentName.isEmpty())
            options.insert(QStringLiteral("current_name"), choice.CurrentName);
    } else {
        options.insert(QStringLiteral("multiple"), choice.Multiple);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath, kFileChooser,
                                                       choice.Save ? QStringLiteral("SaveFile")
                                                                   : QStringLiteral("OpenFile"));
    call << ParentWindow(parent) << choice.Title << options;
    const QDBusMessage reply = Bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        StopListening(path);
        return std::nullopt;
    }
    // An older portal answers on a path of its own choosing.
    const QString handle = qdbus_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
    if (!handle.isEmpty() && handle != path) {
        StopListening(path);
        path = handle;
        Listen(path);
    }

    // The chooser shows in another process: a window that never shows holds the program's
    // input until the answer comes, as a dialog of its own would. The window it belongs to may
    // go meanwhile (the program quit from the tray), and this one with it.
    Chosen.clear();
    QPointer<QDialog> waiting = new QDialog(parent != nullptr ? parent->window() : nullptr);
    waiting->setAttribute(Qt::WA_DontShowOnScreen);
    waiting->setWindowModality(Qt::ApplicationModal);
    Waiting = waiting;
    waiting->exec();
    Waiting = nullptr;
    delete waiting.data();
    StopListening(path);
    return Chosen;
}

void TPortalFileChooser::Response(uint response, const QVariantMap &results)
{
    if (Waiting == nullptr)
        return;
    Chosen.clear();
    if (response == kChosen) {
        for (const QString &uri : results.value(QStringLiteral("uris")).toStringList()) {
            const QUrl url(uri);
            if (url.isLocalFile())
                Chosen.append(url.toLocalFile());
        }
    }
    Waiting->accept();
}
