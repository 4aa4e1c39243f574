#include "PortalShortcuts.h"

#include "platform/KeyboardState.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>

namespace vorn {

namespace {

const QString Service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString DesktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString ShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString SessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// One shortcut as the interface passes it: (sa{sv}).
struct TShortcutEntry {
    QString Id;
    QVariantMap Properties;
};

QDBusArgument& operator<<(QDBusArgument& arg, const TShortcutEntry& e)
{
    arg.beginStructure();
    arg << e.Id << e.Properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, TShortcutEntry& e)
{
    arg.beginStructure();
    arg >> e.Id >> e.Properties;
    arg.endStructure();
    return arg;
}

}  // namespace

}  // namespace vorn

Q_DECLARE_METATYPE(vorn::TShortcutEntry)

namespace vorn {

namespace {

void RegisterTypes()
{
    static const bool done = [] {
        qDBusRegisterMetaType<TShortcutEntry>();
        qDBusRegisterMetaType<QList<TShortcutEntry>>();
        return true;
    }();
    (void)done;
}

QString Tr(const char* text)
{
    return QCoreApplication::translate("TPortalShortcuts", text);
}

QString SessionToken(unsigned counter)
{
    return QStringLiteral("vorn_session_%1").arg(counter);
}

// A session or request handle comes as an object path; some portals send it as a string.
QString PathOf(const QVariant& v)
{
    if (v.canConvert<QDBusObjectPath>())
        return v.value<QDBusObjectPath>().path();
    return v.toString();
}

}  // namespace

bool TPortalShortcuts::Force = false;
int TPortalShortcuts::CallTimeoutMs = 5000;
int TPortalShortcuts::ResponseTimeoutMs = 120000;

bool TPortalShortcuts::Chosen()
{
    return Force || QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QString TPortalShortcuts::TriggerOf(uint8_t code)
{
    if (code >= 'A' && code <= 'Z')
        return QString(QChar(code - 'A' + 'a'));
    if (code >= '0' && code <= '9')
        return QString(QChar(code));
    if (code >= 96 && code <= 105)
        return QStringLiteral("KP_%1").arg(code - 96);
    if (code >= 112 && code <= 123)
        return QStringLiteral("F%1").arg(code - 111);
    switch (code) {
    case 8: return QStringLiteral("BackSpace");
    case 9: return QStringLiteral("Tab");
    case 12: return QStringLiteral("Clear");
    case 13: return QStringLiteral("Return");
    case 19: return QStringLiteral("Pause");
    case 27: return QStringLiteral("Escape");
    case 32: return QStringLiteral("space");
    case 33: return QStringLiteral("Page_Up");
    case 34: return QStringLiteral("Page_Down");
    case 35: return QStringLiteral("End");
    case 36: return QStringLiteral("Home");
    case 37: return QStringLiteral("Left");
    case 38: return QStringLiteral("Up");
    case 39: return QStringLiteral("Right");
    case 40: return QStringLiteral("Down");
    case 106: return QStringLiteral("KP_Multiply");
    case 107: return QStringLiteral("KP_Add");
    case 108: return QStringLiteral("KP_Separator");
    case 109: return QStringLiteral("KP_Subtract");
    case 110: return QStringLiteral("KP_Decimal");
    case 111: return QStringLiteral("KP_Divide");
    case 145: return QStringLiteral("Scroll_Lock");
    case 44: return QStringLiteral("comma");
    case 45: return QStringLiteral("minus");
    case 46: return QStringLiteral("period");
    case 47: return QStringLiteral("slash");
    case 58: return QStringLiteral("colon");
    case 59: return QStringLiteral("semicolon");
    case 64: return QStringLiteral("at");
    case 91: return QStringLiteral("bracketleft");
    case 92: return QStringLiteral("backslash");
    case 93: return QStringLiteral("bracketright");
    case 94: return QStringLiteral("asciicircum");
    default: return {};
    }
}

QString TPortalShortcuts::IdOf(uint8_t code)
{
    return QStringLiteral("key-%1").arg(code);
}

int TPortalShortcuts::CodeOf(const QString& id)
{
    if (!id.startsWith(QLatin1String("key-")))
        return -1;
    bool ok = false;
    const int code = id.mid(4).toInt(&ok);
    return ok && code >= 0 && code < 256 && IdOf(static_cast<uint8_t>(code)) == id ? code : -1;
}

TPortalShortcuts::TPortalShortcuts(QObject* parent) : QObject(parent)
{
    RegisterTypes();
    FResponseTimer.setSingleShot(true);
    connect(&FResponseTimer, &QTimer::timeout, this, [this] {
        // The request is given up: the portal is told, and its late answer is not waited for.
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.disconnect(Service, FRequestPath, RequestInterface, QStringLiteral("Response"), this,
                       SLOT(OnResponse(QDBusMessage)));
        bus.asyncCall(QDBusMessage::createMethodCall(Service, FRequestPath, RequestInterface, QStringLiteral("Close")),
                      CallTimeoutMs);
        // A session the portal may have opened without saying so is closed by the name we gave it.
        if (FStep == TStep::Create)
            bus.asyncCall(QDBusMessage::createMethodCall(Service, FCreatingSession, SessionInterface, QStringLiteral("Close")),
                          CallTimeoutMs);
        RequestDone();
        Fail(Tr("the desktop portal did not answer the request for global shortcuts"));
    });

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        SetUnavailable(Tr("there is no D-Bus session bus for the desktop portal"));
        return;
    }
    bus.connect(Service, DesktopPath, ShortcutsInterface, QStringLiteral("Activated"), this,
                SLOT(OnActivated(QDBusMessage)));
    bus.connect(Service, DesktopPath, ShortcutsInterface, QStringLiteral("Deactivated"), this,
                SLOT(OnDeactivated(QDBusMessage)));

    Probe();
}

void TPortalShortcuts::Probe()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage get = QDBusMessage::createMethodCall(Service, DesktopPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << ShortcutsInterface << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(get, CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError()) {
            const QDBusError::ErrorType type = reply.error().type();
            if (type == QDBusError::ServiceUnknown)
                SetUnavailable(Tr("no desktop portal runs on the session bus"));
            else if (type == QDBusError::NoReply || type == QDBusError::Timeout || type == QDBusError::TimedOut)
                SetUnavailable(Tr("the desktop portal does not answer"));
            else
                SetUnavailable(Tr("the desktop portal offers no global shortcuts"));
            return;
        }
        bool ok = false;
        const uint version = reply.value().variant().toUInt(&ok);
        if (!ok || version < 1) {
            SetUnavailable(Tr("the desktop portal offers no global shortcuts"));
            return;
        }
        FProbed = true;
        emit Changed();
        Update();
    });
}

