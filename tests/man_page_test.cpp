// SPDX-License-Identifier: MIT
// The manual pages as the build renders them: each one passes groff with every warning on, each
// program's page documents every option that its --help lists, and the pages hold every
// message that the programs can print.
//
// Which messages: the manual's table of rigcal's messages (docs/usage.md) is what users are
// pointed to, so rigcal(1) must hold each of its texts. The table is written by hand and leaves
// some out, so the sources are read too: every string literal of the programs' code that is a whole
// line of a message (it begins with a word or a printf conversion and ends in a line break;
// the report's lines begin with blanks or a line break) must appear in one of the pages, each
// fixed piece between its conversions, so that a new message without documentation fails
// here.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

const char* const kPages[] = {
    "rigcal.1", "rigcal-synth.1",  "rigcal-project.1", "rigcal-check.1",     "rigcal-diff.1",
    "rigcal.5", "rigcal-target.1", "rigcal-detect.1",  "rigcal-undistort.1", "rigcal-target.5"};

std::string page_path(const std::string& page) {
    return std::string(RIGCAL_MAN_DIR) + "/" + page;
}

// The page as plain text, without hyphenation and with lines so long that no paragraph is
// broken: a text that the page holds is then found whatever the width of a terminal.
std::string rendered(const std::string& page) {
    const process_result r =
        run_process(RIGCAL_GROFF, "groff",
                    {"-man", "-t", "-Tascii", "-P-cbou", "-rHY=0", "-rLL=20000n", page_path(page)});
    EXPECT_EQ(r.status, 0) << page << ": " << r.err;
    return r.out;
}

