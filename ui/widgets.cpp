/*
 * Provides the wizard's small hand-made widgets and helpers: a bevelled step panel with an image
 * place and adjustable caption area, a thin gauge that repaints only when its fill changes by a
 * pixel, a picture scaled to cover its widget, key filters for Enter and Esc, the About glyph and
 * a centred tool-window setup. Each widget keeps only its own state. ClickOnEnter and
 * CloseOnEscape both install a TKeyAction event filter owned by the widget it watches.
 */
#include "ui/widgets.h"

#include "ui/fonts.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <functional>

// The panel starts in the button-face colour; the child label at (14, 4) is named after the panel
// plus "_Image" so it can be found by name.
TStepPanel::TStepPanel(const QString& name, QWidget* parent) : QLabel(parent) {
    setObjectName(name);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setAlignment(Qt::AlignCenter);
    setFont(MsSansSerif(8, true));
    setAutoFillBackground(true);
    auto* image = new QLabel(this);
    image->setObjectName(name + "_Image");
    image->setGeometry(14, 4, 16, 16);
    SetColour(ClBtnFace());
}

// The colour is kept so Colour() returns it; the caption stays black on any background.
void TStepPanel::SetColour(const QColor& colour) {
    m_colour = colour;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, colour);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
}

// With a 1-pixel bevel and pixels 5 the margins become (1, 1, 1, 6), so the centred caption sits
// in the panel's height minus six; pixels 0 gives back even margins.
void TStepPanel::KeepCaptionAbove(int pixels) {
    // A frame's bevel is part of its contents margins: keep it.
    const int bevel = frameWidth();
    setContentsMargins(bevel, bevel, bevel, bevel + pixels);
}

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
    setObjectName("Progres");
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// For example, width 200, max 400 and position 100 give 0.25, so 50 pixels; a position past max
// fills the whole width, and a non-positive max or position gives 0 without dividing.
int TGauge::FillWidth(int max, int position) const {
    if (max <= 0 || position <= 0) {
        return 0;
    }
    const double part = std::min(1.0, static_cast<double>(position) / max);
    return qRound(width() * part);
}

// At width 200 and position 1, changing max from 1000 to 1001 keeps the fill at 0 pixels, so
// nothing is repainted.
void TGauge::SetMax(int max) {
    const bool moved = FillWidth(max, m_position) != FillWidth(m_max, m_position);
    m_max = max;
    if (moved) {
        update();
    }
}

void TGauge::SetPosition(int position) {
    const bool moved = FillWidth(m_max, position) != FillWidth(m_max, m_position);
    m_position = position;
    if (moved) {
        update();
    }
}

// The grey covers the whole rectangle every time, which is what allows WA_OpaquePaintEvent in the
// constructor.
void TGauge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ClGray());
    const int fill = FillWidth(m_max, m_position);
    if (fill > 0) {
        painter.fillRect(QRect(0, 0, fill, height()), Qt::black);
    }
}

TPicture::TPicture(QWidget* parent) : QWidget(parent) {
    setObjectName("Image3");
}

void TPicture::SetImage(const QImage& image) {
    m_image = image;
    update();
}

// A 100 x 50 image in a 300 x 100 widget scales to 300 x 150; the lower 50 rows fall outside the
// widget and are cut off.
void TPicture::paintEvent(QPaintEvent*) {
    if (m_image.isNull()) {
        return;
    }
    QPainter painter(this);
    // No smooth scaling: Qt does that on its thread pool. At the window's own size
    // the picture is drawn one to one anyway.
    const QSize scaled = m_image.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    painter.drawImage(QRect(QPoint(0, 0), scaled), m_image);
}

namespace {

// Runs an action for the key presses it matches on the widget it watches, and
// keeps those presses from the widget.
class TKeyAction final : public QObject {
public:
    // Parented to the watched widget, so it is deleted with it.
    TKeyAction(QWidget& widget, std::function<bool(const QKeyEvent&)> matches, std::function<void()> action)
        : QObject(&widget), m_widget(widget), m_matches(std::move(matches)), m_action(std::move(action)) {
        widget.installEventFilter(this);
    }

protected:
    // A matched press returns true even when auto-repeated, so the widget never receives any of
    // them.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &m_widget || event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (!m_matches(key)) {
            return false;
        }
        // A key held down acts once.
        if (!key.isAutoRepeat()) {
            m_action();
        }
        return true;
    }

private:
    QWidget& m_widget;
    const std::function<bool(const QKeyEvent&)> m_matches;
    const std::function<void()> m_action;
};

} // namespace

// The keypad modifier is masked out so keypad Enter counts; with Shift, Ctrl or Alt held the press
// goes on to the button. A disabled button ignores the key.
void ClickOnEnter(QAbstractButton& button) {
    new TKeyAction(
        button,
        [](const QKeyEvent& key) {
            const bool enter = key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
            return enter && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        },
        [&button] {
            if (button.isEnabled()) {
                button.click();
            }
        });
}

void CloseOnEscape(QWidget& window) {
    // Esc pressed anywhere in the window comes up to it unless a child took it.
    new TKeyAction(
        window,
        [](const QKeyEvent& key) { return key.key() == Qt::Key_Escape && key.modifiers() == Qt::NoModifier; },
        [&window] { window.close(); });
}

QPixmap InfoGlyph() {
    QPixmap glyph(16, 16);
    glyph.fill(Qt::transparent);
    QPainter painter(&glyph);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor green(0, 160, 0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(green);
    painter.drawEllipse(QRectF(6.5, 1.5, 3, 3));
    painter.drawRect(QRectF(6.5, 6, 3, 8));
    painter.drawRect(QRectF(5, 6, 2, 1.5));
    painter.drawRect(QRectF(5, 13, 6, 1.5));
    return glyph;
}

// For example, an available area at the origin with centre (959, 519) and a 400 x 300 client with
// rect centre (199, 149) gives a move to (760, 370); with no primary screen the position is left
// as it was.
void ShowAsCentredToolWindow(QWidget& window, QSize clientSize) {
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, ClBtnFace());
    window.setPalette(pal);
    window.setAutoFillBackground(true);
    window.resize(clientSize);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        window.move(screen->availableGeometry().center() - window.rect().center());
    }
}
