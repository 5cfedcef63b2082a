// The wizard window's widgets and their places.
#include "ui/background_image.h"
#include "ui/fonts.h"
#include "ui/port_box.h"
#include "ui/widgets.h"
#include "ui/window_placement.h"
#include "ui/wizard_texts.h"
#include "ui/wizard_window.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <algorithm>

namespace {

constexpr int RowHeight = 25;
constexpr int RowCount = 7;
constexpr int BottomBarHeight = 28;
constexpr int StatusBarHeight = 19;
constexpr int GaugeHeight = 4;
constexpr int ButtonWidth = 75;
constexpr int ButtonHeight = 25;

// Places at the window's own size. Everything right of the middle keeps its
// distance to the right edge when the window grows.
constexpr int DesignWidth = TForm1::ClientWidth;
constexpr QRect PortBoxPlace(343, 1, 70, 21);
constexpr QRect DalejPlace(355, 2, ButtonWidth, ButtonHeight);
constexpr QRect StatusBoxPlace(208, 179, 214, 62);

// Where the window opens, frame included, and the frame the window was drawn
// with (439 x 527 outside a client of 431 x 500).
constexpr QPoint DesignPlace(705, 183);
constexpr QMargins DesignFrame(4, 23, 4, 4);

const char* const PanelNames[RowCount] = {"P_PolaczRS",      "P_WybierzCom", "Pcmd5_Ident",   "Pcmd5_MemCLR",
                                          "Pcmd5_MemCLR_OK", "Pcmd5_ProgLn", "Pcmd6_OdlaczRS"};

QPalette WithWindowColour(QPalette pal, const QColor& colour) {
    pal.setColor(QPalette::Window, colour);
    return pal;
}

} // namespace

