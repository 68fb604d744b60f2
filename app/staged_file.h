// An output file that appears at its path only once the run is complete.
//
// The file is written to a temporary file of its own in the same folder, created afresh
// (mkstemp: exclusive, with an unpredictable name, never through an existing entry) with the
// mode of a newly created file under the umask, and renamed onto the path at the end, so a
// reader sees the old file or the whole new one. A run that does not get so far removes the
// temporary: an error leaves neither a partial file nor a temporary behind.
//
// The path itself is never followed: an existing entry there must be a regular file, which is
// replaced, or a symbolic link, which is replaced and not written through.
#pragma once

#include <cstdio>
#include <string>

class staged_file {
  public:
    // Checks that path can be written and creates its temporary. Throws rigcal::error
    // "PROGRAM: unable to write \"PATH\": REASON\n" when it cannot: the path is empty or ends
    // in '/', is a directory or another file that is not regular, is a regular file without
    // write permission, or its folder does not take the temporary.
    staged_file(const char* program, const char* path);
    ~staged_file();
    staged_file(const staged_file&) = delete;
    staged_file& operator=(const staged_file&) = delete;

    const char* path() const { return path_.c_str(); }
    // The stream to the temporary; null once closed.
    std::FILE* stream() const { return stream_; }

    // Closes the temporary. Throws rigcal::error (the message above) when a write did not arrive.
    void close();
    // Renames the closed temporary onto the path. Throws rigcal::error when it cannot.
    void commit();

  private:
    [[noreturn]] void refuse(const char* reason) const;

    std::string program_;
    std::string path_;
    std::string temporary_;
    std::FILE* stream_ = nullptr;
    bool committed_ = false;
};

// True when the two paths name the same directory entry, the same last component in the same
// folder, whether or not it exists.
bool same_entry(const char* a, const char* b);

// True when renaming a file onto path would replace the file that other names, after other's
// symbolic links are followed.
bool replaces_file(const char* path, const char* other);
