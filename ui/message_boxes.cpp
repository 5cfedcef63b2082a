/*
 * Shows the program's modal message box and question box, and passes core notices to the message
 * box. Both boxes use plain text, so no markup in a message is interpreted.
 */
#include "ui/message_boxes.h"

#include <QMessageBox>
#include <QPushButton>

void ShowPlainMessage(const QString& text) {
    // No parent: the box is centred on the screen, not on the wizard.
    QMessageBox box(QMessageBox::NoIcon, AppTitle, DisplayText(text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool AskQuestion(const QString& text) {
    QMessageBox box(QMessageBox::Warning, QuestionTitle, DisplayText(text));
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = box.addButton(QStringLiteral("&Tak"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&Nie"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

QString DisplayText(const QString& text) {
    QString shown = text;
    // CR LF is replaced first; otherwise its CR would become a second LF and show a blank line.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

void TMessageBoxNotices::ShowNotice(const std::string& text) {
    ShowPlainMessage(QString::fromStdString(text));
}
