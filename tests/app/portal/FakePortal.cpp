// A desktop portal for the tests: takes the name org.freedesktop.portal.Desktop on the session bus
// (the tests' own bus) and answers the GlobalShortcuts interface the way the real one does, without
// a dialog.  How it behaves is its first argument:
//   ok           offers the interface and binds what it is asked for
//   refuse       offers the interface; the user refuses the bind (Response 1)
//   noshortcuts  a portal without the GlobalShortcuts interface
//   silent       answers nothing at all
//   noresponse   answers the calls, but the requests' Response never comes
// The test drives it through org.vorn.Test on /vorntest: Sessions (open sessions), Creates
// (CreateSession calls so far), Shortcuts (the open sessions' shortcuts, "id|trigger|description"),
// Activate(id) / Deactivate(id) (the user presses / lets go of a shortcut of the newest session).

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>

#include <cstdio>
#include <map>

namespace {

struct TEntry {
    QString Id;
    QVariantMap Properties;
};

QDBusArgument& operator<<(QDBusArgument& arg, const TEntry& e)
{
    arg.beginStructure();
    arg << e.Id << e.Properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, TEntry& e)
{
    arg.beginStructure();
    arg >> e.Id >> e.Properties;
    arg.endStructure();
    return arg;
}

}  // namespace

Q_DECLARE_METATYPE(TEntry)

namespace {

const QString Desktop = QStringLiteral("/org/freedesktop/portal/desktop");
const QString Shortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

class TPortal : public QDBusVirtualObject {
public:
    explicit TPortal(QString mode) : FMode(std::move(mode)) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override
    {
        if (m.type() != QDBusMessage::MethodCallMessage)
            return false;
        if (m.path() == QLatin1String("/vorntest"))
            return Control(m, c);
        if (FMode == QLatin1String("silent"))
            return true;  // never answered
        const QString member = m.member();
        const QList<QVariant> args = m.arguments();
        if (m.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")) {
            if (args.value(0).toString() == Shortcuts && FMode != QLatin1String("noshortcuts") &&
                args.value(1).toString() == QLatin1String("version"))
                c.send(m.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u)))));
            else
                c.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), QStringLiteral("No such interface")));
            return true;
        }
        if (m.interface() == Shortcuts && FMode == QLatin1String("noshortcuts")) {
            c.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("No such interface")));
            return true;
        }
        if (m.interface() == Shortcuts && member == QLatin1String("CreateSession")) {
            const QVariantMap options = qdbus_cast<QVariantMap>(args.value(0));
            ++FCreates;
            const QString session = QStringLiteral("%1/session/%2/%3").arg(Desktop, Sender(m),
                                                                            options.value(QStringLiteral("session_handle_token")).toString());
            FSessions[session];
            FNewest = session;
            Answer(m, c, options, 0, {{QStringLiteral("session_handle"), session}});
            return true;
        }
        if (m.interface() == Shortcuts && member == QLatin1String("BindShortcuts")) {
            const QString session = args.value(0).value<QDBusObjectPath>().path();
            const auto list = qdbus_cast<QList<TEntry>>(args.value(1));
            const QVariantMap options = qdbus_cast<QVariantMap>(args.value(3));
            if (FMode == QLatin1String("refuse") || !FSessions.count(session)) {
                Answer(m, c, options, 1, {});
                return true;
            }
            QList<TEntry> bound;
            for (const TEntry& e : list) {
                TEntry b;
                b.Id = e.Id;
                b.Properties.insert(QStringLiteral("description"), e.Properties.value(QStringLiteral("description")));
                b.Properties.insert(QStringLiteral("trigger_description"), e.Properties.value(QStringLiteral("preferred_trigger")));
                bound << b;
            }
            FSessions[session] = list;
            Answer(m, c, options, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
            return true;
        }
        if (m.interface() == QLatin1String("org.freedesktop.portal.Session") && member == QLatin1String("Close")) {
            FSessions.erase(m.path());
            c.send(m.createReply());
            return true;
        }
        if (m.interface() == QLatin1String("org.freedesktop.portal.Request") && member == QLatin1String("Close")) {
            c.send(m.createReply());
            return true;
        }
        c.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
        return true;
    }

private:
    static QString Sender(const QDBusMessage& m)
    {
        QString s = m.service();
        return s.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
    }

    // Replies with the request's handle, then signals its Response on it.
    void Answer(const QDBusMessage& m, const QDBusConnection& c, const QVariantMap& options, uint code, const QVariantMap& results)
    {
        const QString request = QStringLiteral("%1/request/%2/%3").arg(Desktop, Sender(m),
                                                                      options.value(QStringLiteral("handle_token")).toString());
        c.send(m.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        if (FMode == QLatin1String("noresponse"))
            return;
        QDBusMessage response = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                           QStringLiteral("Response"));
        response << code << results;
        c.send(response);
    }

    bool Control(const QDBusMessage& m, const QDBusConnection& c)
    {
        const QString member = m.member();
        if (member == QLatin1String("Sessions")) {
            c.send(m.createReply(static_cast<int>(FSessions.size())));
        } else if (member == QLatin1String("Creates")) {
            c.send(m.createReply(FCreates));
        } else if (member == QLatin1String("Shortcuts")) {
            QStringList out;
            for (const auto& [session, list] : FSessions)
                for (const TEntry& e : list)
                    out << QStringLiteral("%1|%2|%3").arg(e.Id, e.Properties.value(QStringLiteral("preferred_trigger")).toString(),
                                                          e.Properties.value(QStringLiteral("description")).toString());
            c.send(m.createReply(out));
        } else if (member == QLatin1String("Activate") || member == QLatin1String("Deactivate")) {
            QDBusMessage s = QDBusMessage::createSignal(Desktop, Shortcuts,
                                                        member == QLatin1String("Activate") ? QStringLiteral("Activated")
                                                                                            : QStringLiteral("Deactivated"));
            s << QVariant::fromValue(QDBusObjectPath(FNewest)) << m.arguments().value(0).toString()
              << static_cast<qulonglong>(QDateTime::currentMSecsSinceEpoch()) << QVariantMap();
            c.send(s);
            c.send(m.createReply());
        } else {
            c.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
        }
        return true;
    }

    QString FMode;
    int FCreates = 0;
    QString FNewest;
    std::map<QString, QList<TEntry>> FSessions;  // open sessions and what each bound
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<TEntry>();
    qDBusRegisterMetaType<QList<TEntry>>();
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("ok");
    QDBusConnection bus = QDBusConnection::sessionBus();
    TPortal portal(mode);
    if (!bus.registerVirtualObject(QStringLiteral("/"), &portal, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fake portal: cannot register on the session bus\n");
        return 1;
    }
    return app.exec();
}