// Every run of white space as one blank, with none at either end.
std::string squeezed(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string page_name(const testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class ManPage : public testing::TestWithParam<const char*> {};

TEST_P(ManPage, RendersWithoutWarnings) {
    const process_result r =
        run_process(RIGCAL_GROFF, "groff", {"-man", "-ww", "-z", "-t", page_path(GetParam())});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(ManPages, ManPage, testing::ValuesIn(kPages), page_name);

struct program_page {
    const char* name;
    const char* binary;
    const char* page;
};

// The left column of the option lines of a --help text: an option with its value names, such
// as "--camera FILE" or "--holdout N FILE", set off from its explanation by two blanks.
std::vector<std::string> options_of_help(const std::string& help) {
    std::vector<std::string> options;
    for (const std::string& line : lines_of(help))
        if (line.rfind("  --", 0) == 0) options.push_back(line.substr(2, line.find("  ", 2) - 2));
    return options;
}

// The lines of the page's OPTIONS section, without their indentation.
std::vector<std::string> options_section(const std::string& text) {
    std::vector<std::string> section;
    bool inside = false;
    for (const std::string& line : lines_of(text)) {
        const bool heading = !line.empty() && std::isupper(static_cast<unsigned char>(line[0]));
        if (heading) inside = line == "OPTIONS";
        const std::size_t start = line.find_first_not_of(' ');
        if (inside && !heading && start != std::string::npos) section.push_back(line.substr(start));
    }
    return section;
}

void PrintTo(const program_page& p, std::ostream* out) {
    *out << p.page;
}

class ProgramPage : public testing::TestWithParam<program_page> {};

// Each option of --help heads an entry of OPTIONS, spelt as --help spells it with its values:
// the entry's first line is the option, or the option followed by a comma and another form.
TEST_P(ProgramPage, DocumentsEveryOptionOfHelp) {
    const program_page& p = GetParam();
    const process_result help = run_process(p.binary, p.name, {"--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    const std::vector<std::string> options = options_of_help(help.out);
    ASSERT_GE(options.size(), 3u) << help.out;
    const std::vector<std::string> section = options_section(rendered(p.page));
    ASSERT_FALSE(section.empty()) << p.page << " has no OPTIONS section";
    for (const std::string& option : options) {
        bool found = false;
        for (const std::string& line : section)
            found = found || line == option || line.rfind(option + ",", 0) == 0;
        EXPECT_TRUE(found) << p.page << " does not document \"" << option << "\"";
    }
}

const program_page kProgramPages[] = {
    {"rigcal", RIGCAL_BINARY, "rigcal.1"},
    {"rigcal-synth", RIGCAL_SYNTH_BINARY, "rigcal-synth.1"},
    {"rigcal-project", RIGCAL_PROJECT_BINARY, "rigcal-project.1"},
    {"rigcal-check", RIGCAL_CHECK_BINARY, "rigcal-check.1"},
    {"rigcal-diff", RIGCAL_DIFF_BINARY, "rigcal-diff.1"},
#ifdef RIGCAL_DETECT_BINARY
    {"rigcal-target", RIGCAL_TARGET_BINARY, "rigcal-target.1"},
    {"rigcal-detect", RIGCAL_DETECT_BINARY, "rigcal-detect.1"},
    {"rigcal-undistort", RIGCAL_UNDISTORT_BINARY, "rigcal-undistort.1"},
#endif
};

INSTANTIATE_TEST_SUITE_P(ManPages, ProgramPage, testing::ValuesIn(kProgramPages),
                         [](const testing::TestParamInfo<program_page>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

std::string manual_page(const char* name) {
    return read_file(std::string(RIGCAL_SOURCE_DIR) + "/docs/" + name);
}

// The texts in backquotes of the manual's table of messages, first column, and of the
// paragraph on exhausted memory after it; a "..." that ends one stands for what follows.
std::vector<std::string> manual_messages(const std::string& text) {
    const std::size_t start = text.find("## Exit status and errors");
    if (start == std::string::npos) return {};
    const std::size_t end = text.find("\n## ", start + 1);
    std::vector<std::string> cells;
    for (const std::string& line : lines_of(text.substr(start, end - start))) {
        if (line.rfind("| `", 0) != 0) continue;
        const std::size_t bar = line.find(" | ", 1);
        cells.push_back(line.substr(1, bar - 1));
    }
    const std::size_t memory = text.find("Messages for exhausted memory", start);
    if (memory < end) cells.push_back(text.substr(memory, text.find("\n\n", memory) - memory));

    std::vector<std::string> messages;
    for (const std::string& cell : cells) {
        const std::string flat = squeezed(cell);
        for (std::size_t open = flat.find('`'); open != std::string::npos;) {
            const std::size_t close = flat.find('`', open + 1);
            if (close == std::string::npos) break;
            std::string message = flat.substr(open + 1, close - open - 1);
            if (message.size() > 4 && message.compare(message.size() - 4, 4, " ...") == 0)
                message.resize(message.size() - 4);
            messages.push_back(message);
            open = flat.find('`', close + 1);
        }
    }
    return messages;
}

TEST(ManPages, RigcalHoldsEveryMessageOfTheManual) {
    const std::vector<std::string> messages = manual_messages(manual_page("usage.md"));
    ASSERT_GE(messages.size(), 30u);
    const std::string page = squeezed(rendered("rigcal.1"));
    for (const std::string& message : messages)
        EXPECT_NE(page.find(message), std::string::npos)
            << "rigcal.1 does not hold the manual's message \"" << message << "\"";
}

// The string literals of a C++ source as written, escapes included, with comments left out
// and literals that follow one another joined into one.
std::vector<std::string> string_literals(const std::string& code) {
    std::vector<std::string> literals;
    bool joining = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
            i = code.find('\n', i);
            if (i == std::string::npos) break;
        } else if (c == '/' && i + 1 < code.size() && code[i + 1] == '*') {
            i = code.find("*/", i + 2);
            if (i == std::string::npos) break;
            ++i;
        } else if (c == '\'' || c == '"') {
            std::string text;
            std::size_t j = i + 1;
            for (; j < code.size() && code[j] != c; ++j) {
                if (code[j] == '\\' && j + 1 < code.size()) text += code[j++];
                text += code[j];
            }
            i = j;
            if (c == '\'') continue;
            if (joining) {
                literals.back() += text;
            } else {
                literals.push_back(text);
            }
            // A literal that follows after white space alone continues this one.
            const std::size_t next = code.find_first_not_of(" \t\n", i + 1);
            joining = next != std::string::npos && code[next] == '"';
            if (joining) i = next - 1;
            continue;
        }
        joining = false;
    }
    return literals;
}

std::string unescaped(const std::string& literal) {
    std::string text;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] != '\\' || i + 1 == literal.size()) {
            text += literal[i];
            continue;
        }
        const char e = literal[++i];
        text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
    }
    return text;
}

// A literal that is a whole line of a message, or its last line: it begins with a letter or a
// conversion (the program's name) and ends in a line break. The usage summaries, which the
// options test covers, are not messages.
bool is_message(const std::string& literal) {
    if (literal.size() < 3 || literal.compare(literal.size() - 2, 2, "\\n") != 0) return false;
    if (literal.rfind("usage:", 0) == 0) return false;
    return std::isalpha(static_cast<unsigned char>(literal[0])) || literal[0] == '%';
}

// The literals that open a message that a function completes: the first text argument of a
// call that adds the program's name and the line break itself (rigcal-project's fail, the
// option parser's refusals, the readers' fail functions). They need no trailing line break to
// be messages.
std::vector<std::string> completed_messages(const std::string& code) {
    static const char* const kCalls[] = {"fail(",    "fail_file(",   "refuse(",
                                         "refused(", "input_error{", "usage_error("};
    std::vector<std::string> messages;
    for (const char* call : kCalls) {
        for (std::size_t at = code.find(call); at != std::string::npos;
             at = code.find(call, at + 1)) {
            // The call's arguments up to its first literal, on the same statement.
            const std::size_t open = at + std::strlen(call);
            const std::size_t quote = code.find('"', open);
            const std::size_t stop = code.find_first_of(";{}", open);
            if (quote == std::string::npos || (stop != std::string::npos && stop < quote)) continue;
            // Only names and commas before the literal: no literal of a nested call.
            std::string before = code.substr(open, quote - open);
            for (std::size_t k; (k = before.find("std::string(")) != std::string::npos;)
                before.erase(k, 12);
            if (before.find('(') != std::string::npos) continue;
            const std::vector<std::string> literals = string_literals(code.substr(quote));
            if (literals.empty()) continue;
            const std::string& literal = literals.front();
            if (!literal.empty() && std::isalpha(static_cast<unsigned char>(literal[0])))
                messages.push_back(literal);
        }
    }
    return messages;
}

// The length of the printf conversion at text[i], a '%', or 0 when none begins there.
std::size_t conversion_length(const std::string& text, std::size_t i) {
    std::size_t j = i + 1;
    const auto skip = [&text, &j](const char* set) {
        while (j < text.size() && std::strchr(set, text[j]) != nullptr && text[j] != '\0')
            ++j;
    };
    skip("-+ #0");
    skip("*0123456789");
    if (j < text.size() && text[j] == '.') {
        ++j;
        skip("*0123456789");
    }
    skip("hlLzjt");
    if (j < text.size() && std::strchr("diouxXeEfFgGaAcsp%", text[j]) != nullptr && text[j] != '\0')
        return j + 1 - i;
    return 0;
}

// The fixed pieces of a message between its printf conversions and line breaks, those that
// hold a word.
std::vector<std::string> fixed_pieces(const std::string& literal) {
    const std::string text = unescaped(literal);
    std::vector<std::string> pieces;
    std::string piece;
    const auto finish = [&pieces, &piece] {
        const std::string flat = squeezed(piece);
        piece.clear();
        for (const char c : flat)
            if (std::isalpha(static_cast<unsigned char>(c))) {
                pieces.push_back(flat);
                return;
            }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t conversion = text[i] == '%' ? conversion_length(text, i) : 0;
        if (conversion == 2 && text[i + 1] == '%') {
            piece += '%';
            ++i;
        } else if (conversion > 0 || text[i] == '\n') {
            finish();
            if (conversion > 0) i += conversion - 1;
        } else {
            piece += text[i];
        }
    }
    finish();
    return pieces;
}

// The sources of the programs and their libraries: every .cpp and .h below the source folder
// but the tests, the fuzz targets, the benchmark, the examples and any build tree.
std::vector<std::filesystem::path> program_sources() {
    namespace fs = std::filesystem;
    const fs::path root = RIGCAL_SOURCE_DIR;
    std::vector<fs::path> sources;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path& path = it->path();
        if (it->is_directory()) {
            const std::string name = path.filename().string();
            if (name == "tests" || name == "fuzz" || name == "bench" || name == "examples" ||
                name[0] == '.' || fs::exists(path / "CMakeCache.txt"))
                it.disable_recursion_pending();
        } else if (path.extension() == ".cpp" || path.extension() == ".h") {
            sources.push_back(path);
        }
    }
    return sources;
}

TEST(ManPages, HoldEveryMessageOfTheSources) {
    std::string pages;
    for (const char* page : kPages)
        pages += squeezed(rendered(page)) + "\n";
    int messages = 0;
    for (const std::filesystem::path& source : program_sources()) {
        const std::string code = read_file(source.string());
        std::vector<std::string> literals;
        for (const std::string& literal : string_literals(code))
            if (is_message(literal)) literals.push_back(literal);
        for (const std::string& literal : completed_messages(code))
            literals.push_back(literal);
        for (const std::string& literal : literals) {
            ++messages;
            for (const std::string& piece : fixed_pieces(literal))
                EXPECT_NE(pages.find(piece), std::string::npos)
                    << "no page holds \"" << piece << "\" of the message \"" << literal << "\" in "
                    << source.lexically_relative(RIGCAL_SOURCE_DIR).string();
        }
    }
    // The programs print far more messages than this; fewer would mean the sources were missed.
    EXPECT_GE(messages, 40);
}

// The scan itself: a message split over several literals and around comments is one, report
// lines and usage texts are none.
TEST(ManPages, MessagesAreTakenWholeFromTheSources) {
    const std::string code =
        "// \"not a literal\\n\"\n"
        "throw rigcal::error(format_message(\"%s: camera file \\\"%s\\\", line %d: \"\n"
        "                                 \"%s\\n\", a, b, c, d)); /* \"nor this\\n\" */\n"
        "std::fprintf(out, \"       f = %.6lf  [mm]\\n\\n\", f);\n"
        "const char* u = \"usage: x [options]\\n\"; char q = '\"';\n"
        "fail(\"solve_system: matrix M has more columns than rows\\n\");\n"
        "warn(\"w: %d of %-3zu lie outside the %.17g x %*.*lf frame, 100%%\\n\");\n";
    std::vector<std::string> messages;
    for (const std::string& literal : string_literals(code))
        if (is_message(literal)) messages.push_back(literal);
    ASSERT_EQ(messages.size(), 3u);
    // Messages that a function completes with the program's name and the line break.
    EXPECT_EQ(completed_messages("return fail(err, std::string(\"unable to read it: \") + x);\n"
                                 "refuse(s, \"option \\\"\" + name + \"\\\" takes no value\");\n"
                                 "fail(err, text);  // \"no literal\"\n"),
              (std::vector<std::string>{"unable to read it: ", "option \\\""}));
    EXPECT_EQ(fixed_pieces(messages[0]),
              (std::vector<std::string>{": camera file \"", "\", line"}));
    EXPECT_EQ(fixed_pieces(messages[1]),
              (std::vector<std::string>{"solve_system: matrix M has more columns than rows"}));
    EXPECT_EQ(fixed_pieces(messages[2]),
              (std::vector<std::string>{"w:", "of", "lie outside the", "x", "frame, 100%"}));
}

}  // namespace

namespace {

// The manual's listing of the consumer program is that file, byte for byte.
TEST(Manual, ListsTheConsumerProgramAsItIs) {
    const std::string text = manual_page("library.md");
    const std::size_t heading = text.find("\n## The C++ library");
    ASSERT_NE(heading, std::string::npos);
    const std::size_t start = text.find("```cpp\n", heading);
    ASSERT_NE(start, std::string::npos);
    const std::size_t end = text.find("```", start + 7);
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(text.substr(heading, start - heading).find("`examples/consumer/main.cpp`"),
              std::string::npos);
    EXPECT_EQ(text.substr(start + 7, end - start - 7),
              read_file(std::string(RIGCAL_SOURCE_DIR) + "/examples/consumer/main.cpp"));
}

}  // namespace
