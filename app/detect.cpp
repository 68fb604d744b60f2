// SPDX-License-Identifier: MIT
#include "app/detect.h"

#include <sys/stat.h>

#include <charconv>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/output_files.h"
#include "rigcal/detect.h"
#include "rigcal/rigcal.h"

namespace rigcal::cli {

namespace {

const char* const kProgram = "rigcal-detect";
// The fewest corners worth a data file: every mode of rigcal needs as many points as the
// closed form has unknowns, seven.
constexpr int kFewestCorners = rigcal::fewest_points;

struct settings {
    const char* target = nullptr;
    const char* overlay = nullptr;
    const char* out = nullptr;
    bool apply_orientation = false;
    bool weights = false;
    const char* camera = nullptr;  // --camera FILE
    const char* frame = nullptr;   // --frame COLSxROWS
};

syntax detect_syntax(settings& s) {
    return {
        kProgram,
        "usage: rigcal-detect [--overlay FILE.png] [--apply-orientation] [--weights] [--camera "
        "FILE | --frame COLSxROWS] --target TARGET IMAGE\n"
        "       rigcal-detect [--apply-orientation] [--weights] [--camera FILE | --frame "
        "COLSxROWS] --target TARGET --out DIR IMAGE...\n",
        "usage: rigcal-detect [--overlay FILE.png] [--apply-orientation] [--weights] [--camera "
        "FILE | --frame COLSxROWS] --target TARGET IMAGE\n"
        "       rigcal-detect [--apply-orientation] [--weights] [--camera FILE | --frame "
        "COLSxROWS] --target TARGET --out DIR IMAGE...\n"
        "Finds the corners of the target file's boards in the PNG or JPEG image and prints them\n"
        "as a data file for rigcal, \"x y z column row\" a corner (world point [mm], pixel with\n"
        "the centre of the top-left pixel at 0.5 0.5); what was found goes to standard error.\n"
        "With --out, writes each image's corners to DIR/NAME.dat, NAME the image's file name\n"
        "without its extension, and a line for each image to standard error.\n"
        "options:\n",
        "",
        24,
        {
            {"--target", "TARGET", "the target file (required)",
             [&s](const char* const* v) {
                 if (s.target != nullptr) throw refused("--target given twice");
                 s.target = v[0];
             }},
            {"--out", "DIR",
             "write each image's corners to DIR/NAME.dat, one data\n"
             "file an image, DIR created where it does not exist",
             [&s](const char* const* v) {
                 if (*v[0] == '\0') throw refused("--out names no folder");
                 s.out = v[0];
             }},
            {"--overlay", "FILE.png",
             "also write the image with every corner found marked\n"
             "and labelled BOARD:CORNER, as a PNG file",
             [&s](const char* const* v) { s.overlay = v[0]; }},
            {"--apply-orientation", nullptr,
             "turn the image as its EXIF orientation says before\n"
             "the detection (the default: as stored, the sensor's frame)",
             [&s](const char* const*) { s.apply_orientation = true; }},
            {"--weights", nullptr,
             "also write each corner's own standard deviation [px],\n"
             "from its fit and the image's noise, as a sixth column",
             [&s](const char* const*) { s.weights = true; }},
            {"--camera", "FILE",
             "the camera file of the camera that took the image: its\n"
             "frame must be the image's size",
             [&s](const char* const* v) {
                 if (s.camera != nullptr) throw refused("--camera given twice");
                 s.camera = v[0];
             }},
            {"--frame", "COLSxROWS", "the frame the image must have, as rigcal --frame takes it",
             [&s](const char* const* v) {
                 if (s.frame != nullptr) throw refused("--frame given twice");
                 s.frame = v[0];
             }},
            {"--help", nullptr, "print this summary and exit (also -h)", nullptr},
            {"--version", nullptr, "print the version and exit", nullptr},
        },
    };
}

// A line on the EXIF orientation where the file names one other than 1: which frame the
// corners are in, and so which frame the camera file must describe.
std::string orientation_note(const std::string& path, const image_file& file) {
    if (file.orientation == 1) return "";
    const std::string size =
        std::to_string(file.image.width) + " x " + std::to_string(file.image.height) + " pixels";
    const std::string named = std::string(kProgram) + ": note: image \"" + path +
                              "\" has EXIF orientation " + std::to_string(file.orientation) +
                              " (shown " + orientation_words(file.orientation) + ")";
    if (file.oriented)
        return named + ", applied: the corners are in the turned frame of " + size +
               ", which the camera file must describe\n";
    return named + ": the corners are in the stored frame of " + size +
           ", the sensor's (--apply-orientation turns the image first)\n";
}

// One figure of the account: a blur of 0.6 px, a contrast of 180 grey levels.
std::string fixed(double v, int digits) {
    char text[64];
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, digits);
    return std::string(text, r.ptr);
}

// The blur and contrast of a board's corners, where it has any.
std::string figures(const detection& d, std::size_t k) {
    if (d.corners_found[k] == 0) return "";
    return ", blur " + fixed(d.blur[k], 1) + " px, contrast " + fixed(d.contrast[k], 0);
}

// Blur above this [px] is named as the cause where an image gives too few corners.
constexpr double kBlurred = 1.5;
// Contrast below this [grey levels] likewise.
constexpr double kFaint = 40;

// What each board showed, and what to do about it, where an image gives too few corners.
std::string diagnosis(const charuco_target& t, const detection& d) {
    std::string out;
    for (std::size_t k = 0; k < t.boards.size(); ++k) {
        const int markers = d.markers_found[k], corners = d.corners_found[k];
        const double blur = corners > 0 ? d.blur[k] : d.image_blur;
        std::string line = "board " + std::to_string(k + 1) + ": ";
        if (markers == 0)
            line += "no marker found";
        else
            line += std::to_string(markers) + (markers == 1 ? " marker" : " markers") + " and " +
                    std::to_string(corners) + (corners == 1 ? " corner" : " corners") + " found";
        if (blur > kBlurred)
            line +=
                ", the image is blurred by about " + fixed(blur, 1) + " px: focus, or move closer";
        else if (corners > 0 && d.contrast[k] < kFaint)
            line += ", its contrast is only " + fixed(d.contrast[k], 0) +
                    " grey levels: light the board more brightly and evenly";
        else if (markers == 0)
            line += ": is it in the frame, and is the target file the printed one?";
        out += line + "\n";
    }
    return out;
}

// The data file with each corner's standard deviation as a sixth column.
std::string with_weights(const detection& d) {
    const std::string five = format_points(d.points, 4);
    std::string out;
    std::size_t from = 0;
    for (std::size_t i = 0; i < d.points.size(); ++i) {
        const std::size_t end = five.find('\n', from);
        out.append(five, from, end - from);
        out += ' ';
        out += fixed(d.uncertainty[i], 4);
        out += '\n';
        from = end + 1;
    }
    return out;
}

// The size of the image as its file stores it, the sensor's frame that a camera describes,
// before any turn of --apply-orientation (no pixels).
grey_image stored_frame(const image_file& file) {
    grey_image stored;
    const bool turned = file.oriented && file.orientation >= 5;
    stored.width = turned ? file.image.height : file.image.width;
    stored.height = turned ? file.image.width : file.image.height;
    return stored;
}

// The causes of too few corners on one line, for the line of an image of several.
std::string one_line(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    for (std::size_t at; (at = text.find('\n')) != std::string::npos;)
        text.replace(at, 1, "; ");
    return text;
}

// "N corners of the target found, fewer than the 7 a calibration needs".
std::string too_few(int found) {
    return std::to_string(found) + (found == 1 ? " corner" : " corners") +
           " of the target found, fewer than the " + std::to_string(kFewestCorners) +
           " a calibration needs";
}

// The name of an image's data file: its file name without the extension (from its last dot,
// unless the name begins with that dot), with ".dat".
std::string data_file_name(const std::string& image) {
    const std::size_t slash = image.rfind('/');
    std::string name = slash == std::string::npos ? image : image.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name + ".dat";
}

// What one image of several gave: its data file's text, or none, and its line.
struct image_result {
    bool found = false;
    std::string text;
    std::string line;  // the orientation's note, if any, and the image's line
};

image_result detect_one(const settings& s, const charuco_target& t, const camera_model* camera,
                        const std::string& image, const std::string& data_file) {
    image_result r;
    std::string what;
    try {
        const image_file file = read_image_file(image, s.apply_orientation);
        r.line = orientation_note(image, file);
        if (camera != nullptr) check_image_frame(stored_frame(file), *camera, image);
        const detection d = detect(file.image, t);
        const int found = static_cast<int>(d.points.size());
        if (found < kFewestCorners) {
            what = too_few(found) + "; " + one_line(diagnosis(t, d));
        } else {
            int total = 0;
            std::string boards;
            for (std::size_t k = 0; k < t.boards.size(); ++k) {
                total += t.boards[k].corners();
                boards += (k == 0 ? "board " : ", board ") + std::to_string(k + 1) + ": " +
                          std::to_string(d.corners_found[k]);
            }
            if (!d.stray_ids.empty())
                boards += "; " + std::to_string(d.stray_ids.size()) +
                          (d.stray_ids.size() == 1 ? " marker" : " markers") + " of no board";
            r.found = true;
            r.text = s.weights ? with_weights(d) : format_points(d.points, 4);
            r.line += image + ": " + std::to_string(found) + " of " + std::to_string(total) +
                      " corners (" + boards + ") in " + data_file + "\n";
            return r;
        }
    } catch (const rigcal::error& e) {
        what = one_line(e.what());
    }
    struct stat info;
    const bool old = ::stat(data_file.c_str(), &info) == 0;
    r.line += image + ": no data file" + (old ? ", " + data_file + " left as it was" : "") + ": " +
              what + "\n";
    return r;
}

// The most images of one run with --out: every data file is staged at once, and the output
// files hold at most 1024 temporaries.
constexpr std::size_t kMostImages = 1000;

// rigcal-detect --out DIR IMAGE...: a data file an image that gave enough corners, a line an
// image on err. Returns 0 when every image gave its file, 1 when some did (the others named),
// and -1, with nothing written, when none did.
int run_out(const settings& s, const std::vector<const char*>& images, std::FILE* out,
            std::FILE* err) {
    std::string folder = s.out;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string prefix = folder == "/" ? folder : folder + "/";
    return reported(kProgram, err, [&] {
        if (images.size() > kMostImages)
            throw error(error_code::invalid_input, std::string(kProgram) + ": more than " +
                                                       std::to_string(kMostImages) +
                                                       " images: detect them in several runs\n");
        // Two images of one name would write one file.
        std::vector<std::string> paths;
        std::map<std::string, const char*> named_by;
        for (const char* image : images) {
            paths.push_back(prefix + data_file_name(image));
            const auto [at, fresh] = named_by.emplace(paths.back(), image);
            if (!fresh)
                throw error(error_code::invalid_input, std::string(kProgram) + ": images \"" +
                                                           at->second + "\" and \"" + image +
                                                           "\" would both write \"" + paths.back() +
                                                           "\": rename one\n");
        }
        const charuco_target t = named(kProgram, [&] { return read_target(s.target); });
        std::unique_ptr<camera_model> camera;
        if (s.camera != nullptr || s.frame != nullptr)
            camera = std::make_unique<camera_model>(named(kProgram, [&] {
                return s.camera != nullptr ? read_camera_file(s.camera) : frame_camera(s.frame);
            }));
        // Every output's path checked before the detection; the folder, where it is missing,
        // made only once the data files are ready (and removed again unless they are put in
        // place), so that an interrupted detection leaves nothing behind.
        const bool folder_exists = made_folders::check(kProgram, folder);
        const auto declare = [&](output_files& files) {
            files.input(s.target, "the target file");
            if (s.camera != nullptr) files.input(s.camera, "the camera file");
            for (const char* image : images)
                files.input(image, "an image");
            files.stream(out, "standard output");
            files.stream(err, "standard error");
        };
        if (folder_exists) {
            output_files check(kProgram);
            declare(check);
            for (const std::string& path : paths)
                check.add("--out", path.c_str(), [](std::FILE*) {});
        }
        std::vector<image_result> results;
        std::size_t found = 0;
        for (std::size_t i = 0; i < images.size(); ++i) {
            results.push_back(detect_one(s, t, camera.get(), images[i], paths[i]));
            found += results.back().found ? 1 : 0;
        }
        std::string lines;
        for (const image_result& r : results)
            lines += r.line;
        if (found == 0)
            throw error(error_code::too_few_points,
                        lines + kProgram +
                            (images.size() == 1 ? ": the image gave no data file\n"
                                                : ": no image gave a data file\n"));
        made_folders made(kProgram, folder);
        output_files files(kProgram);
        declare(files);
        for (std::size_t i = 0; i < images.size(); ++i) {
            if (!results[i].found) continue;
            const std::string* text = &results[i].text;
            files.add("--out", paths[i].c_str(),
                      [text](std::FILE* f) { std::fwrite(text->data(), 1, text->size(), f); });
        }
        files.commit();
        made.keep();
        if (found < images.size())
            lines += std::string(kProgram) + ": " + std::to_string(found) + " of " +
                     std::to_string(images.size()) + " images gave a data file\n";
        std::fputs(lines.c_str(), err);
        if (std::fflush(err) != 0 || std::ferror(err)) return -1;
        return found == images.size() ? 0 : 1;
    });
}

}  // namespace

