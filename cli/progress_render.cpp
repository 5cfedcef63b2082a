/*
 * Derives the percentage, rate and time left from the progress figures. These are laid out either
 * as a bar fitted to the terminal width or as a plain line. TProgressReporter decides when a new
 * one is worth printing and remembers what it last drew. Both the rate and the time left rest on
 * bytes done divided by elapsed seconds.
 */
#include "cli/progress_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Before this much time has passed, or while no bytes are done, the rate counts as unknown (0).
constexpr double kMinElapsedForRate = 0.2;

double BytesPerSecond(const TProgressFigures& figures) {
    if (figures.ElapsedSeconds < kMinElapsedForRate || figures.BytesDone == 0) {
        return 0;
    }
    return static_cast<double>(figures.BytesDone) / figures.ElapsedSeconds;
}

std::string FormatDuration(double seconds) {
    // Negative seconds count as zero and the value is rounded to whole seconds: 3725.4 gives
    // "1:02:05", 75 gives "1:15".
    const auto total = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    }
    return text;
}

constexpr int kMinBarWidth = 10;
constexpr int kMaxBarWidth = 50;

} // namespace

int ProgressPercent(const TProgressFigures& figures) {
    if (figures.Total <= 0) {
        return 0;
    }
    const int done = std::clamp(figures.Done, 0, figures.Total);
    // Done is clamped into 0..Total and multiplied in 64 bits so large counts cannot overflow; the
    // result rounds down, so 120 of 943 gives 12.
    return static_cast<int>(static_cast<long long>(done) * 100 / figures.Total);
}

std::string FormatRate(const TProgressFigures& figures) {
    const double rate = BytesPerSecond(figures);
    if (rate <= 0) {
        return "-- kB/s";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f kB/s", rate / 1000.0);
    return text;
}

std::string FormatTimeLeft(const TProgressFigures& figures) {
    // A finished write shows 0:00 left even when no rate exists yet.
    if (figures.Total > 0 && figures.Done >= figures.Total) {
        return FormatDuration(0);
    }
    const double rate = BytesPerSecond(figures);
    // BytesDone above BytesTotal would wrap the unsigned difference, so that case is reported as
    // unknown.
    if (rate <= 0 || figures.BytesTotal < figures.BytesDone) {
        return "-:--";
    }
    return FormatDuration(static_cast<double>(figures.BytesTotal - figures.BytesDone) / rate);
}

std::string FormatProgressBar(const TProgressFigures& figures, int width) {
    const std::string counts =
        std::to_string(std::max(0, figures.Done)) + "/" + std::to_string(figures.Total);
    const std::string percent = std::to_string(ProgressPercent(figures)) + "%";
    // The last column stays free (a terminal wraps at it); a narrower terminal loses
    // the details first, then the bar, so a redraw never wraps and scrolls.
    const int columns = width - 1;
    const std::string tails[] = {
        "  " + counts + " records  " + percent + "  " + FormatRate(figures) + "  " + FormatTimeLeft(figures) +
            " left",
        "  " + counts + " records  " + percent + "  " + FormatTimeLeft(figures) + " left",
        "  " + counts + "  " + percent,
        " " + percent,
    };
    for (const std::string& tail : tails) {
        // Two columns go to the brackets; a tail that leaves fewer than ten bar columns gives way
        // to the next shorter one. Example: width 80 gives 79 columns, and a 50-character full
        // tail leaves room for a 27-column bar.
        const int room = columns - static_cast<int>(tail.size()) - 2;
        if (room < kMinBarWidth) {
            continue;
        }
        const int barWidth = std::min(room, kMaxBarWidth);
        // Filled rounds down, so the bar is only full at 100%.
        const int filled = barWidth * ProgressPercent(figures) / 100;
        std::string bar = "[";
        bar.append(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(barWidth - filled), '.');
        bar += "]";
        return bar + tail;
    }
    // When no tail fits, only the percentage remains, cut to the columns; it is empty when width
    // is 1 or less.
    return percent.substr(0, static_cast<std::size_t>(std::max(columns, 0)));
}

std::string FormatProgressLine(const TProgressFigures& figures) {
    return "progress: " + std::to_string(std::max(0, figures.Done)) + "/" + std::to_string(figures.Total) +
           " records (" + std::to_string(ProgressPercent(figures)) + "%)";
}

std::string TProgressReporter::Update(const TProgressFigures& figures, double nowSeconds) {
    const bool last = figures.Total > 0 && figures.Done >= figures.Total;
    if (m_style == TStyle::Lines) {
        // One line per tenth of the way: 0..9% is tenth 0, so the first update always prints
        // (m_lastTenth starts at -1), then again at 10%, 20% and so on up to 100%.
        const int tenth = figures.Total > 0 ? ProgressPercent(figures) / 10 : 0;
        if (tenth == m_lastTenth) {
            return {};
        }
        m_lastTenth = tenth;
        m_lastDone = figures.Done;
        return FormatProgressLine(figures) + "\n";
    }
    const bool changed = figures.Done != m_lastDone;
    const double sinceDraw = nowSeconds - m_lastDraw;
    // Redraw on news at most ten times a second; once a second anyway, for the
    // rate and the time left; and always for the first and the last record.
    const bool due = !m_drawn || (changed && (last || sinceDraw >= 0.1)) || sinceDraw >= 1.0;
    if (!due) {
        return {};
    }
    m_drawn = true;
    m_lastDone = figures.Done;
    m_lastDraw = nowSeconds;
    // The escape clears the rest of the line, so a shorter bar leaves nothing of the previous one
    // behind.
    return "\r" + FormatProgressBar(figures, m_width) + "\x1b[K";
}

std::string TProgressReporter::Finish() {
    if (m_style == TStyle::Bar && m_drawn) {
        m_drawn = false;
        return "\n";
    }
    return {};
}
