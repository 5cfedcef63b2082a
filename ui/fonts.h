#pragma once

#include <QColor>
#include <QFont>

// The window's fonts and colours by their traditional names. "MS Sans Serif" and
// "Arial" are rarely installed on Linux; the font list names the nearest sans
// families after them, and fontconfig picks the first one present.
QFont MsSansSerif(int pointSize, bool bold);
QFont ArialFont(int pointSize, bool bold);

// The system's button-face colour, as panels and bars show it at rest.
QColor ClBtnFace();
inline QColor ClLime() {
    return QColor(0, 255, 0);
}
inline QColor ClRed() {
    return QColor(255, 0, 0);
}
inline QColor ClGray() {
    return QColor(128, 128, 128);
}
inline QColor ClSilver() {
    return QColor(192, 192, 192);
}
