#pragma once
// TPortalShortcuts: trigger keys that work while another program's window has the focus, on a
// desktop where no program may grab keys (Wayland).  The desktop portal's GlobalShortcuts interface
// on the session bus does it for us: the board opens a session, binds one shortcut per trigger key
// (the desktop may ask the user first), and the portal signals Activated / Deactivated when the user
// presses and lets go of one.  Those are put into TKeyboardState as if the board's own window had
// the key, as the X11 grabs do.
//
// A session is bound once, so a change of the keys closes it and opens a new one; with no keys no
// session is open.  Every D-Bus call is asynchronous with a timeout: a portal that never answers
// leaves the GUI running and says so in Status().
//
// GUI thread only.

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <map>
#include <set>

class QDBusPendingCallWatcher;

namespace vorn {

class TPortalShortcuts : public QObject {
    Q_OBJECT

public:
    // True where the portal is the way to global keys: a Wayland session, or a test that says so.
    static bool Chosen();
    // Makes Chosen() true whatever the platform (the tests run offscreen, which is not Wayland).
    static bool Force;
    // How long a call to the portal, and the portal's answer to a request, may take.  The answer to
    // a request may wait for the user in a dialog of the desktop's, hence the long default.
    static int CallTimeoutMs;
    static int ResponseTimeoutMs;

    // The shortcut syntax of the portal for a key-state code ("F1", "a", "KP_Add"); empty for the
    // codes no shortcut can be (the modifiers on their own).
    static QString TriggerOf(uint8_t code);
    // The shortcut id of a key-state code, and back (-1 for an id that is not ours).
    static QString IdOf(uint8_t code);
    static int CodeOf(const QString& id);

    // Asks the portal at once whether it offers global shortcuts.
    explicit TPortalShortcuts(QObject* parent = nullptr);
    ~TPortalShortcuts() override;

    // The keys wanted now, each with the text the desktop shows for it.  An empty map closes the
    // session.  Codes without a shortcut syntax are left out.
    void SetShortcuts(const std::map<uint8_t, QString>& shortcuts);

    // Why global shortcuts cannot work: no portal, a portal without the interface, a portal that
    // does not answer.  Empty while the portal is being asked and when it offers them.
    QString Unavailable() const { return FUnavailable; }
    // A problem with the keys asked for (the user refused them, the portal failed); empty when none.
    QString Problem() const { return FProblem; }
    // The codes the open session has bound.
    const std::set<uint8_t>& Bound() const { return FBound; }
    bool SessionOpen() const { return !FSession.isEmpty(); }
    // The portal has answered the question whether it offers the interface.
    bool Probed() const { return FProbed; }
    // A request to the portal awaits its answer.
    bool Busy() const { return FStep != TStep::None; }
    // Asks again after a refusal or a failure, and asks anew whether the portal offers global
    // shortcuts when it did not (the user applied the settings again).
    void Retry();

signals:
    // Unavailable(), Problem() or Bound() changed.
    void Changed();

private slots:
    void OnResponse(const QDBusMessage& message);
    void OnActivated(const QDBusMessage& message);
    void OnDeactivated(const QDBusMessage& message);

private:
    enum class TStep { None, Create, Bind };
    // The key of an Activated / Deactivated signal of this board's session; -1 for any other.
    int SignalCode(const QDBusMessage& message) const;
    void Probe();
    void Update();
    void CreateSession();
    void Bind();
    void CloseSession();
    // Sends a request to the portal whose answer comes as a Response signal on the request object.
    void Request(TStep step, const QString& method, const QList<QVariant>& arguments, const QString& token);
    void RequestDone();
    void Fail(const QString& problem);
    void ReleaseKeys();
    void SetUnavailable(const QString& reason);

    bool FProbed = false;
    QString FUnavailable;
    QString FProblem;
    bool FRefused = false;

    std::map<uint8_t, QString> FWanted;
    std::map<uint8_t, QString> FBinding;  // what the pending or done bind asked for
    std::set<uint8_t> FBound;
    std::set<uint8_t> FDown;  // codes the portal reported pressed and not yet released
    QString FSession;         // object path of the open session; empty when none

    TStep FStep = TStep::None;
    QString FRequestPath;  // the request whose Response is awaited
    QString FCreatingSession;  // the path the session asked for by a CreateSession will have
    QTimer FResponseTimer;
    unsigned FTokenCounter = 0;
};

}  // namespace vorn