TPortalShortcuts::~TPortalShortcuts()
{
    // No Changed from a destructor: the receiver may be going too.
    blockSignals(true);
    CloseSession();
}

void TPortalShortcuts::SetUnavailable(const QString& reason)
{
    FProbed = true;
    FUnavailable = reason;
    emit Changed();
}

void TPortalShortcuts::SetShortcuts(const std::map<uint8_t, QString>& shortcuts)
{
    std::map<uint8_t, QString> wanted;
    for (const auto& [code, description] : shortcuts)
        if (!TriggerOf(code).isEmpty())
            wanted.emplace(code, description);
    if (wanted == FWanted)
        return;
    FWanted = std::move(wanted);
    Update();
}

void TPortalShortcuts::Retry()
{
    if (!FUnavailable.isEmpty() && QDBusConnection::sessionBus().isConnected()) {
        // A portal that was missing or silent may have come since (a slow start at login).
        FUnavailable.clear();
        FProbed = false;
        emit Changed();
        Probe();
        return;
    }
    if (!FRefused)
        return;
    FRefused = false;
    FProblem.clear();
    emit Changed();
    Update();
}

void TPortalShortcuts::Update()
{
    // One request at a time: what changes meanwhile is done when it is answered.
    if (!FProbed || !FUnavailable.isEmpty() || FStep != TStep::None)
        return;
    if (!FSession.isEmpty() && (FWanted.empty() || FBinding != FWanted || FRefused))
        CloseSession();
    if (FSession.isEmpty() && !FWanted.empty() && !FRefused)
        CreateSession();
}

