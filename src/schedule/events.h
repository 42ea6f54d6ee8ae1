// What the schedule computation needs from its caller besides the host's data: progress, the stop
// message for a failed statement, the clipboard and warnings. The procedure adapts its user
// interface to this; tests record the calls.
#pragma once

#include <string_view>

namespace kolva::schedule {

class Events {
  public:
    virtual ~Events() = default;
    // Sets the progress window's title to `title`, then advances progress by one step.
    virtual void advance(std::string_view title) = 0;
    // The stop message for a failed statement; true when the user goes on, false to end the
    // program.
    virtual bool stop(std::string_view text) = 0;
    virtual void setClipboard(std::string_view text) = 0;
    // The projection stopped on a safety limit rather than at pay-off.
    virtual void warning(std::string_view text) = 0;
};

}  // namespace kolva::schedule
