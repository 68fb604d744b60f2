# SPDX-License-Identifier: MIT
# Shared by the scripts: install what is missing, configure and build.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The folder that holds the build folders (build, build-test-*, build-fuzz):
# the repository itself unless RIGCAL_BUILD_ROOT names another, as for a read-only checkout.
BUILD_ROOT=${RIGCAL_BUILD_ROOT:-$ROOT}
JOBS=$(nproc 2>/dev/null || echo 2)

missing_packages() {
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            echo "$pkg"
    done
}

install_packages() {
    echo "installing: $*" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >&2 && apt-get install -y -qq --no-install-recommends "$@" >&2
}

# ensure_packages PKG...: installs the Debian packages that are not installed yet (as root),
# or prints the one apt-get line that would (otherwise) and fails.
ensure_packages() {
    local missing
    mapfile -t missing < <(missing_packages "$@")
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        install_packages "${missing[@]}"
    else
        echo "missing packages; install them as root (su, or sudo where it is set up) with:" >&2
        echo "  $(install_command "${missing[@]}")" >&2
        return 1
    fi
}

# install_command PKG...: the root command that installs the packages as install_packages does.
install_command() {
    echo "apt-get update && apt-get install -y --no-install-recommends $*"
}

# want_packages PKG...: installs what is missing when it can (as root); never fails. The
# steps that use these tools check for them and say when they are skipped.
want_packages() {
    local missing
    mapfile -t missing < <(missing_packages "$@")
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        install_packages "${missing[@]}" || echo "could not install ${missing[*]}" >&2
    else
        echo "not installed (the steps that need them are skipped): ${missing[*]};" \
            "as root: $(install_command "${missing[@]}")" >&2
    fi
    return 0
}

# scdoc renders the manual pages; pybind11 and Python's headers build the Python module, which
# hands out numpy arrays; OpenCV with its aruco module, libpng and libjpeg build rigcal-target
# and rigcal-detect.
BUILD_PACKAGES=(g++ cmake make pkg-config libcminpack-dev scdoc pybind11-dev python3-pybind11
    python3-dev python3-numpy libopencv-dev libopencv-contrib-dev libpng-dev libjpeg-dev)
# zlib to read the browser's screenshots, xmllint to check the pictures, chromium to render them
# (with its setuid sandbox, for containers and chroots without unprivileged user namespaces),
# groff to check the manual pages, locales for the comma-decimal locale of the locale test,
# lintian to check the Debian packages (dpkg-dev, file and man-db to make and read them, as the
# README's Installing section has them), git for the sources that the format check reads,
# pytest for the Python module's tests, the vision library's Python module and a YAML reader
# to check the files made for them, the middleware's camera_info parser and mrcal to read the
# exports as their own tools do, venv, pip, setuptools and wheel for the module's pip route.
TEST_PACKAGES=(googletest libgtest-dev libbenchmark-dev zlib1g-dev libxml2-utils chromium
    chromium-sandbox groff-base dpkg-dev file man-db locales lintian git python3-pytest python3-opencv
    python3-yaml python3-venv python3-pip python3-setuptools python3-wheel
    python3-camera-calibration-parsers python3-mrcal)
# CMake's generator may be chosen with CMAKE_GENERATOR; Ninja needs its package.
case "${CMAKE_GENERATOR:-}" in
    Ninja*) BUILD_PACKAGES+=(ninja-build) ;;
esac

# ensure_locale NAME CHARMAP: generates the locale NAME.CHARMAP (de_DE UTF-8) when it is missing,
# as root; the test that needs it is skipped, with a note, where it cannot be had.
ensure_locale() {
    local name=$1 charmap=$2
    locale -a 2>/dev/null | grep -qix "$name.${charmap//-/}" && return 0
    if [ "$(id -u)" -eq 0 ] && command -v localedef >/dev/null; then
        localedef -i "$name" -f "$charmap" "$name.$charmap" >&2 ||
            echo "could not generate the locale $name.$charmap" >&2
    else
        echo "the locale $name.$charmap is missing (the locale test is skipped)" >&2
    fi
    return 0
}

# format_skip_reason: why the format check cannot run here, empty when it can: no
# clang-format, no git, or a tree that is no git checkout (the sources to check are git's).
format_skip_reason() {
    if ! command -v clang-format >/dev/null; then
        echo "clang-format is not installed"
    elif ! command -v git >/dev/null; then
        echo "git is not installed"
    elif ! git -C "$ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        echo "$ROOT is no git checkout"
    fi
}

# rigcal_arguments RIGCAL ARG...: the command line that scripts/run gives rigcal for its
# arguments, in the array RIGCAL_ARGUMENTS. Which arguments are options' values is rigcal's
# own word: the options that take one are those that its --help lists with a value. Options
# alone apply to the bundled example (its data file and type 1; its data file alone after
# --camera, whose file takes the place of the type); a command line with a plain argument is
# rigcal's whole command line.
rigcal_arguments() {
    local rigcal=$1
    shift
    local -a valued
    mapfile -t valued < <("$rigcal" --help | sed -n 's/^  \(--[a-z0-9-]*\) [A-Z].*/\1/p')
    local plain=0 camera_file=0 expect_value=0 ended=0 arg name
    for arg in "$@"; do
        if [ $expect_value -eq 1 ]; then
            expect_value=0
        elif [ $ended -eq 1 ]; then
            plain=1
        elif [ "$arg" = -- ]; then
            ended=1
        elif [ "${arg#--}" != "$arg" ]; then
            name=${arg%%=*}
            [ "$name" = --camera ] && camera_file=1
            if [ "$name" = "$arg" ] && printf '%s\n' "${valued[@]}" | grep -qxF -- "$name"; then
                expect_value=1
            fi
        else
            plain=1
        fi
    done
    RIGCAL_ARGUMENTS=("$@")
    [ $plain -eq 1 ] && return 0
    RIGCAL_ARGUMENTS+=("$(realpath --relative-to=. "$ROOT/examples/example.dat")")
    [ $camera_file -eq 1 ] || RIGCAL_ARGUMENTS+=(1)
}

# The major version of the installed clang, empty when there is none.
clang_major() {
    command -v clang++ >/dev/null || return 0
    clang++ --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1
}

# build DIR [CMAKE ARGS...]: configures and builds the project in DIR. What the build tools
# print is kept in DIR/build.log and shown only when the build fails, whichever generator
# (Make or Ninja) writes it to which stream.
build() {
    local dir=$1
    shift
    mkdir -p "$dir"
    # A build folder keeps the generator it was made with: one asked for by CMAKE_GENERATOR
    # that differs makes the folder afresh instead of being ignored.
    local made
    made=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
    if [ -n "${CMAKE_GENERATOR:-}" ] && [ -n "$made" ] && [ "$made" != "$CMAKE_GENERATOR" ]; then
        echo "$dir was made with $made; configuring it afresh for $CMAKE_GENERATOR" >&2
        rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
    if ! { cmake -S "$ROOT" -B "$dir" "$@" && cmake --build "$dir" -j "$JOBS"; } \
        >"$dir/build.log" 2>&1; then
        tail -n 80 "$dir/build.log" >&2
        echo "build in $dir failed; the whole log is $dir/build.log" >&2
        return 1
    fi
}
