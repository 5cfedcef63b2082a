#include "ui/port_box.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QSocketNotifier>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>

namespace {

constexpr int IdentityRole = Qt::UserRole + 1;
// udev adds the by-id links some milliseconds after the kernel adds the node.
constexpr int SettleMs = 150;

// "ttyUSB0  —  FTDI FT232R USB UART (A50285BI)" in the list; the box itself keeps
// showing the bare name, which is what is opened.
class TIdentityDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString identity = index.data(IdentityRole).toString();
        if (!identity.isEmpty()) {
            option->text += QStringLiteral("  —  ") + identity;
        }
    }
};

QString FromBytes(const std::string& text) {
    return QFile::decodeName(QByteArray::fromStdString(text));
}

} // namespace

namespace PortBox {

QString EntryName(const TSerialPortInfo& port) {
    return FromBytes(ShortPortName(port.Path));
}

QString IdentityText(const TSerialPortInfo& port) {
    const std::string identity = PortIdentityText(port);
    if (identity.empty() && port.Kind == TPortKind::BuiltInUart) {
        return QStringLiteral("port szeregowy komputera");
    }
    return QString::fromStdString(identity);
}

void ShowIdentities(QComboBox& box) {
    box.setItemDelegate(new TIdentityDelegate(&box));
    QObject::connect(&box, &QComboBox::currentIndexChanged, &box, [&box](int index) {
        box.setToolTip(index < 0 ? QString() : box.itemData(index, Qt::ToolTipRole).toString());
    });
}

void SetEntries(QComboBox& box, const std::vector<TSerialPortInfo>& ports) {
    struct TEntry {
        QString Name;
        QString Identity;
        QString ToolTip;
    };
    std::vector<TEntry> entries;
    for (const auto& port : ports) {
        TEntry entry{EntryName(port), IdentityText(port), {}};
        // The tool tip adds the name that stays the same whatever socket the
        // adapter is in.
        entry.ToolTip = entry.Identity;
        if (!port.ById.empty()) {
            entry.ToolTip +=
                (entry.ToolTip.isEmpty() ? QString() : QStringLiteral("\n")) + FromBytes(port.ById);
        }
        entries.push_back(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
        return a.Name.compare(b.Name, Qt::CaseInsensitive) < 0;
    });
    box.clear();
    for (const auto& entry : entries) {
        box.addItem(entry.Name);
        const int index = box.count() - 1;
        box.setItemData(index, entry.Identity, IdentityRole);
        box.setItemData(index, entry.ToolTip, Qt::ToolTipRole);
    }
    box.setCurrentIndex(-1);
    // The box is only 70 pixels wide; its list opens wide enough for every entry.
    QAbstractItemView* list = box.view();
    list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() + 8);
}

} // namespace PortBox

TPortListWatch::TPortListWatch(const std::string& devDir, std::function<void()> changed, QObject* parent)
    : QObject(parent), m_watcher(devDir), m_changed(std::move(changed)) {
    if (!m_watcher.Valid()) {
        return; // no inotify: the list stays as it was filled
    }
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(SettleMs);
    connect(m_settle, &QTimer::timeout, this, [this] { m_changed(); });
    m_notifier = new QSocketNotifier(m_watcher.Fd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        if (m_watcher.TakeChanges()) {
            m_settle->start();
        }
    });
}