int run_detect(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    ensure_standard_descriptors();
    settings s;
    const syntax syntax = detect_syntax(s);
    const char* image_path = nullptr;
    std::vector<const char*> images;
    try {
        const parsed p = parse(syntax, argc, argv);
        if (p.what != action::run) {
            return put_output(kProgram, out, err, answer_text(p, syntax));
        }
        if (s.target == nullptr) refuse(syntax, "no target file (--target TARGET)");
        if (p.plain.empty()) refuse(syntax, "no image");
        if (s.camera != nullptr && s.frame != nullptr)
            refuse(syntax, "both a camera file and a frame given");
        if (s.out != nullptr && s.overlay != nullptr)
            refuse(syntax, "--overlay draws one image, without --out");
        if (s.out != nullptr) {
            images = p.plain;
        } else {
            if (p.plain.size() > 1)
                refuse(syntax,
                       "several images need --out DIR, where a data file for each is written");
            image_path = p.plain[0];
        }
    } catch (const usage_error& e) {
        return failed(err, e.what());
    }
    if (s.out != nullptr) return run_out(s, images, out, err);

    return reported(kProgram, err, [&] {
        output_files files(kProgram);
        files.input(s.target, "the target file");
        files.input(image_path, "the image");
        if (s.camera != nullptr) files.input(s.camera, "the camera file");
        files.stream(out, "standard output");
        files.stream(err, "standard error");
        const charuco_target t = named(kProgram, [&] { return read_target(s.target); });
        const image_file file =
            named(kProgram, [&] { return read_image_file(image_path, s.apply_orientation); });
        const grey_image& image = file.image;
        if (s.camera != nullptr || s.frame != nullptr) {
            named(kProgram, [&] {
                check_image_frame(
                    stored_frame(file),
                    s.camera != nullptr ? read_camera_file(s.camera) : frame_camera(s.frame),
                    image_path);
                return 0;
            });
        }
        std::string picture;
        if (s.overlay != nullptr)
            files.add("--overlay", s.overlay, [&picture](std::FILE* f) {
                std::fwrite(picture.data(), 1, picture.size(), f);
            });
        const detection d = named(kProgram, [&] { return detect(image, t); });
        const int found = static_cast<int>(d.points.size());
        if (found < kFewestCorners)
            throw error(error_code::too_few_points, std::string(kProgram) + ": image \"" +
                                                        image_path + "\": " + too_few(found) +
                                                        "\n" + diagnosis(t, d));
        if (s.overlay != nullptr) picture = named(kProgram, [&] { return overlay_png(image, d); });
        std::string account = orientation_note(image_path, file);
        int total = 0;
        for (std::size_t k = 0; k < t.boards.size(); ++k) {
            const charuco_board& b = t.boards[k];
            total += b.corners();
            account += "board " + std::to_string(k + 1) + ": " +
                       std::to_string(d.markers_found[k]) + " of " + std::to_string(b.markers()) +
                       " markers, " + std::to_string(d.corners_found[k]) + " of " +
                       std::to_string(b.corners()) + " corners" + figures(d, k) + "\n";
        }
        account +=
            "corners found: " + std::to_string(found) + " of " + std::to_string(total) + "\n";
        if (!d.stray_ids.empty()) {
            account += "ids of no board:";
            for (const int id : d.stray_ids) {
                account += ' ';
                account += std::to_string(id);
            }
            account += "\n";
        }
        const std::string text = s.weights ? with_weights(d) : format_points(d.points, 4);
        // The files in place only once standard output has its text.
        files.stage();
        if (put_output(kProgram, out, err, text) != 0) return -1;
        files.put_in_place();
        std::fputs(account.c_str(), err);
        if (std::fflush(err) != 0 || std::ferror(err)) return -1;
        return 0;
    });
}

}  // namespace rigcal::cli
