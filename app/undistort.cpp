// SPDX-License-Identifier: MIT
#include "app/undistort.h"

#include <cmath>
#include <string>

#include "app/cli.h"
#include "app/output_files.h"
#include "rigcal/detect.h"
#include "rigcal/rigcal.h"

namespace rigcal::cli {

namespace {

// Undistorts one image through a stored calibration and writes the result as a PNG, optionally
// with the remap arrays as YAML. The command line is parsed first into a settings record and three
// paths. The outputs are then registered with writers that refer to two strings still empty at
// that point. Reading, the size check, the map and the encoding fill those strings, and only the
// commit after them puts the files in place. The view's size and image centre are printed last.
const char* const kProgram = "rigcal-undistort";

struct settings {
    undistorted_field keep = undistorted_field::valid;
    sampling how = sampling::bilinear;
    const char* maps = nullptr;
};

// The option handlers keep a reference to s and write into it when they run, so s must outlive the
// returned syntax.
syntax undistort_syntax(settings& s) {
    return {
        kProgram,
        "usage: rigcal-undistort [--keep valid|all] [--sampling bilinear|bicubic] [--maps FILE] "
        "CALIBRATION IMAGE OUT.png\n",
        "usage: rigcal-undistort [--keep valid|all] [--sampling bilinear|bicubic] [--maps FILE] "
        "CALIBRATION IMAGE OUT.png\n"
        "Undistorts the PNG or JPEG image, taken by the camera of CALIBRATION (a JSON file or a\n"
        "parameter dump as rigcal writes them), through its lens model into OUT.png: the view\n"
        "of the camera's pinhole, of the camera's frame or of the whole field it sees. Prints\n"
        "the view's size and image centre.\n"
        "options:\n",
        "",
        20,
        {
            {"--keep", "FIELD",
             "valid: the camera's frame (the default); all: the size\n"
             "that holds the whole field",
             [&s](const char* const* v) {
                 // The copy into a std::string makes == compare the text and not the pointers.
                 // Only the exact words match, so "Valid" is refused.
                 const std::string k = v[0];
                 if (k == "valid")
                     s.keep = undistorted_field::valid;
                 else if (k == "all")
                     s.keep = undistorted_field::all;
                 else
                     throw refused("--keep takes valid or all, not \"" + k + "\"");
             }},
            {"--sampling", "HOW", "bilinear (the default) or bicubic",
             [&s](const char* const* v) {
                 const std::string k = v[0];
                 if (k == "bilinear")
                     s.how = sampling::bilinear;
                 else if (k == "bicubic")
                     s.how = sampling::bicubic;
                 else
                     throw refused("--sampling takes bilinear or bicubic, not \"" + k + "\"");
             }},
            {"--maps", "FILE",
             "also write the two arrays of OpenCV's remap to FILE\n"
             "(FileStorage YAML, OpenCV's pixel convention)",
             [&s](const char* const* v) { s.maps = v[0]; }},
            {"--help", nullptr, "print this summary and exit (also -h)", nullptr},
            {"--version", nullptr, "print the version and exit", nullptr},
        },
    };
}

}  // namespace

int run_undistort(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    // Comes before any file is opened: on POSIX a newly opened file takes the lowest free
    // descriptor, so with standard output closed a file could become descriptor 1.
    ensure_standard_descriptors();
    settings s;
    const syntax syntax = undistort_syntax(s);
    const char *calibration_path = nullptr, *image_path = nullptr, *out_path = nullptr;
    try {
        const parsed p = parse(syntax, argc, argv);
        // Answers such as --help leave here, before the arguments are counted, so they need no
        // paths.
        if (p.what != action::run) return put_output(kProgram, out, err, answer_text(p, syntax));
        // Names the first path that is missing: with one plain argument, the calibration is there
        // and the image is not. The indexing below relies on refuse not returning.
        if (p.plain.size() < 3)
            refuse(syntax, p.plain.empty()       ? "no calibration"
                           : p.plain.size() == 1 ? "no image"
                                                 : "no output file");
        if (p.plain.size() > 3)
            refuse(syntax, std::string("unexpected argument \"") + p.plain[3] + "\"");
        calibration_path = p.plain[0];
        image_path = p.plain[1];
        out_path = p.plain[2];
    } catch (const usage_error& e) {
        return failed(err, e.what());
    }

    return reported(kProgram, err, [&] {
        output_files files(kProgram);
        files.input(calibration_path, "the calibration");
        files.input(image_path, "the image");
        files.stream(out, "standard output");
        files.stream(err, "standard error");
        // Both writers hold references to these strings, which are empty until the work below is
        // done, so they must not run before then.
        std::string png, maps;
        files.add("the output image", out_path,
                  [&png](std::FILE* f) { std::fwrite(png.data(), 1, png.size(), f); });
        if (s.maps != nullptr)
            files.add("--maps", s.maps,
                      [&maps](std::FILE* f) { std::fwrite(maps.data(), 1, maps.size(), f); });
        const camera c = named(kProgram, [&] { return read_calibration(calibration_path); });
        const grey_image image = named(kProgram, [&] { return read_image(image_path); });
        const frame_size frame = frame_of(c);
        // The map is computed from the calibration alone, in pixels of its frame, so an image of
        // another size would be sampled at the wrong places. A 640 x 480 image with a 768 x 576
        // calibration ends here.
        if (image.width != frame.columns || image.height != frame.rows)
            throw error(error_code::invalid_input,
                        std::string(kProgram) + ": image \"" + image_path + "\" is " +
                            std::to_string(image.width) + " x " + std::to_string(image.height) +
                            " pixels, not the " + number_text(frame.columns) + " x " +
                            number_text(frame.rows) + " frame of the calibration\n");
        const undistortion_map m = named(kProgram, [&] { return undistortion_maps(c, s.keep); });
        png = named(kProgram, [&] { return encode_png(remap_image(image, m, s.how)); });
        if (s.maps != nullptr) maps = opencv_remap_yaml(m);
        // Everything that can fail in reading, mapping or encoding has run by now, so an exception
        // from those steps leaves before the commit.
        files.commit();
        return put_output(kProgram, out, err,
                          "view: " + std::to_string(m.width) + " x " + std::to_string(m.height) +
                              " pixels, image centre " + number_text(m.Cx) + " " +
                              number_text(m.Cy) + " [pixels]\n");
    });
}

}  // namespace rigcal::cli
