/*
 * Captures a gang port's output as lines behind a mutex. The run's thread writes, while the gang's
 * thread takes the finished lines or reads the line in progress. TPortConsole attaches one capture
 * to each of its two streams.
 */
#include "cli/port_console.h"

std::vector<std::string> TLineCapture::TakeLines() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> lines;
    lines.swap(m_lines);
    return lines;
}

std::string TLineCapture::Partial() const {
    std::lock_guard lock(m_mutex);
    return m_partial;
}

TLineCapture::int_type TLineCapture::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        std::lock_guard lock(m_mutex);
        Put(traits_type::to_char_type(c));
    }
    return traits_type::not_eof(c);
}

std::streamsize TLineCapture::xsputn(const char* text, std::streamsize count) {
    std::lock_guard lock(m_mutex);
    for (std::streamsize i = 0; i < count; ++i) {
        Put(text[i]);
    }
    return count;
}

void TLineCapture::Put(char c) {
    if (c == '\n') {
        // A moved-from string has unspecified contents, so clearing it makes the next line start
        // empty.
        m_lines.push_back(std::move(m_partial));
        m_partial.clear();
    } else if (c == '\r') {
        m_partial.clear();
    } else {
        m_partial.push_back(c);
    }
}

TPortConsole::TPortConsole(bool outIsTerminal, int width) : m_outIsTerminal(outIsTerminal), m_width(width) {}
