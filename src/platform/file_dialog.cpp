// The open-file and folder dialogs through zenity: see file_dialog.hpp.
#include "platform/file_dialog.hpp"

#include "platform/thread.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// zenity gets this process's environment, where it finds the display to draw on.
extern char** environ;

namespace platform {

// Each option is one argument of its own, so blanks and quotes in a title need no escaping. The
// filter {"Zip files", "zip"} becomes "--file-filter=Zip files | *.zip", while the pattern "*"
// stays as it is.
std::vector<std::string> file_dialog_arguments(const std::string& title, const std::vector<FileFilter>& filters) {
    std::vector<std::string> args{"zenity", "--file-selection", "--title=" + title};
    for (const FileFilter& f : filters)
        args.push_back("--file-filter=" + f.name + " | " + (f.pattern == "*" ? std::string("*") : "*." + f.pattern));
    return args;
}

const std::vector<FileFilter>& zip_file_filters() {
    static const std::vector<FileFilter> list{{"Zip files", "zip"}, {"All files", "*"}};
    return list;
}

std::vector<std::string> folder_dialog_arguments(const std::string& title) {
    return {"zenity", "--file-selection", "--directory", "--title=" + title};
}

// The worker uses this object's members, so it has to end before they go.
FileDialog::~FileDialog() { close(); }

bool FileDialog::open(const std::string& title, const std::vector<FileFilter>& filters,
                      std::function<void(FileDialogAnswer)> done) {
    return start(file_dialog_arguments(title, filters), std::move(done));
}

bool FileDialog::open_folder(const std::string& title, std::function<void(FileDialogAnswer)> done) {
    return start(folder_dialog_arguments(title), std::move(done));
}

// Doesn't hurry the user: it blocks for as long as the dialog stays open.
void FileDialog::wait() {
    if (worker_.joinable()) worker_.join();
}

// done runs on the worker thread itself, so it must not call open, wait or close on this dialog;
// each of them could try to join the thread it runs on.
bool FileDialog::start(std::vector<std::string> args, std::function<void(FileDialogAnswer)> done) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (child_ > 0) return false;
    }
    if (worker_.joinable()) worker_.join();  // the last dialog's thread has given its answer
    // Cleared before the worker starts; cleared inside it, this could wipe out a close() that came
    // first.
    closing_ = false;
    worker_ = std::thread([this, args = std::move(args), done = std::move(done)] {
        name_this_thread("file dialog", "the file dialog (zenity)");
        FileDialogAnswer answer;
        int out[2];
        // Close-on-exec keeps both pipe ends out of the child, except for the copy that dup2 makes
        // as its standard output.
        if (pipe2(out, O_CLOEXEC) != 0) {
            answer.problem = std::string("the file dialog can't start (") + std::strerror(errno) + ")";
            done(answer);
            return;
        }
        std::vector<char*> argv;
        // The pointers lead into args, which the lambda owns and leaves unchanged until the end.
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Stays -1 when close() came before the spawn: the answer is then empty, a cancel.
        // posix_spawnp returns its error as a positive number.
        int rc = -1;
        pid_t pid = -1;
        {
            // Spawning and storing the pid under one lock leaves close() two cases: it finds the
            // child and ends it, or it sets closing_ first and no child starts.
            std::lock_guard<std::mutex> g(lock_);
            if (!closing_) {
                rc = posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
                if (rc == 0) child_ = pid;
            }
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            if (rc > 0)
                answer.problem = rc == ENOENT ? "there is no file dialog here (zenity isn't installed)"
                                              : std::string("the file dialog can't start (") + std::strerror(rc) + ")";
            done(answer);
            return;
        }
        std::string text;
        char buffer[4096];
        // Reads until zenity's end of the pipe closes. Our own write end is already closed by now;
        // still open, it would keep this loop waiting for ever.
        for (;;) {
            ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0) text.append(buffer, size_t(n));
            else if (n < 0 && errno == EINTR) continue;
            else break;
        }
        ::close(out[0]);
        int status = 0;
        // Collects the exit status, without which the ended child would stay behind as a zombie.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        bool closed;
        {
            std::lock_guard<std::mutex> g(lock_);
            child_ = -1;
            // Taken together with clearing child_: a close() that comes later no longer turns this
            // answer into a cancel.
            closed = closing_;
        }
        // zenity ends its output with a newline, so "/a/b.zip\n" becomes "/a/b.zip".
        if (!closed && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            answer.path = text;
        } else if (!closed && !(WIFEXITED(status) && WEXITSTATUS(status) == 1)) {
            // 1 is zenity's cancel; anything else means the dialog itself went wrong.
            answer.problem = WIFEXITED(status) ? "the file dialog failed (zenity ended with " +
                                                     std::to_string(WEXITSTATUS(status)) + ")"
                                               : "the file dialog failed (zenity was stopped)";
        }
        done(answer);
    });
    return true;
}

void FileDialog::close() {
    {
        std::lock_guard<std::mutex> g(lock_);
        closing_ = true;
        // Ending zenity closes its side of the pipe, which lets the worker out of its read. The
        // lock is given up before the join, because the worker needs it to finish.
        if (child_ > 0) kill(child_, SIGTERM);
    }
    if (worker_.joinable()) worker_.join();
}

}  // namespace platform