void TForm1::BuildLayout() {
    setObjectName("Form1");
    setFont(MsSansSerif(8, false));
    setPalette(WithWindowColour(palette(), Qt::white));
    setAutoFillBackground(true);
    setMinimumSize(ClientWidth, ClientHeight);
    resize(ClientWidth, ClientHeight);
    // Until the window system says how large its frame is, the design's stands in.
    PlaceOnScreen(DesignFrame);

    for (int row = 0; row < RowCount; ++row) {
        m_panels[static_cast<std::size_t>(row)] = new TStepPanel(QString::fromLatin1(PanelNames[row]), this);
    }

    m_combo = new QComboBox(Panel(1));
    m_combo->setObjectName("ComboBox1");
    m_combo->setEditable(true);
    m_combo->setInsertPolicy(QComboBox::NoInsert);
    m_combo->setGeometry(PortBoxPlace);
    m_combo->setEnabled(false);
    PortBox::ShowIdentities(*m_combo);

    m_progres = new TGauge(Panel(5));
    m_progres->hide();

    m_image = new TPicture(this);
    m_image->SetImage(LoadBackgroundImage());

    m_memo = new QPlainTextEdit(this);
    m_memo->setObjectName("Memo1");
    m_memo->setReadOnly(true);
    // Nothing to type there: Tab goes from button to button.
    m_memo->setFocusPolicy(Qt::NoFocus);
    m_memo->setFrameShape(QFrame::NoFrame);
    m_memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_memo->setFont(ArialFont(8, true));
    QPalette memoPal = m_memo->palette();
    memoPal.setColor(QPalette::Text, ClRed());
    memoPal.setColor(QPalette::Base, Qt::white);
    m_memo->setPalette(memoPal);
    m_memo->setGeometry(StatusBoxPlace);
    connect(m_memo->document(), &QTextDocument::contentsChanged, this, &TForm1::LayoutStatusBox);
    m_memo->raise();

    m_bottom = new QFrame(this);
    m_bottom->setObjectName("PDolny");
    m_bottom->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_bottom->setLineWidth(1);
    m_bottom->setPalette(WithWindowColour(m_bottom->palette(), ClBtnFace()));
    m_bottom->setAutoFillBackground(true);

    m_aboutButton = new QToolButton(m_bottom);
    m_aboutButton->setObjectName("SpeedButton1");
    m_aboutButton->setAutoRaise(true);
    m_aboutButton->setIcon(QIcon(InfoGlyph()));
    m_aboutButton->setIconSize(QSize(16, 16));
    m_aboutButton->setGeometry(1, 2, 24, 24);
    connect(m_aboutButton, &QToolButton::clicked, this, &TForm1::SpeedButton1Click);
    ClickOnEnter(*m_aboutButton);

    m_logButton = new QPushButton(WizardTexts::LogButton, m_bottom);
    m_logButton->setObjectName("BitBtn1");
    m_logButton->setGeometry(26, 2, ButtonWidth, ButtonHeight);
    connect(m_logButton, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
    ClickOnEnter(*m_logButton);

    m_dalej = new QPushButton(WizardTexts::Dalej, m_bottom);
    m_dalej->setObjectName("BitDalej");
    m_dalej->setGeometry(DalejPlace);
    connect(m_dalej, &QPushButton::clicked, this, &TForm1::BitDalejClick);
    ClickOnEnter(*m_dalej);

    // The port box first, then "Dalej", the log and the About button.
    setTabOrder(m_combo, m_dalej);
    setTabOrder(m_dalej, m_logButton);
    setTabOrder(m_logButton, m_aboutButton);

    // Two panels, 70 and 200 wide, that nothing writes to.
    m_statusBar = new QWidget(this);
    m_statusBar->setObjectName("StatusBar1");
    m_statusBar->setPalette(WithWindowColour(m_statusBar->palette(), ClBtnFace()));
    m_statusBar->setAutoFillBackground(true);
    int x = 0;
    for (const int width : {70, 200}) {
        auto* part = new QLabel(m_statusBar);
        part->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        part->setGeometry(x, 2, width - 2, StatusBarHeight - 2);
        x += width;
    }

    m_timer2 = new QTimer(this);
    m_timer2->setObjectName("Timer2");
    m_timer2->setInterval(1000);
    // Timer2Timer does nothing: its only job is to wake the event loop, after which
    // the idle handler looks at the state.
    connect(m_timer2, &QTimer::timeout, this, [] {});
    m_timer2->start();
}

void TForm1::PlaceOnScreen(const QMargins& frame) {
    // The design's place when the window fits there on the screen that holds that
    // place, otherwise the nearest place where it does.
    const QScreen* screen = QGuiApplication::screenAt(DesignPlace);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
    // A top-level move places the frame's corner.
    move(FitIntoArea(QRect(DesignPlace, size().grownBy(frame)), available));
}

void TForm1::PlaceOnScreenWithItsFrame() {
    // Where the window system tells the frame's size before the window appears, the
    // place is made exact; elsewhere the design's frame, taken at creation, stands.
    if (const QWindow* window = windowHandle(); window != nullptr && !window->frameMargins().isNull()) {
        PlaceOnScreen(window->frameMargins());
    }
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width();
    const int grown = w - DesignWidth;
    for (int row = 0; row < RowCount; ++row) {
        Panel(row)->setGeometry(0, row * RowHeight, w, RowHeight);
    }
    m_combo->setGeometry(PortBoxPlace.translated(grown, 0));
    m_dalej->setGeometry(DalejPlace.translated(grown, 0));

    // Aligned to the bottom inside the panel's bevel.
    m_progres->setGeometry(1, RowHeight - 1 - GaugeHeight, w - 2, GaugeHeight);
    const int statusTop = height() - StatusBarHeight;
    const int bottomTop = statusTop - BottomBarHeight;
    m_statusBar->setGeometry(0, statusTop, w, StatusBarHeight);
    m_bottom->setGeometry(0, bottomTop, w, BottomBarHeight);
    const int imageTop = RowCount * RowHeight;
    m_image->setGeometry(0, imageTop, w, std::max(0, bottomTop - imageTop));
    LayoutStatusBox();
}

void TForm1::ShowProgres(bool visible) {
    m_progres->setVisible(visible);
    // While the bar shows, the caption is centred above it, so that the bar never
    // covers its descenders.
    Panel(5)->KeepCaptionAbove(visible ? GaugeHeight + 1 : 0);
}

void TForm1::LayoutStatusBox() {
    QRect box = StatusBoxPlace.translated(width() - DesignWidth, 0);
    // The box grows downwards for a text longer than its three lines (the reason
    // of a time-out), as far as the picture reaches.
    const int margin = qRound(m_memo->document()->documentMargin());
    const QRect text = m_memo->fontMetrics().boundingRect(QRect(0, 0, box.width() - 2 * margin, 1 << 20),
                                                          Qt::TextWordWrap, m_memo->toPlainText());
    const int room = std::max(box.height(), m_image->geometry().bottom() - box.top());
    box.setHeight(std::clamp(text.height() + 2 * margin, box.height(), room));
    m_memo->setGeometry(box);
}
