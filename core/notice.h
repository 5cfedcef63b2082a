#pragma once

#include <string>

// Messages for the user that the core cannot show itself: the GUI shows them as a
// plain message box, the console front end prints them.
class INoticeSink {
public:
    virtual ~INoticeSink() = default;
    virtual void ShowNotice(const std::string& text) = 0;
};

// For callers that have nobody to tell (tools, benchmarks).
class TSilentNotices final : public INoticeSink {
public:
    void ShowNotice(const std::string&) override {}
};
