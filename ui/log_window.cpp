#include "ui/log_window.h"

#include "ui/fonts.h"
#include "ui/gui_waker.h"
#include "ui/widgets.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

namespace {
constexpr int ClientWidth = 862;
constexpr int ClientHeight = 613;
constexpr int ClearWidth = 75;
constexpr int ClearHeight = 25;
constexpr int ClearRightGap = ClientWidth - 786 - ClearWidth;
} // namespace

TForm2::TForm2(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("Form2");
    setWindowTitle(QStringLiteral("Log"));
    setAttribute(Qt::WA_QuitOnClose, false);
    setFont(MsSansSerif(8, false));
    ShowAsCentredToolWindow(*this, QSize(ClientWidth, ClientHeight));

    m_memo = new QPlainTextEdit(this);
    m_memo->setObjectName("Memo1");
    m_memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A log of thousands of lines is useless without a way to scroll it.
    m_memo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_memo->setUndoRedoEnabled(false);
    // Hex dumps need no kerning or ligatures (the bitmap font the window was drawn
    // with never had any); without shaping, laying out and painting a long run's
    // log costs a fraction of the time.
    QFont plain = m_memo->font();
    plain.setStyleStrategy(QFont::PreferNoShaping);
    m_memo->setFont(plain);

    m_clear = new QPushButton(QStringLiteral("CLR"), this);
    m_clear->setObjectName("Button1");
    m_clear->raise();
    connect(m_clear, &QPushButton::clicked, this, &TForm2::Button1Click);
    ClickOnEnter(*m_clear);
    CloseOnEscape(*this);

    m_flushTimer = new QTimer(this);
    m_flushTimer->setSingleShot(true);
    connect(m_flushTimer, &QTimer::timeout, this, &TForm2::FlushPending);
    m_waker = new TGuiWaker([this] { OnWake(); }, this);
    m_sinceFlush.start();
}

TForm2::~TForm2() = default;

void TForm2::OnLogLine(const std::string& line) {
    bool first = false;
    {
        std::lock_guard lock(m_mutex);
        first = m_queue.empty();
        m_queue.push_back(line);
    }
    if (first) {
        m_waker->Wake();
    }
}

void TForm2::OnWake() {
    if (m_flushTimer->isActive()) {
        return;
    }
    const qint64 since = m_sinceFlush.elapsed();
    if (since >= FlushIntervalMs) {
        FlushPending();
    } else {
        m_flushTimer->start(static_cast<int>(FlushIntervalMs - since));
    }
}

void TForm2::FlushPending() {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(m_mutex);
        lines.swap(m_queue);
    }
    m_sinceFlush.restart();
    if (!lines.empty()) {
        AppendBatch(lines);
    }
}

void TForm2::AppendBatch(const std::vector<std::string>& lines) {
    QScrollBar* bar = m_memo->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    QTextCursor cursor(m_memo->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (const auto& line : lines) {
        // The document always holds one block; the first line goes into it, so an
        // empty first line still counts as a line.
        if (m_lineCount > 0 || !m_memo->document()->isEmpty()) {
            cursor.insertBlock();
        }
        cursor.insertText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
        ++m_lineCount;
    }
    cursor.endEditBlock();
    ++m_batches;
    if (atEnd) {
        bar->setValue(bar->maximum());
    }
}

QStringList TForm2::Lines() const {
    QStringList lines;
    if (m_lineCount == 0 && m_memo->document()->isEmpty()) {
        return lines;
    }
    for (QTextBlock block = m_memo->document()->begin(); block.isValid(); block = block.next()) {
        lines << block.text();
    }
    return lines;
}

void TForm2::Button1Click() {
    {
        // Lines that came before the click but wait for their batch go too.
        std::lock_guard lock(m_mutex);
        m_queue.clear();
    }
    m_memo->clear();
    m_lineCount = 0;
}

void TForm2::ShowLog() {
    show();
    raise();
    activateWindow();
}

void TForm2::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_memo->setGeometry(rect());
    m_clear->setGeometry(width() - ClearRightGap - ClearWidth, 2, ClearWidth, ClearHeight);
}
