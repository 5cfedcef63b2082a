#include "ui/widgets.h"

#include "ui/fonts.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <algorithm>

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

void TStepPanel::SetColour(const QColor& colour) {
    m_colour = colour;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, colour);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
}

void TStepPanel::KeepCaptionAbove(int pixels) {
    // A frame's bevel is part of its contents margins: keep it.
    const int bevel = frameWidth();
    setContentsMargins(bevel, bevel, bevel, bevel + pixels);
}

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
    setObjectName("Progres");
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int TGauge::FillWidth(int max, int position) const {
    if (max <= 0 || position <= 0) {
        return 0;
    }
    const double part = std::min(1.0, static_cast<double>(position) / max);
    return qRound(width() * part);
}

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

class TEnterClicks final : public QObject {
public:
    explicit TEnterClicks(QAbstractButton& button) : QObject(&button), m_button(button) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_button && event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
            if (enter && modifiers == Qt::NoModifier) {
                // Held down, the key clicks once, as Space does.
                if (!key->isAutoRepeat() && m_button.isEnabled()) {
                    m_button.click();
                }
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QAbstractButton& m_button;
};

class TEscapeCloses final : public QObject {
public:
    explicit TEscapeCloses(QWidget& window) : QObject(&window), m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_window && event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
                m_window.close();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget& m_window;
};

} // namespace

void ClickOnEnter(QAbstractButton& button) {
    button.installEventFilter(new TEnterClicks(button));
}

void CloseOnEscape(QWidget& window) {
    // Esc pressed anywhere in the window comes up to it unless a child took it.
    window.installEventFilter(new TEscapeCloses(window));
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
