// qdev's report commands: the project key holder's key pair and opener (report-key, unlock), the
// zip and the issue text as Report a problem makes them (report-zip, issue-text), a problem
// through a real bundle saver (problem), and the report sender run once (send-reports).
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"

#include "helpers.hpp"
#include "play/report_desk.hpp"
#include "platform/files.hpp"
#include "tools/data_folder.hpp"
#include "tools/reports/bundles.hpp"
#include "tools/reports/issue_text.hpp"
#include "tools/reports/lock.hpp"
#include "tools/reports/report_zip.hpp"
#include "tools/reports/saver.hpp"
#include "tools/reports/sender.hpp"
#include "tools/settings.hpp"
#include "tools/system_text.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A file made for the user alone and never over another: the key holder's secret, an opened file.
bool write_new_private_file(const std::string& path, const std::string& bytes, std::string& error) {
    // O_EXCL leaves the test for an existing file to the system, in the same step that makes the
    // new one, so no other program can slip a file in between.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno == EEXIST ? path + " is there already: it is never written over"
                                : "couldn't make " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    // write may take less than it was given: if 60 of 100 bytes go out, the next turn asks for the
    // 40 from offset 60. A signal's interruption is just tried again. Empty bytes skip the loop
    // and leave an empty file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The message is built before close and unlink, which may change errno. The partial
            // file is removed, as O_EXCL would otherwise refuse the next try.
            error = "couldn't write " + path + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());
            return false;
        }
        done += size_t(n);
    }
    // Some file systems report a failed write only at close, so its result counts too. The
    // descriptor isn't closed a second time.
    if (::close(fd) != 0) {
        error = "couldn't write " + path + ": " + std::strerror(errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

// File names are appended directly to the folder, as in data + "settings.ini", so "/tmp/d" becomes
// "/tmp/d/". Empty means the program's own data folder; testing that first also keeps back() off
// an empty string.
std::string with_slash(std::string folder) {
    if (folder.empty()) return tools::data_folder();
    if (folder.back() != '/') folder += '/';
    return folder;
}

// Used by both report-zip and issue-text, so their reports start alike.
std::string header() { return tools::report::report_header_text({}, program_version); }

struct KeyOptions {
    std::string action, secret;
};

void key_table(qdev::OptionTable& t, KeyOptions& o) {
    // one_of does the checking here; report_key itself doesn't look at action.
    t.word("new", "makes a new key pair", qdev::one_of(o.action, {"new"}, "report-key knows only \"new\""));
    t.word("SECRET", "the file for the secret key (made 0600, never written over)", o.secret).required();
}

int report_key(KeyOptions& o) {
    std::array<uint8_t, 32> secret{};
    tools::report::PublicKey public_key{};
    tools::report::new_key_pair(secret, public_key);
    std::string error;
    // The secret is written before anything is printed, so a public key appears only when its
    // secret was kept.
    const bool written = write_new_private_file(o.secret, tools::report::key_hex(secret) + "\n", error);
    // Cleared before the result is tested, so both ways out pass through here.
    sodium_memzero(secret.data(), secret.size());
    if (!written) {
        std::fprintf(stderr, "report-key: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", tools::report::key_hex(public_key).c_str());
    return 0;
}

struct UnlockOptions {
    std::string secret, file, out;
};

void unlock_table(qdev::OptionTable& t, UnlockOptions& o) {
    t.word("SECRET", "the secret key's file (from report-key new)", o.secret).required();
    t.word("FILE", "a locked file (\".locked\", \".zip.locked\")", o.file).required();
    t.value("--out", "F", "where the opened bytes go (never over a file; without it FILE less \".locked\")", o.out);
}

int unlock(UnlockOptions& o) {
    std::string secret_text, locked, plain, error;
    if (platform::FileRead r = platform::read_regular_file(o.secret, 4096, secret_text); !r) {
        std::fprintf(stderr, "unlock: %s\n", r.error.c_str());
        return 1;
    }
    while (!secret_text.empty() && (secret_text.back() == '\n' || secret_text.back() == '\r')) secret_text.pop_back();
    // Parsed only after the line end is off, which report_key puts behind the digits.
    const auto secret = tools::report::parse_key_hex(secret_text);
    if (!secret) {
        std::fprintf(stderr, "unlock: %s doesn't hold a key (64 hexadecimal digits)\n", o.secret.c_str());
        return 1;
    }
    // The limit is 4 GiB; the ull is needed because a shift by 32 doesn't fit an int.
    if (platform::FileRead r = platform::read_regular_file(o.file, 1ull << 32, locked); !r) {
        std::fprintf(stderr, "unlock: %s\n", r.error.c_str());
        return 1;
    }
    // The file is opened in memory first, so a wrong key or a damaged file leaves no output
    // behind.
    if (!tools::report::unlock_bytes(locked, *secret, plain, error)) {
        std::fprintf(stderr, "unlock: %s: %s\n", o.file.c_str(), error.c_str());
        return 1;
    }
    std::string out = o.out;
    if (out.empty()) {
        // 7 is the length of ".locked". "a.zip.locked" has 12 characters and keeps the first 5,
        // "a.zip"; a file called just ".locked" is refused, since no name would be left.
        if (o.file.size() <= 7 || o.file.compare(o.file.size() - 7, 7, ".locked") != 0) {
            std::fprintf(stderr, "unlock: %s doesn't end in \".locked\": say where it goes with --out\n", o.file.c_str());
            // Exit 2 is for arguments that can't be used, as with a bad kind in problem; exit 1 is
            // for work that failed.
            return 2;
        }
        out = o.file.substr(0, o.file.size() - 7);
    }
    if (!write_new_private_file(out, plain, error)) {
        std::fprintf(stderr, "unlock: %s\n", error.c_str());
        return 1;
    }
    std::printf("unlock: %s (%zu bytes)\n", out.c_str(), plain.size());
    return 0;
}

// Shared by report-zip and issue-text through report_table, so an option added here appears in
// both. An empty data goes through with_slash to the program's own folder.
struct ReportOptions {
    std::string data, text;
};

void report_table(qdev::OptionTable& t, ReportOptions& o) {
    t.value("--data", "DIR", "the data folder (without it, the program's own)", o.data);
    t.value("--text", "T", "what happened, as the user would type it", o.text);
}

int report_zip(ReportOptions& o) {
    // An empty path is how write_report_bundle tells of a failure.
    const std::string path = tools::report::write_report_bundle(with_slash(o.data), header(), o.text);
    if (path.empty()) {
        std::fprintf(stderr, "report-zip: the report couldn't be written in %s\n", with_slash(o.data).c_str());
        return 1;
    }
    std::printf("report-zip: %s\n", path.c_str());
    return 0;
}

int issue_text(ReportOptions& o) {
    const tools::report::IssueText issue =
        tools::report::build_issue(with_slash(o.data), header(), o.text, program_version);
    std::printf("title: %s\n\n%s", issue.title.c_str(), issue.body.c_str());
    // The logs are apart from the body because each becomes a comment of its own on the issue.
    for (const std::string& log : issue.logs) std::printf("\n--- comment ---\n%s", log.c_str());
    return 0;
}

struct ProblemOptions {
    std::string kind, text = "a problem from qdev", data;
    uint64_t frame = 0;
};

void problem_table(qdev::OptionTable& t, ProblemOptions& o) {
    t.word("KIND", "the problem's kind (hang, desync, stall, ...)", o.kind).required();
    t.value("--text", "T", "what happened", o.text);
    t.value("--frame", "N", "the game's frame", qdev::whole("--frame", o.frame, 0, UINT64_MAX));
    t.value("--data", "DIR", "the data folder (without it, the program's own)", o.data);
}

int problem(ProblemOptions& o) {
    // Asked before the saver starts, so that a missing key is named as the cause and not just seen
    // as nothing saved.
    if (!tools::report::report_sealing_key()) {
        std::fprintf(stderr, "problem: no report key (QUARREND_TEST_REPORT_KEY, settings.ini's report_key): nothing "
                             "would be sealed\n");
        return 1;
    }
    if (!tools::problems::kind_form(o.kind)) {
        std::fprintf(stderr, "problem: a kind is 1 to 32 of a-z, 0-9 and \"-\"\n");
        return 2;
    }
    tools::problems::SaverPace pace;
    // A single problem is filed, so there is no reason to wait.
    pace.pause_ms = 0;
    tools::problems::BundleSaver saver(pace);
    saver.start(with_slash(o.data), std::string("Quarrend ") + program_version + "\n" + tools::report::describe_system(),
                {});
    tools::problems::Problem p;
    p.kind = o.kind;
    p.text = o.text;
    p.frame = o.frame;
    saver.report(std::move(p));
    // saved() is read only after this, when the saver has finished its work; the exit code depends
    // on that order.
    saver.stop();  // the bundle, and its follow-up at once
    return saver.saved() > 0 ? 0 : 1;
}

struct SendOptions {
    std::string data;
};

void send_table(qdev::OptionTable& t, SendOptions& o) {
    t.value("--data", "DIR", "the data folder (without it, the program's own)", o.data);
}

// What the program's sender would send, sent now whatever the setting says, each item logged.
int send_reports(SendOptions& o) {
    const std::string data = with_slash(o.data);
    // The data folder's own report key counts, as in the program.
    tools::report::set_report_key_setting(tools::load_settings(data + "settings.ini").report_key);
    // Asked after the folder's key has been set, since the answer depends on there being a report
    // key.
    if (!report_reach().uploads) {
        std::fprintf(stderr, "send-reports: nothing can be sent: it takes a report key (QUARREND_TEST_REPORT_KEY, "
                             "settings.ini's report_key) and an upload address (QUARREND_UPLOAD_URL)\n");
        return 1;
    }
    // Exit 0 says that the sender ran; how each item fared is told by the log.
    tools::problems::Sender::run(data, upload_report_logged, {}, true);
    return 0;
}

}  // namespace

QDEV_COMMAND("report-key", "a key pair for reports: the secret into a new file, the public key printed", KeyOptions,
             key_table, report_key);
QDEV_COMMAND("unlock", "opens a locked report file with the secret key", UnlockOptions, unlock_table, unlock);
QDEV_COMMAND("report-zip", "writes the report zip as Save as a zip does", ReportOptions, report_table, report_zip);
QDEV_COMMAND("issue-text", "prints a report's issue (title, body, log comments); sends nothing", ReportOptions,
             report_table, issue_text);
QDEV_COMMAND("problem", "files a problem through a real saver (its bundle sealed in saves/)", ProblemOptions,
             problem_table, problem);
QDEV_COMMAND("send-reports", "sends what waits in the outbox and the sealed bundles to the upload address, logged",
             SendOptions, send_table, send_reports);
