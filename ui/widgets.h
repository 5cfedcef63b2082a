#pragma once

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QWidget>

class QAbstractButton;

// Small widgets of the wizard that Qt has no exact counterpart for.

// A step panel: raised bevel, a settable colour, a bold caption centred in it and
// an empty 16 x 16 image place at (14, 4).
class TStepPanel final : public QLabel {
    Q_OBJECT
public:
    explicit TStepPanel(const QString& name, QWidget* parent = nullptr);
    void SetColour(const QColor& colour);
    QColor Colour() const { return m_colour; }
    // Centres the caption in the panel without its lowest pixels (where a bar lies).
    void KeepCaptionAbove(int pixels);

private:
    QColor m_colour;
};

// The thin progress bar: black fill on grey, no border, no text. It paints only
// when its fill moves by a pixel (a run moves it once per record, several hundred
// times a second at high baud rates), and it covers its whole area, so the panel
// under it is not painted again with it.
class TGauge final : public QWidget {
    Q_OBJECT
public:
    explicit TGauge(QWidget* parent = nullptr);
    void SetMax(int max);
    void SetPosition(int position);
    int Max() const { return m_max; }
    int Position() const { return m_position; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Pixels of the black fill for these values at the present width.
    int FillWidth(int max, int position) const;

    int m_max = 100;
    int m_position = 0;
};

// A picture stretched proportionally until it covers the whole widget, anchored at
// the top left; what goes past the right or bottom edge is cut off.
class TPicture final : public QWidget {
    Q_OBJECT
public:
    explicit TPicture(QWidget* parent = nullptr);
    void SetImage(const QImage& image);
    const QImage& Image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};

// Return and keypad Enter press the button as Space does (a widget window has no
// default button to take them).
void ClickOnEnter(QAbstractButton& button);

// Esc closes the window.
void CloseOnEscape(QWidget& window);

// The About button's glyph: a green letter i on a transparent 16 x 16 square.
QPixmap InfoGlyph();

// The log window's and the About box's frame: button-face background, the given
// client size, centred on the screen.
void ShowAsCentredToolWindow(QWidget& window, QSize clientSize);
