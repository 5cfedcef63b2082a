/*
 * Builds the window fonts from ordered family lists and reads the button-face colour from the
 * application palette.
 */
#include "ui/fonts.h"

#include <QApplication>
#include <QPalette>
#include <QStringList>

namespace {

QFont MakeFont(const QStringList& families, int pointSize, bool bold) {
    // The first family is the main one and setFamilies adds the rest as fallbacks in order. The
    // sans-serif hint guides matching when none of them is found.
    QFont font(families.front());
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(pointSize);
    font.setBold(bold);
    return font;
}

} // namespace

QFont MsSansSerif(int pointSize, bool bold) {
    // Helvetica-like faces come closest to the narrow bitmap font; DejaVu Sans is
    // wider but always there.
    static const QStringList families{"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans",
                                      "Arial",         "Nimbus Sans",          "Helvetica",
                                      "DejaVu Sans"};
    return MakeFont(families, pointSize, bold);
}

QFont ArialFont(int pointSize, bool bold) {
    static const QStringList families{"Arial", "Liberation Sans", "Nimbus Sans", "Helvetica", "DejaVu Sans"};
    return MakeFont(families, pointSize, bold);
}

QColor ClBtnFace() {
    return QApplication::palette().color(QPalette::Active, QPalette::Button);
}
