// The code host login kept between runs: "github-login.txt" in the data folder holds the login
// name, then "(kept in the Secret Service)" when the token went to the desktop's Secret Service
// (libsecret), else the token itself, the file readable by the user alone (and logged as
// unencrypted). A locked keyring isn't unlocked: it reads as logged out.
#pragma once

#include <filesystem>
#include <string>

namespace net::github {

inline constexpr const char* kKeptInSecretService = "(kept in the Secret Service)";

struct StoredLogin {
    std::string login, token;
};

// Empty when kept; else why not. use_secret_service false keeps it in the file only.
std::string save_login(const std::filesystem::path& file, const std::string& login, const std::string& token,
                       bool use_secret_service = true);
// Both empty when there is none, it can't be read or the keyring is locked. May wait on D-Bus:
// call it off the main thread.
StoredLogin load_login(const std::filesystem::path& file);
// The file and the Secret Service's copy gone; empty, or why not.
std::string forget_login(const std::filesystem::path& file);

}  // namespace net::github
