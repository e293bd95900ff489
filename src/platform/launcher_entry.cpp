/*
 * Publishes a count for the program's dock button over D-Bus in two ways that share Count_ and
 * AppUri_: SetOverlayCount broadcasts an Update signal when the count changes, and a virtual
 * object answers Query with the same pair of URI and properties. Both build the properties in one
 * function, so a dock reads the same form either way.
 */
#include "platform/launcher_entry.h"

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QVariantMap>

namespace
{

const QString kInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");

QVariantMap Properties(uint32_t count)
{
    // Docks read the count only as a 64-bit integer.
    return QVariantMap{{QStringLiteral("count"), QVariant::fromValue(qint64(count))},
                       {QStringLiteral("count-visible"), count > 0}};
}

} // namespace

// Answers a dock that asks for the state it missed.
class TLauncherEntryObject : public QDBusVirtualObject
{
public:
    explicit TLauncherEntryObject(const TTaskBar7 &owner) : Owner(owner) {}

    QString introspect(const QString &) const override
    {
        return QStringLiteral("<interface name=\"com.canonical.Unity.LauncherEntry\">"
                              "<method name=\"Query\"><arg type=\"s\" direction=\"out\"/>"
                              "<arg type=\"a{sv}\" direction=\"out\"/></method>"
                              "<signal name=\"Update\"><arg type=\"s\"/><arg type=\"a{sv}\"/>"
                              "</signal></interface>");
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Returning false leaves other calls to Qt, which answers them with an error.
        if (message.interface() != kInterface || message.member() != QLatin1String("Query"))
            return false;
        connection.send(
            message.createReply({Owner.AppUri(), QVariant::fromValue(Properties(Owner.Count()))}));
        return true;
    }

private:
    // Stays valid because the owner holds this object as its last member, which is destroyed
    // first.
    const TTaskBar7 &Owner;
};

TTaskBar7::TTaskBar7(QDBusConnection bus, const QString &desktopId)
    : Bus(std::move(bus)),
      AppUri_(QStringLiteral("application://") + desktopId + QStringLiteral(".desktop")),
      Object(std::make_unique<TLauncherEntryObject>(*this))
{
    if (Bus.isConnected())
        Bus.registerVirtualObject(QString::fromLatin1(kPath), Object.get());
}

TTaskBar7::~TTaskBar7()
{
    // The badge has to be hidden before the object leaves the bus; if none is shown, this sends
    // nothing.
    SetOverlayCount(0);
    if (Bus.isConnected())
        Bus.unregisterObject(QString::fromLatin1(kPath));
}

bool TTaskBar7::SetOverlayCount(uint32_t count)
{
    if (!Bus.isConnected())
        return false;
    // Count_ moves only with a bus connected. A second 3 after a 3 returns true without a signal,
    // as does a 0 at the start; a 4 after a 3 is sent.
    const bool changed = count != Count_;
    Count_ = count;
    // Nothing new for the dock, which keeps what it got last.
    if (!changed && Shown == (count > 0))
        return true;
    return Send();
}

bool TTaskBar7::Send()
{
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath), kInterface,
                                                     QStringLiteral("Update"));
    signal << AppUri_ << QVariant::fromValue(Properties(Count_));
    Shown = Count_ > 0;
    return Bus.send(signal);
}
