// SPDX-License-Identifier: MIT
// The command-line convention of rigcal, rigcal-synth and rigcal-project, from one table of
// options per program.
//
// Options are the arguments that begin with "--", wherever they stand; "--" itself ends the
// options, so that every argument after it is a plain argument, and "-h" is --help. An option
// that takes a value takes it as the next argument or after "=" ("--plot fit.svg",
// "--plot=fit.svg"); an option of two values ("--holdout N FILE") takes the first after "=" or
// as the next argument and the second as the argument after that. Every refusal is one line
// naming the program and the fault, then the program's usage line.
#pragma once

#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "rigcal/types.h"

namespace rigcal::cli {

// A command line that means nothing: what() is the whole text to print, the usage line
// included.
class usage_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What an option's apply function throws for a value or a repetition it refuses: the reason
// alone, without the program's name and the usage line, which the parser adds.
class refused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct option {
    const char* name;    // with its leading "--"
    const char* values;  // the value names, one word each ("FILE", "N FILE"), or null
    const char* help;    // the explanation; a '\n' starts a continuation line
    // Receives the values (none for an option without one) and may throw refused. Null for
    // --help and --version, which the parser handles itself.
    std::function<void(const char* const* values)> apply;
};

struct syntax {
    std::string program;     // the name that begins every message
    std::string usage_line;  // the line after every refusal, with its '\n'
    std::string head;        // the text of --help before the options
    std::string tail;        // the text of --help after them
    std::size_t column;      // where the explanations of --help begin
    std::vector<option> options;
};

enum class action { run, help, version };

struct parsed {
    action what = action::run;
    std::vector<const char*> plain;  // the plain arguments, in order
};

// Reads argv[1 .. argc-1]. Throws usage_error for an unknown option, an option without its
// value or with a value it does not take, and whatever an apply function refuses.
parsed parse(const syntax& s, int argc, const char* const* argv);

// The message of a command line that means nothing, as the parser throws it.
[[noreturn]] void refuse(const syntax& s, const std::string& why);

// The text of --help: the head, every option of the table with its explanation, the tail.
std::string help_text(const syntax& s);

// What -h, --help or --version asked for: the text of --help, or "PROGRAM VERSION\n".
std::string answer_text(const parsed& p, const syntax& s);

// Writes text to the stream and flushes it; false when it did not all arrive.
bool put(std::FILE* stream, const std::string& text);

// Writes the message to err, flushes it and returns -1, the exit status of a failure.
int failed(std::FILE* err, const std::string& message);

// Writes text to standard output (out): 0, or -1 after "PROGRAM: unable to write standard
// output: REASON" on err when it did not all arrive.
int put_output(const std::string& program, std::FILE* out, std::FILE* err, const std::string& text);

// What a library call returns, its failure's message given the program's name.
template <typename F>
auto named(const std::string& program, F call) {
    try {
        return call();
    } catch (const rigcal::error& e) {
        throw rigcal::error(e.code(), program + ": " + e.what());
    }
}

// The exit status of a program's work (body returns it), a library failure's message (which
// names the program already) or "PROGRAM: out of memory" reported on err as -1.
template <typename F>
int reported(const std::string& program, std::FILE* err, F body) {
    try {
        return body();
    } catch (const rigcal::error& e) {
        return failed(err, e.what());
    } catch (const std::bad_alloc&) {
        return failed(err, program + ": out of memory\n");
    }
}

}  // namespace rigcal::cli
