// The system's open-file and folder dialogs: zenity, started with an argument vector (never a shell line) on a
// worker thread of its own, so that the caller's window keeps drawing while the user chooses.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

struct FileFilter {
    std::string name;     // "Zip files"
    std::string pattern;  // "zip" (an extension) or "*" (every file)
};

// How a dialog ended: chosen (path set), cancelled (path empty, problem empty), or not shown at all
// (problem set: no dialog program, or it failed).
struct FileDialogAnswer {
    std::string path;
    std::string problem;
};

// "Zip files" and "All files": what every dialog for a ROM set offers.
const std::vector<FileFilter>& zip_file_filters();

// The zenity arguments for one dialog (argv[0] "zenity" included).
std::vector<std::string> file_dialog_arguments(const std::string& title, const std::vector<FileFilter>& filters);
std::vector<std::string> folder_dialog_arguments(const std::string& title);

class FileDialog {
public:
    FileDialog() = default;
    ~FileDialog();  // closes a dialog still open and waits for its thread
    FileDialog(const FileDialog&) = delete;
    FileDialog& operator=(const FileDialog&) = delete;

    // Opens the dialog; `done` is called once, on the worker thread. False when one is still open.
    bool open(const std::string& title, const std::vector<FileFilter>& filters,
              std::function<void(FileDialogAnswer)> done);
    // The same for choosing a folder.
    bool open_folder(const std::string& title, std::function<void(FileDialogAnswer)> done);
    // Waits until the dialog open now (if any) has given its answer.
    void wait();
    // Ends a dialog still open (its answer then comes as a cancel) and waits for the worker.
    void close();

private:
    bool start(std::vector<std::string> args, std::function<void(FileDialogAnswer)> done);

    std::thread worker_;
    std::mutex lock_;
    pid_t child_ = -1;  // the running zenity, under lock_
    bool closing_ = false;
};

}  // namespace platform
