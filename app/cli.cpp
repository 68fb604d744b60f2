// SPDX-License-Identifier: MIT
#include "app/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "rigcal/rigcal.h"

namespace rigcal::cli {

namespace {

// Counts runs of non-space characters, so "N FILE" gives 2, while null or an empty text gives 0.
// Only ' ' separates words.
std::size_t count_words(const char* text) {
    std::size_t n = 0;
    for (bool in_word = false; text != nullptr && *text != '\0'; ++text) {
        const bool letter = *text != ' ';
        if (letter && !in_word) ++n;
        in_word = letter;
    }
    return n;
}

const option* find_option(const syntax& s, const std::string& name) {
    for (const option& o : s.options)
        if (name == o.name) return &o;
    return nullptr;
}

}  // namespace

void refuse(const syntax& s, const std::string& why) {
    throw usage_error(s.program + ": " + why + "\n" + s.usage_line);
}

parsed parse(const syntax& s, int argc, const char* const* argv) {
    parsed result;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Tested before the "--" prefix, since "-h" would otherwise be taken as a plain argument,
        // as every other single-dash word is.
        if (!options_ended && std::strcmp(arg, "-h") == 0) {
            result.what = action::help;
            continue;
        }
        if (options_ended || std::strncmp(arg, "--", 2) != 0) {
            result.plain.push_back(arg);
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            options_ended = true;
            continue;
        }
        // Splits at the first '=', so "--plot=a=b" has the name "--plot" and the value "a=b". The
        // values stay pointers into argv.
        const char* equals = std::strchr(arg, '=');
        const std::string name = equals ? std::string(arg, equals) : std::string(arg);
        const option* o = find_option(s, name);
        if (o == nullptr) refuse(s, std::string("unknown option \"") + arg + "\"");
        const std::size_t wanted = count_words(o->values);
        std::vector<const char*> values;
        if (wanted == 0) {
            if (equals != nullptr) refuse(s, "option \"" + name + "\" takes no value");
        } else {
            if (equals != nullptr) values.push_back(equals + 1);
            // The next arguments are taken whatever they look like: "--plot --help" makes "--help"
            // the value of --plot. Advancing i here keeps the outer loop from reading them again.
            while (values.size() < wanted && i + 1 < argc)
                values.push_back(argv[++i]);
            if (values.size() < wanted)
                refuse(s, "option \"" + name + "\" needs " + (wanted == 1 ? "a value" : "values") +
                              " (" + o->values + ")");
        }
        // An empty std::function throws when called, so entries without one must leave the loop
        // body here.
        if (!o->apply) {
            if (name == "--help") result.what = action::help;
            // Help wins over the version, whichever comes first.
            if (name == "--version" && result.what != action::help) result.what = action::version;
            continue;
        }
        try {
            // Runs at once, in command-line order, so the effects of earlier options stand when a
            // later one is refused. Without values the pointer may be null and must not be read.
            o->apply(values.data());
        } catch (const refused& r) {
            refuse(s, r.what());
        }
    }
    return result;
}

std::string help_text(const syntax& s) {
    std::string text = s.head;
    for (const option& o : s.options) {
        std::string left =
            std::string("  ") + o.name + (o.values ? std::string(" ") + o.values : "");
        // With column 20, "  --plot FILE" (13 characters) is padded to 20; a left part of 20 or
        // more gets one space, so the explanation never touches it.
        left.resize(left.size() < s.column ? s.column : left.size() + 1, ' ');
        text += left;
        for (const char* p = o.help; *p != '\0'; ++p) {
            text += *p;
            if (*p == '\n') text += std::string(s.column, ' ');
        }
        text += '\n';
    }
    return text + s.tail;
}

std::string answer_text(const parsed& p, const syntax& s) {
    // Every action but help gives the version line, so callers must deal with run beforehand.
    return p.what == action::help ? help_text(s) : s.program + " " + rigcal::version() + "\n";
}

bool put(std::FILE* stream, const std::string& text) {
    // fwrite may only fill the buffer, so a full disk can first show at fflush.
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
           std::fflush(stream) == 0 && !std::ferror(stream);
}

int failed(std::FILE* err, const std::string& message) {
    std::fputs(message.c_str(), err);
    std::fflush(err);
    return -1;
}

int put_output(const std::string& program, std::FILE* out, std::FILE* err,
               const std::string& text) {
    if (put(out, text)) return 0;
    return failed(err,
                  program + ": unable to write standard output: " + std::strerror(errno) + "\n");
}

}  // namespace rigcal::cli
