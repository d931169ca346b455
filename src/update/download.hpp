// The release download: one thread fetches the release's signature and archive, checks the
// archive (size, SHA-256, the project's signature, that it unpacks, that its program starts and
// names the release's version) and leaves the release unpacked in the staged folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "net/formats/releases.hpp"

namespace net::install {

enum class DownloadState : std::int32_t { Idle = 0, Downloading = 1, Checking = 2, Ready = 3, Failed = 4 };

// The largest archive a release may offer: what unpacks to at most 512 MiB, and then some.
inline constexpr std::uint64_t kMaxDownload = 513ull << 20;

class Download {
public:
    Download() = default;
    ~Download();
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // Stops an earlier thread, then downloads release into folder / "download", checking its
    // signature with key_text (64 hexadecimal digits).
    void start(Release release, std::filesystem::path folder, std::string key_text);
    // To Idle (a Ready download stays Ready) once the thread has ended.
    void stop();
    std::string failure() const;
    std::filesystem::path staged_folder() const { return folder_ / "download" / "staged"; }
    const Release& release() const { return release_; }

    std::atomic<DownloadState> state{DownloadState::Idle};
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> expected{0};

private:
    void run();
    void fail(const std::string& text);

    std::atomic<bool> stop_requested_{false};
    mutable std::mutex mutex_;
    std::string failure_text_;
    Release release_;
    std::filesystem::path folder_;
    std::string key_text_;
    std::thread thread_;
};

// Where one fetch puts what it receives.
struct FetchSink {
    std::FILE* file = nullptr;
    std::string* text = nullptr;
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
};
struct FetchWatch {
    std::atomic<std::uint64_t>* received = nullptr;
    const std::atomic<bool>* stop = nullptr;
};
// Empty on success; "stopped", "the download is bigger than GitHub said", libcurl's text,
// "GitHub answered N", or "not an https address".
std::string fetch(const std::string& url, FetchSink& sink, const FetchWatch* watch);

}  // namespace net::install
