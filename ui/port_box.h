#pragma once

#include "serial/port_identity.h"
#include "serial/port_watcher.h"

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class QComboBox;
class QSocketNotifier;
class QTimer;

// The port box's entries: each named as it is opened (ttyUSB0; a node outside
// /dev by its path) and carrying the port's identity, which the drop-down list
// shows beside the name and the box shows as its tool tip.
namespace PortBox {

// Installs the drop-down's look (name and identity) and the tool tip that follows
// the current entry. Once, when the box is made.
void ShowIdentities(QComboBox& box);

// Replaces the entries with ports, sorted as text (COM10 before COM2), no entry
// current; the drop-down list opens as wide as its widest entry.
void SetEntries(QComboBox& box, const std::vector<TSerialPortInfo>& ports);

// The entry's text: the name that is opened.
QString EntryName(const TSerialPortInfo& port);

// The identity as the wizard shows it.
QString IdentityText(const TSerialPortInfo& port);

} // namespace PortBox

// Calls back (on the GUI thread, through the event loop) when ports may have come
// or gone in devDir. Waits on inotify with a socket notifier: no timer, no work
// while nothing changes. A burst of changes (the node, then udev's links) gives one
// call a moment after it settles.
class TPortListWatch final : public QObject {
public:
    TPortListWatch(const std::string& devDir, std::function<void()> changed, QObject* parent);
    bool Active() const { return m_watcher.Valid(); }

private:
    TPortWatcher m_watcher;
    std::function<void()> m_changed;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_settle = nullptr;
};
