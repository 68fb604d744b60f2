// The one error type of a run that cannot go on.
//
// A stage that meets an unrecoverable condition throws calib_error. Its what() is the whole
// text that the run prints for that failure, line breaks included: the lines that the matrix
// toolkit wrote about a failed solve first, when there are any, then the stage's own message.
// Only the top of the run prints it, on the standard error stream, and turns it into exit
// status -1, so nothing reaches the standard output stream of a failed run.
#pragma once

#include <stdexcept>
#include <string>

class calib_error : public std::runtime_error {
  public:
    explicit calib_error(const std::string& message) : std::runtime_error(message) {}
    calib_error(const std::string& toolkit_lines, const std::string& message)
        : std::runtime_error(toolkit_lines + message), toolkit_lines_(toolkit_lines) {}

    // The part of what() that the matrix toolkit wrote; empty for most failures.
    const std::string& toolkit_lines() const { return toolkit_lines_; }

  private:
    std::string toolkit_lines_;
};

// A calib_error for storage that could not be had: a run cannot go on without it, whatever
// else it might try.
class allocation_error : public calib_error {
  public:
    using calib_error::calib_error;
};

// Builds the message of a calib_error from a printf format.
[[gnu::format(printf, 1, 2)]] std::string format_message(const char* format, ...);
