// The release download: see download.hpp.
#include "update/download.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "update/download_checks.hpp"
#include "update/program_folders.hpp"
#include "update/signature.hpp"
#include "update/unpack.hpp"
#include "update/web.hpp"

namespace net::install {

namespace {

// Downloads a release on a background thread, checks it and leaves it unpacked in the staged
// folder. Download::start launches run, which fetches the signature and the archive, checks size,
// digest and signature, unpacks, and asks the new program for its version. Other threads follow it
// through the atomic state and counters and the failure text under the mutex. fetch does one HTTPS
// transfer into a file or a string; write_fetched stores the blocks and ends the transfer once
// more than the sink's limit has come.
std::size_t write_fetched(char* data, std::size_t size, std::size_t count, void* user) {
    auto& sink = *static_cast<FetchSink*>(user);
    const std::size_t n = size * count;
    sink.received += n;
    if (sink.received > sink.limit) return 0;
    if (sink.file) return std::fwrite(data, 1, n, sink.file);
    sink.text->append(data, n);
    return n;
}

int on_fetch_progress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
    auto& watch = *static_cast<FetchWatch*>(user);
    if (watch.received) watch.received->store(std::uint64_t(now));
    // Any value but 0 makes libcurl abort, which fetch reports as "stopped".
    return watch.stop && watch.stop->load() ? 1 : 0;
}

}  // namespace

std::string fetch(const std::string& url, FetchSink& sink, const FetchWatch* watch) {
    init_web();
    CURL* curl = curl_easy_init();
    if (!curl) return "no connection";
    if (!prepare_request(curl, url)) {
        curl_easy_cleanup(curl);
        return "not an https address";
    }
    RequestUnderWay under_way;
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    // There is no limit on the whole time, so a slow but steady download may finish. One that
    // stays under 1024 bytes a second for 30 s is given up.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
    // libcurl's 16 KiB default receive buffer halves a fast transfer's rate; curl's own tool reads
    // 100 KiB at a time.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_fetched);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // The copy holds just the pointers, so the caller's counter and stop flag must live until
    // fetch returns.
    FetchWatch watching = watch ? *watch : FetchWatch{};
    if (watch) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_fetch_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watching);
    }
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (result == CURLE_ABORTED_BY_CALLBACK) return "stopped";
    // Tested before the general case, because libcurl would call the sink's refusal a plain write
    // error.
    if (result == CURLE_WRITE_ERROR && sink.received > sink.limit) return "the download is bigger than GitHub said";
    if (result != CURLE_OK) return curl_easy_strerror(result);
    // The body of an error page has gone into the sink by now, so a caller must not use the sink's
    // content unless fetch returned an empty string.
    if (status != 200) return "GitHub answered " + std::to_string(status);
    return {};
}

// Destroying a std::thread that is still joinable ends the program, so the worker is joined first.
Download::~Download() { stop(); }

void Download::start(Release release, std::filesystem::path folder, std::string key_text) {
    // With the old worker joined, the fields below can be set without a lock; the new thread reads
    // them only after it starts.
    stop();
    release_ = std::move(release);
    folder_ = std::move(folder);
    key_text_ = std::move(key_text);
    {
        std::lock_guard lock(mutex_);
        failure_text_.clear();
    }
    received.store(0);
    expected.store(release_.size);
    state.exchange(DownloadState::Downloading);
    init_web();
    thread_ = std::thread([this] {
        // An exception that left the thread's function would end the whole program.
        try {
            run();
        } catch (const std::exception& e) {
            // A file-system error, say: the attempt fails with its text.
            fail(e.what());
        }
    });
}

// The flag goes up before the join, or the join would wait for the whole download, and comes down
// after it for the next start. Only the archive's transfer watches the flag, so a stop during the
// checks waits for them. A Ready download stays Ready; any other state, Failed too, becomes Idle.
// It must not be called from the worker itself, which can't join itself.
void Download::stop() {
    stop_requested_.store(true);
    if (thread_.joinable()) thread_.join();
    stop_requested_.store(false);
    DownloadState seen = state.load();
    if (seen != DownloadState::Ready) state.exchange(DownloadState::Idle);
}

