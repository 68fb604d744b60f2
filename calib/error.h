// The one error type of a run that cannot go on.
//
// A stage that meets an unrecoverable condition throws calib_error with the exact text the
// user is to see, line breaks included. Only the top of the run prints it, on the standard
// error stream, and turns it into exit status -1, so nothing reaches the standard output
// stream of a failed run.
#pragma once

#include <string>
#include <utility>

class calib_error {
  public:
    explicit calib_error(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }

  private:
    std::string message_;
};

// Builds the message of a calib_error from a printf format.
[[gnu::format(printf, 1, 2)]] std::string format_message(const char* format, ...);
