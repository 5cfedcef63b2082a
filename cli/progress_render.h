#pragma once

#include <cstdint>
#include <string>

// Where the writing of the records stands, as the console shows it.
struct TProgressFigures {
    int Done = 0; // records acknowledged
    int Total = 0;
    std::uint64_t BytesDone = 0; // image data bytes in the acknowledged records
    std::uint64_t BytesTotal = 0;
    double ElapsedSeconds = 0; // since the writing began
};

int ProgressPercent(const TProgressFigures& figures);
// "1.5 kB/s"; "-- kB/s" while no rate can be told yet.
std::string FormatRate(const TProgressFigures& figures);
// "m:ss" (or "h:mm:ss") still to go; "-:--" while unknown.
std::string FormatTimeLeft(const TProgressFigures& figures);

// One line of a terminal, without the carriage return that redraws it:
// "[#####.....]  120/943 records  12%  10.3 kB/s  0:18 left"; never more than
// width - 1 columns: a narrow terminal gets fewer details, then only the percentage.
std::string FormatProgressBar(const TProgressFigures& figures, int width);
// A plain line for logs and pipes: "progress: 120/943 records (12%)".
std::string FormatProgressLine(const TProgressFigures& figures);

// Decides what to print as the figures change: a bar redrawn in place (at most
// ten times a second, and whenever a record is the last one), or a plain line at
// every tenth of the way.
class TProgressReporter {
public:
    enum class TStyle { Bar, Lines };
    TProgressReporter(TStyle style, int width) : m_style(style), m_width(width) {}

    // The text to write now (empty for nothing); nowSeconds paces the redraws.
    std::string Update(const TProgressFigures& figures, double nowSeconds);
    // Ends a bar line so that later output starts on a line of its own.
    std::string Finish();
    // The bar's line was cleared by other output: draw it again at the next update.
    void Invalidate() { m_drawn = false; }

private:
    TStyle m_style;
    int m_width;
    bool m_drawn = false;
    int m_lastDone = -1;
    double m_lastDraw = 0;
    int m_lastTenth = -1;
};