std::string Download::failure() const {
    std::lock_guard lock(mutex_);
    return failure_text_;
}

void Download::fail(const std::string& text) {
    std::printf("quarrend: the update to %s: %s\n", release_.version.c_str(), text.c_str());
    std::fflush(stdout);
    {
        std::lock_guard lock(mutex_);
        failure_text_ = text;
    }
    state.exchange(DownloadState::Failed);
}

void Download::run() {
    if (release_.asset_name.empty()) return fail("the release has no download for this computer");
    if (release_.size > kMaxDownload) return fail("the download is too big");
    const auto d = folder_ / "download";
    std::error_code error;
    // Clears what an earlier attempt left. create_directories sets error anew, so only its own
    // result is tested below.
    std::filesystem::remove_all(d, error);
    std::filesystem::create_directories(d, error);
    if (error) return fail("couldn't make " + d.string());
    const auto archive = d / release_.asset_name, signature = d / (release_.asset_name + ".sig");
    std::printf("quarrend: downloading %s (%llu bytes)\n", release_.download_url.c_str(),
                (unsigned long long)release_.size);
    std::fflush(stdout);

    // A transfer ended by stop() isn't a failure: the state goes to Idle and no text is kept.
    const auto fetched = [&](const std::string& failure) {
        if (failure.empty()) return true;
        if (stop_requested_.load()) state.exchange(DownloadState::Idle);
        else fail(failure);
        return false;
    };
    // The small file comes first, so a release whose signature can't be fetched ends before the
    // large transfer.
    std::string signature_bytes;
    FetchSink signature_sink{nullptr, &signature_bytes, 1024, 0};
    if (!fetched(fetch(release_.signature_url, signature_sink, nullptr))) return;
    if (std::FILE* f = std::fopen(signature.c_str(), "wb")) {
        std::fwrite(signature_bytes.data(), 1, signature_bytes.size(), f);
        std::fclose(f);
    }

    std::FILE* file = std::fopen(archive.c_str(), "wb");
    // The announced size is the limit: one byte more ends the transfer.
    FetchSink archive_sink{file, nullptr, release_.size, 0};
    const FetchWatch watch{&received, &stop_requested_};
    const std::string failure = file ? fetch(release_.download_url, archive_sink, &watch) : std::string();
    // stdio may still hold the last block, so a full drive can first show at this flush. written
    // is also false when the file couldn't be opened; failure is empty then, and the test for
    // written catches it.
    const bool written = file && std::fflush(file) == 0 && !std::ferror(file);
    if (file) std::fclose(file);
    if (!fetched(failure)) return;
    if (!written) return fail("couldn't write the download (is the drive full?)");
    received.store(release_.size);
    state.exchange(DownloadState::Checking);

    // The order matters: nothing from the archive is unpacked or run before the size, the digest
    // (when the release gives one) and the signature have passed.
    if (auto f = check_download_size(archive, release_.size); !f.empty()) return fail(f);
    if (!release_.digest.empty())
        if (auto f = check_download_digest(archive, release_.digest); !f.empty()) return fail(f);
    if (auto f = check_signature(archive, release_.asset_name, signature, key_text_); !f.empty()) return fail(f);
    const auto staged = staged_folder();
    unpack_download(archive, staged);
    std::string answer;
    if (auto f = check_version_by_running(staged_program(staged), d, answer); !f.empty())
        return fail("version " + release_.version + " " + f);
    // The whole answer must match, such as "quarrend 0.2.1", so a validly signed archive of
    // another version is refused as well.
    if (answer != "quarrend " + release_.version)
        return fail("the download says it is \"" + answer + "\", not version " + release_.version);
    std::filesystem::remove(archive, error);
    std::printf("quarrend: version %s downloaded and checked: ready\n", release_.version.c_str());
    std::fflush(stdout);
    // Set last, when the staged folder is complete and the archive is gone.
    state.exchange(DownloadState::Ready);
}

}  // namespace net::install