void TPortalShortcuts::Request(TStep step, const QString& method, const QList<QVariant>& arguments, const QString& token)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The portal names the request object after our bus name and the token; the answer is
    // listened for before the call, so it cannot come first.
    QString sender = bus.baseService();
    sender.remove(0, sender.startsWith(QLatin1Char(':')) ? 1 : 0).replace(QLatin1Char('.'), QLatin1Char('_'));
    FRequestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    FCreatingSession = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2").arg(sender, SessionToken(FTokenCounter));
    FStep = step;
    bus.connect(Service, FRequestPath, RequestInterface, QStringLiteral("Response"), this, SLOT(OnResponse(QDBusMessage)));
    FResponseTimer.start(ResponseTimeoutMs);

    QDBusMessage call = QDBusMessage::createMethodCall(Service, DesktopPath, ShortcutsInterface, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, CallTimeoutMs), this);
    const QString expected = FRequestPath;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, expected](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (FRequestPath != expected)
            return;  // given up meanwhile
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            QDBusConnection::sessionBus().disconnect(Service, FRequestPath, RequestInterface, QStringLiteral("Response"),
                                                     this, SLOT(OnResponse(QDBusMessage)));
            const QDBusError::ErrorType type = reply.error().type();
            RequestDone();
            if (type == QDBusError::NoReply || type == QDBusError::Timeout || type == QDBusError::TimedOut)
                Fail(Tr("the desktop portal did not answer the request for global shortcuts"));
            else
                Fail(Tr("the desktop portal refused the request for global shortcuts: %1").arg(reply.error().message()));
            return;
        }
        const QString handle = reply.value().path();
        if (handle != FRequestPath) {
            // An older portal that chose its own request path.
            QDBusConnection bus = QDBusConnection::sessionBus();
            bus.disconnect(Service, FRequestPath, RequestInterface, QStringLiteral("Response"), this, SLOT(OnResponse(QDBusMessage)));
            FRequestPath = handle;
            bus.connect(Service, FRequestPath, RequestInterface, QStringLiteral("Response"), this, SLOT(OnResponse(QDBusMessage)));
        }
    });
}

void TPortalShortcuts::RequestDone()
{
    FResponseTimer.stop();
    FRequestPath.clear();
    FStep = TStep::None;
}

void TPortalShortcuts::CreateSession()
{
    ++FTokenCounter;
    const QString token = QStringLiteral("vorn_%1").arg(FTokenCounter);
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("session_handle_token"), SessionToken(FTokenCounter));
    Request(TStep::Create, QStringLiteral("CreateSession"), {options}, token);
}

void TPortalShortcuts::Bind()
{
    ++FTokenCounter;
    const QString token = QStringLiteral("vorn_%1").arg(FTokenCounter);
    FBinding = FWanted;
    QList<TShortcutEntry> list;
    for (const auto& [code, description] : FBinding) {
        TShortcutEntry e;
        e.Id = IdOf(code);
        e.Properties.insert(QStringLiteral("description"), description);
        e.Properties.insert(QStringLiteral("preferred_trigger"), TriggerOf(code));
        list << e;
    }
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    Request(TStep::Bind, QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(FSession)), QVariant::fromValue(list), QString(), options}, token);
}

