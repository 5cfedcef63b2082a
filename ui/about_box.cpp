/*
 * Shows a fixed-size tool window that stays on top and lists the lines built from the info
 * callback. showEvent calls FormShow, which clears the list and calls the callback again, so the
 * lines are current at every showing. resizeEvent stretches the list over the whole client area.
 * An event filter on the list's viewport hides the box on any mouse press, so a click anywhere on
 * the list closes it.
 */
#include "ui/about_box.h"

#include "ui/fonts.h"
#include "ui/widgets.h"
#include "ui/wizard_texts.h"

#include <QEvent>
#include <QListWidget>

namespace {
constexpr int ClientWidth = 563;
constexpr int ClientHeight = 186;
constexpr int ItemHeight = 13;
} // namespace

TFAbout::TFAbout(std::function<TFirmInfo()> info, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_info(std::move(info)) {
    setObjectName("FAbout");
    // An empty title would be replaced by the application's name; a blank shows
    // nothing.
    setWindowTitle(QStringLiteral(" "));
    // With this off, closing the box never counts toward quitting the application.
    setAttribute(Qt::WA_QuitOnClose, false);
    ShowAsCentredToolWindow(*this, QSize(ClientWidth, ClientHeight));
    // A fixed size: the window manager then offers neither resizing nor maximising.
    setFixedSize(ClientWidth, ClientHeight);
    CloseOnEscape(*this);

    m_list = new QListWidget(this);
    m_list->setObjectName("ListBox1");
    m_list->setFont(MsSansSerif(8, true));
    m_list->setFrameShape(QFrame::NoFrame);
    QPalette listPal = m_list->palette();
    listPal.setColor(QPalette::Base, ClSilver());
    m_list->setPalette(listPal);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->viewport()->installEventFilter(this);
}

QStringList TFAbout::Lines() const {
    QStringList lines;
    for (int i = 0; i < m_list->count(); ++i) {
        lines << m_list->item(i)->text();
    }
    return lines;
}

void TFAbout::ShowAbout() {
    show();
    raise();
    activateWindow();
}

void TFAbout::FormShow() {
    m_list->clear();
    for (const QString& line : WizardTexts::AboutLines(m_info())) {
        auto* item = new QListWidgetItem(line, m_list);
        // Rows are a fixed 13 pixels high; a width of 0 leaves the width to the list.
        item->setSizeHint(QSize(0, ItemHeight));
    }
}

void TFAbout::showEvent(QShowEvent* event) {
    // Rebuilt at every showing, as the box always did.
    FormShow();
    QWidget::showEvent(event);
}

void TFAbout::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_list->setGeometry(rect());
}

bool TFAbout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonPress) {
        hide();
        // Returning true consumes the press, so the list never receives it.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
