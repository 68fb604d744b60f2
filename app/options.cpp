#include "app/options.h"

#include <cstring>
#include <vector>

namespace {

// What an option's apply function throws for a value or a repetition it refuses: the message
// without the program's name and the syntax line, which the parser adds.
class option_refused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct option {
    const char* name;        // with its leading "--"
    const char* value_name;  // null for an option without a value
    const char* help;
    void (*apply)(command_line& line, const char* value);
};

const option kOptions[] = {
    {"--help", nullptr, "print this summary and exit",
     [](command_line& line, const char*) { line.help = true; }},
    {"--version", nullptr, "print the version and exit",
     [](command_line& line, const char*) { line.version = true; }},
    {"--camera", "FILE", "the camera of a camera file, in place of the camera type",
     [](command_line& line, const char* value) {
         if (line.camera_path != nullptr) throw option_refused("option \"--camera\" given twice");
         line.camera_path = value;
     }},
    {"--residuals", "FILE", "write each point's residual to FILE as CSV",
     [](command_line& line, const char* value) { line.residuals_path = value; }},
    {"--plot", "FILE", "draw the fit as an SVG picture in FILE",
     [](command_line& line, const char* value) { line.plot_path = value; }},
    {"--json", "FILE", "write the whole calibration to FILE as JSON",
     [](command_line& line, const char* value) { line.json_path = value; }},
    {"--opencv", "FILE", "write the camera in the vision library's model to FILE (YAML)",
     [](command_line& line, const char* value) { line.opencv_path = value; }},
    {"--ros", "FILE", "write the camera to FILE as a ROS camera_info YAML file",
     [](command_line& line, const char* value) { line.ros_path = value; }},
    {"--full", nullptr, "refine all parameters together and report their standard deviations",
     [](command_line& line, const char*) { line.full = true; }},
    {"--fit-center", nullptr, "as --full, and refine the image centre Cx, Cy too",
     [](command_line& line, const char*) { line.full = line.fit_center = true; }},
};

std::string syntax_line(const char* program) {
    return std::string("syntax: ") + program + " CalibData.dat Cameratype\n";
}

// A command line that means nothing: one line saying why, then the syntax line.
[[noreturn]] void refuse(const char* program, const std::string& why) {
    throw usage_error(std::string(program) + ": " + why + "\n" + syntax_line(program));
}

const option* find_option(const std::string& name) {
    for (const option& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

}  // namespace

command_line parse_command_line(int argc, const char* const* argv) {
    command_line line;
    if (argc > 0) line.program = argv[0];
    std::vector<const char*> plain;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options_ended || std::strncmp(arg, "--", 2) != 0) {
            plain.push_back(arg);
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            options_ended = true;
            continue;
        }
        const char* equals = std::strchr(arg, '=');
        const std::string name = equals ? std::string(arg, equals) : std::string(arg);
        const option* o = find_option(name);
        if (o == nullptr) refuse(line.program, std::string("unknown option \"") + arg + "\"");
        const char* value = nullptr;
        if (o->value_name == nullptr) {
            if (equals != nullptr) refuse(line.program, "option \"" + name + "\" takes no value");
        } else if (equals != nullptr) {
            value = equals + 1;
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            refuse(line.program, "option \"" + name + "\" needs a value (" + o->value_name + ")");
        }
        try {
            o->apply(line, value);
        } catch (const option_refused& refused) {
            refuse(line.program, refused.what());
        }
    }
    if (line.help || line.version) return line;
    if (line.camera_path != nullptr) {
        if (plain.empty()) refuse(line.program, "no data file given");
        if (plain.size() > 1)
            refuse(line.program, std::string("both a camera file and a camera type (\"") +
                                     plain[1] + "\") given");
        line.data_path = plain[0];
        return line;
    }
    if (plain.size() < 2) throw usage_error(syntax_line(line.program));
    line.data_path = plain[0];
    line.camera_type = plain[1];
    return line;
}

std::string usage_text(const char* program) {
    std::string text =
        "usage: PROGRAM [OPTIONS] CalibData.dat Cameratype\n"
        "       PROGRAM [OPTIONS] --camera FILE CalibData.dat\n"
        "Calibrates a camera from the calibration points of the data file, seen by the camera\n"
        "preset of the type (1, 2 or any other) or by the camera of the camera file. The report\n"
        "goes to standard error, the 19-line parameter dump to standard output.\n\noptions:\n";
    for (std::size_t at; (at = text.find("PROGRAM")) != std::string::npos;)
        text.replace(at, 7, program);
    auto entry = [&text](std::string left, const char* help) {
        left.resize(left.size() < 24 ? 24 : left.size() + 1, ' ');
        text += left + help + "\n";
    };
    for (const option& o : kOptions)
        entry(std::string("  ") + o.name + (o.value_name ? std::string(" ") + o.value_name : ""),
              o.help);
    entry("  --", "end of the options: every argument after it is a plain one");
    return text;
}