void TPortalShortcuts::OnResponse(const QDBusMessage& message)
{
    if (message.path() != FRequestPath || FStep == TStep::None)
        return;
    QDBusConnection::sessionBus().disconnect(Service, FRequestPath, RequestInterface, QStringLiteral("Response"), this,
                                             SLOT(OnResponse(QDBusMessage)));
    const TStep step = FStep;
    RequestDone();
    const QList<QVariant> args = message.arguments();
    const uint code = args.isEmpty() ? 2u : args[0].toUInt();
    QVariantMap results;
    if (args.size() > 1)
        results = qdbus_cast<QVariantMap>(args[1]);
    if (code != 0) {
        if (step == TStep::Bind)
            CloseSession();
        Fail(code == 1 ? Tr("global shortcuts were refused in the desktop's dialog")
                       : Tr("the desktop portal ended the request for global shortcuts"));
        return;
    }
    if (step == TStep::Create) {
        FSession = PathOf(results.value(QStringLiteral("session_handle")));
        if (FSession.isEmpty()) {
            Fail(Tr("the desktop portal opened no session for global shortcuts"));
            return;
        }
        if (!FWanted.empty() && !FRefused)
            Bind();
        else
            Update();
        return;
    }
    // Bound: the shortcuts the portal lists are ours now (the user may have left some out).
    std::set<uint8_t> bound;
    const QVariant listed = results.value(QStringLiteral("shortcuts"));
    if (listed.isValid()) {
        for (const TShortcutEntry& e : qdbus_cast<QList<TShortcutEntry>>(listed)) {
            const int c = CodeOf(e.Id);
            if (c >= 0 && FBinding.count(static_cast<uint8_t>(c)))
                bound.insert(static_cast<uint8_t>(c));
        }
    } else {
        for (const auto& entry : FBinding)
            bound.insert(entry.first);
    }
    FBound = bound;
    FProblem.clear();
    emit Changed();
    Update();
}

void TPortalShortcuts::Fail(const QString& problem)
{
    // Not asked again until Retry: a refusal would otherwise bring the desktop's dialog back at
    // every change of the keys.
    FRefused = true;
    FProblem = problem;
    CloseSession();
    emit Changed();
}

void TPortalShortcuts::CloseSession()
{
    ReleaseKeys();
    const bool hadBound = !FBound.empty();
    FBound.clear();
    FBinding.clear();
    if (FSession.isEmpty())
        return;
    QDBusConnection::sessionBus().asyncCall(
        QDBusMessage::createMethodCall(Service, FSession, SessionInterface, QStringLiteral("Close")), CallTimeoutMs);
    FSession.clear();
    if (hadBound)
        emit Changed();
}

void TPortalShortcuts::ReleaseKeys()
{
    const std::set<uint8_t> down = std::move(FDown);
    FDown.clear();
    for (const uint8_t code : down)
        TKeyboardState::Instance().SetExternal(code, false);
}

int TPortalShortcuts::SignalCode(const QDBusMessage& message) const
{
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2 || FSession.isEmpty() || PathOf(args[0]) != FSession)
        return -1;
    return CodeOf(args[1].toString());
}

void TPortalShortcuts::OnActivated(const QDBusMessage& message)
{
    const int code = SignalCode(message);
    if (code < 0 || !FBound.count(static_cast<uint8_t>(code)))
        return;
    const auto c = static_cast<uint8_t>(code);
    // A portal that sends no Deactivated between two presses: the key went up in between.
    if (!FDown.insert(c).second)
        TKeyboardState::Instance().SetExternal(c, false);
    TKeyboardState::Instance().SetExternal(c, true);
}

void TPortalShortcuts::OnDeactivated(const QDBusMessage& message)
{
    const int code = SignalCode(message);
    if (code < 0 || FDown.erase(static_cast<uint8_t>(code)) == 0)
        return;
    TKeyboardState::Instance().SetExternal(static_cast<uint8_t>(code), false);
}

}  // namespace vorn
