// SPDX-License-Identifier: MIT
#include "app/options.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>

#include "app/cli.h"

namespace rigcal::cli {

namespace {

// Turns rigcal's command line into a command_line. This function builds one table that serves both
// the parser and the help text; its handlers write straight into the struct behind line, which
// must therefore outlive the table. parse_command_line runs the parser over it first and then
// sorts the plain arguments, since their meaning depends on --full, --camera and --frame, which
// may stand after them. usage_text builds the same table around a throwaway struct.
syntax rigcal_syntax(const char* program, command_line* line) {
    // The returned handler holds its own copy of target, so it stays usable after flag itself has
    // gone out of scope with this function.
    const auto flag = [](bool* target) { return [target](const char* const*) { *target = true; }; };
    std::string head =
        "usage: PROGRAM [OPTIONS] CalibData.dat Cameratype\n"
        "       PROGRAM [OPTIONS] --camera FILE CalibData.dat\n"
        "       PROGRAM [OPTIONS] --frame COLSxROWS CalibData.dat\n"
        "       PROGRAM --full [OPTIONS] VIEW1.dat VIEW2.dat ... Cameratype\n"
        "Calibrates a camera from the calibration points of the data file, seen by the camera\n"
        "preset of the type (1, 2 or any other), by the camera of the camera file, or by a\n"
        "camera known by its frame alone. The report goes to standard error, the 19-line\n"
        "parameter dump to standard output. In a full mode several data files, one a view of\n"
        "the target (flat boards too), are calibrated together.\n\noptions:\n";
    for (std::size_t at; (at = head.find("PROGRAM")) != std::string::npos;)
        head.replace(at, 7, program);
    syntax s{
        program,
        std::string("syntax: ") + program + " CalibData.dat Cameratype\n",
        head,
        "  --                    end of the options: every argument after it is a plain one\n",
        24,
        {
            {"--help", nullptr, "print this summary and exit (also -h)", nullptr},
            {"--version", nullptr, "print the version and exit", nullptr},
            {"--camera", "FILE", "the camera of a camera file, in place of the camera type",
             [line](const char* const* values) {
                 // A null pointer means not given yet, so a second --camera is refused even when
                 // it names the same file.
                 if (line->camera_path != nullptr) throw refused("option \"--camera\" given twice");
                 line->camera_path = values[0];
             }},
            {"--frame", "COLSxROWS",
             "a camera of that frame, its pixel pitch unknown: square\n"
             "pixels of a nominal 0.01 mm, the centre at the middle",
             [line](const char* const* values) {
                 if (line->frame != nullptr) throw refused("option \"--frame\" given twice");
                 line->frame = values[0];
             }},
            {"--full", nullptr,
             "refine all parameters together and report their standard deviations",
             flag(&line->full)},
            {"--fit-center", nullptr, "as --full, and refine the image centre Cx, Cy too",
             [line](const char* const*) { line->full = line->fit_center = true; }},
            {"--kappa2", nullptr, "as --full, and fit the second radial term kappa2 too",
             [line](const char* const*) {
                 line->full = true;
                 // The lens depends on both --kappa2 and --tangential, so each handler looks at
                 // what the other has left. With --tangential first, tangential is already true
                 // here and the combined lens is chosen; with --kappa2 first, the handler of
                 // --tangential finds the kappa2 lens and extends it.
                 line->lens = line->tangential ? rigcal::lens_model::radial_kappa1_kappa2_tangential
                                               : rigcal::lens_model::radial_kappa1_kappa2;
             }},
            {"--tangential", nullptr,
             "as --full, and fit the decentering terms p1, p2 too\n"
             "(with --kappa2 or without)",
             [line](const char* const*) {
                 line->full = line->tangential = true;
                 line->lens = line->lens == rigcal::lens_model::radial_kappa1_kappa2
                                  ? rigcal::lens_model::radial_kappa1_kappa2_tangential
                                  : rigcal::lens_model::radial_kappa1_tangential;
             }},
            {"--robust", nullptr, "as --full, from a robust start, rejecting outliers",
             [line](const char* const*) { line->full = line->robust = true; }},
        },
    };
    // The output files, from their table, after --camera.
    std::vector<option> outputs;
    // The handler refers to f and line->outputs stores its address, so the table behind
    // output_formats() has to outlive both the syntax and the command_line.
    for (const output_format& f : output_formats())
        outputs.push_back({f.option, "FILE", f.help, [line, &f](const char* const* values) {
                               // Formats are matched by address, one entry for each. For example,
                               // --plot a.svg --residuals r.txt --plot b.svg leaves two entries,
                               // the plot first and now with b.svg.
                               for (command_line::output_file& o : line->outputs)
                                   if (o.format == &f) {
                                       o.path = values[0];
                                       return;
                                   }
                               line->outputs.push_back({&f, values[0]});
                           }});
    // The picture's valid region, after the files.
    outputs.push_back(
        {"--valid-below", "PX", "--plot's valid region: uncertainty below PX (default 0.5)",
         [line](const char* const* values) {
             const char* text = values[0];
             const char* end = text + std::strlen(text);
             double value = 0;
             const std::from_chars_result r = std::from_chars(text, end, value);
             // The whole text must be a number: "0.5px" stops at the p and is refused, and an
             // empty value has no number at all. Writing !(value > 0) rather than value <= 0 also
             // catches nan, for which every such comparison is false; "inf" passes that test and
             // is caught by isfinite.
             if (r.ec != std::errc() || r.ptr != end || !(value > 0) || !std::isfinite(value))
                 throw refused(std::string("--valid-below takes a positive number of pixels, "
                                           "not \"") +
                               text + "\"");
             line->valid_below = value;
         }});
    outputs.push_back({"--opencv-model", "MODEL",
                       "the exports' distortion model: auto, plumb_bob or rational",
                       [line](const char* const* values) {
                           const rigcal::distortion_choice* c = find_distortion_choice(values[0]);
                           if (c == nullptr)
                               throw refused(std::string("--opencv-model takes auto, plumb_bob "
                                                         "or rational, not \"") +
                                             values[0] + "\"");
                           line->distortion = *c;
                       }});
    // The 3 counts the entries --help, --version and --camera at the head of the table. An entry
    // added or removed among them needs this offset changed too.
    s.options.insert(s.options.begin() + 3, outputs.begin(), outputs.end());
    return s;
}

}  // namespace

command_line parse_command_line(int argc, const char* const* argv) {
    command_line line;
    // Set before the table is built, because the syntax line and the usage text are composed from
    // line.program. With argc 0 the default name stays.
    if (argc > 0) line.program = argv[0];
    const syntax s = rigcal_syntax(line.program, &line);
    parsed p;
    try {
        p = parse(s, argc, argv);
    } catch (const usage_error& e) {
        throw usage_error(e.what());
    }
    line.help = p.what == action::help;
    line.version = p.what == action::version;
    // Leaves before the plain arguments are counted, so --help alone is not an error. The data
    // paths are then unset, and a caller has to look at help and version first.
    if (line.help || line.version) return line;
    const std::vector<const char*>& plain = p.plain;
    try {
        if (line.camera_path != nullptr && line.frame != nullptr)
            refuse(s, "both a camera file and a frame given");
        if (line.camera_path != nullptr || line.frame != nullptr) {
            if (plain.empty()) refuse(s, "no data file given");
            // In a full mode every plain argument is a view.
            if (line.full) {
                line.data_paths = plain;
                line.data_path = plain[0];
                return line;
            }
            // One plain argument is the data file; a second can only be a camera type, which the
            // camera file or frame has already replaced. With --camera cam.txt a.dat 1 the message
            // quotes "1".
            if (plain.size() > 1)
                refuse(s,
                       std::string(line.frame != nullptr ? "both a frame" : "both a camera file") +
                           " and a camera type (\"" + plain[1] + "\") given");
            line.data_path = plain[0];
            return line;
        }
    } catch (const usage_error& e) {
        throw usage_error(e.what());
    }
    // This holds in a full mode too: at least one view and the type. It also keeps plain[1] and
    // the range up to plain.end() - 1 below valid and not empty.
    if (plain.size() < 2) throw usage_error(s.usage_line);
    line.data_path = plain[0];
    // In a full mode the last plain argument is the camera type and every one before it a view;
    // otherwise the first two are the data file and the type, and more are ignored as they always
    // were, unless other options show that the command line is not the plain one.
    if (line.full) {
        // For --full a.dat b.dat 2 the views are a.dat and b.dat, and the type is 2.
        line.data_paths.assign(plain.begin(), plain.end() - 1);
        line.camera_type = plain.back();
        return line;
    }
    line.data_paths.assign(1, plain[0]);
    line.camera_type = plain[1];
    // Without options argc is plain.size() + 1, the program name being the extra one. So rigcal
    // a.dat 1 x has argc 4 and 3 plain arguments, 4 > 4 fails and x is ignored; with --robust
    // absent but --plot f.svg added, argc is 6 and the third plain argument is refused. A lone
    // "--" counts as well.
    if (plain.size() > 2 && static_cast<std::size_t>(argc) > plain.size() + 1)
        refuse(s,
               "several data files are calibrated together in a full mode only: add --full "
               "(the plain mode takes one data file)");
    return line;
}

std::string usage_text(const char* program) {
    // The handlers need a struct to point to, though only the texts of the table are wanted here.
    command_line unused;
    return help_text(rigcal_syntax(program, &unused));
}

}  // namespace rigcal::cli
