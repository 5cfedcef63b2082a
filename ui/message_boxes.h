#pragma once

#include "core/notice.h"

#include <QString>

class QWidget;

// The two kinds of modal box the program shows, centred on the screen.
inline const QString AppTitle = QStringLiteral("KestoFlash");
inline const QString QuestionTitle = QStringLiteral("Ostrzeżenie");

// Plain: the application title, no icon, one "OK" button.
void ShowPlainMessage(const QString& text);

// Question: "Ostrzeżenie", warning icon, "&Tak" and "&Nie"; "&Nie" is the default
// and the answer to Esc (and to closing the box). True only for "&Tak".
bool AskQuestion(const QString& text);

// Our texts mark line breaks with CR, the way they were always written; a Qt
// label breaks lines only at LF, so the box shows each CR (or CR LF) as LF.
QString DisplayText(const QString& text);

// Notices of the core (the image loader's complaint) shown as plain boxes.
class TMessageBoxNotices final : public INoticeSink {
public:
    void ShowNotice(const std::string& text) override;
};
