// The stored login: see login_store.hpp.
#include "update/login_store.hpp"

#include <libsecret/secret.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "update/file_steps.hpp"
#include "update/program_folders.hpp"

namespace net::github {

namespace {

// Keeps one login in a two-line file, with the token either on the second line or in the Secret
// Service under the login name. Saving tries the service first and writes the marker only if that
// worked; loading follows the marker back to the service. Forgetting reads the name from the file
// before removing it, since the name is what finds the secret. Storing, searching and clearing all
// use this schema and its "login" attribute, so changing either would orphan secrets already
// stored.
const SecretSchema* schema() {
    static const SecretSchema s = {"org.quarrend.GitHubLogin",
                                   SECRET_SCHEMA_NONE,
                                   {{"login", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

bool store_secret(const std::string& login, const std::string& token) {
    GError* error = nullptr;
    // The null after the login ends libsecret's variable list of attributes.
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Quarrend's GitHub login",
                                                       token.c_str(), nullptr, &error, "login", login.c_str(), nullptr);
    if (error) g_error_free(error);
    return stored;
}

// The token, when the service has it unlocked; nothing is unlocked for it.
std::string lookup_secret(const std::string& login) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        if (error) g_error_free(error);
        return {};
    }
    // The table has no free functions: it borrows both strings, which outlive the search.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, (gpointer) "login", (gpointer)login.c_str());
    // SECRET_SEARCH_UNLOCK is left out on purpose: with it the search could bring up a password
    // prompt.
    GList* items = secret_service_search_sync(service, schema(), attributes, SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
    g_hash_table_unref(attributes);
    std::string token;
    for (GList* i = items; i && token.empty(); i = i->next) {
        SecretItem* item = SECRET_ITEM(i->data);
        if (secret_item_get_locked(item)) continue;
        if (SecretValue* value = secret_item_get_secret(item)) {
            gsize length = 0;
            const gchar* text = secret_value_get(value, &length);
            // Copied by length and before the unref, after which the text may be gone.
            if (text) token.assign(text, length);
            secret_value_unref(value);
        }
    }
    // The list and a reference to each item belong to the caller.
    g_list_free_full(items, g_object_unref);
    if (error) g_error_free(error);
    g_object_unref(service);
    return token;
}

void clear_secret(const std::string& login) {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "login", login.c_str(), nullptr);
    if (error) g_error_free(error);
}

}  // namespace

std::string save_login(const std::filesystem::path& file, const std::string& login, const std::string& token,
                       bool use_secret_service) {
    // With use_secret_service false the && stops before the service is contacted at all.
    const bool kept = use_secret_service && store_secret(login, token);
    if (!kept) {
        std::printf("quarrend: the GitHub login is kept unencrypted in %s (readable by you alone: no Secret Service)\n",
                    file.c_str());
        std::fflush(stdout);
    }
    // Written after the secret is stored, so the marker never stands for a token that the service
    // refused. Mode 0600 matters most when the second line is the token itself.
    return net::install::write_durably(file, login + "\n" + (kept ? kKeptInSecretService : token) + "\n", 0600);
}

StoredLogin load_login(const std::filesystem::path& file) {
    const std::string text = net::install::read_whole_file(file);
    StoredLogin stored;
    const std::size_t first = text.find('\n');
    // A missing or unreadable file reads as empty text and ends here too, as logged out.
    if (first == std::string::npos) return {};
    stored.login = text.substr(0, first);
    std::size_t second = text.find('\n', first + 1);
    if (second == std::string::npos) second = text.size();
    std::string token = text.substr(first + 1, second - first - 1);
    // A file saved with CRLF line ends would otherwise give a token ending in "\r", and the marker
    // wouldn't match.
    if (!token.empty() && token.back() == '\r') token.pop_back();
    stored.token = token == kKeptInSecretService ? lookup_secret(stored.login) : token;
    // A name without a token is no login, so both are emptied together; this is also where a
    // locked keyring ends up.
    if (stored.token.empty()) stored.login.clear();
    return stored;
}

std::string forget_login(const std::filesystem::path& file) {
    const std::string text = net::install::read_whole_file(file);
    const std::string login = text.substr(0, text.find('\n'));
    if (!login.empty()) clear_secret(login);
    // A file that is already gone counts as success, so forgetting twice is no error.
    if (unlink(file.c_str()) != 0 && errno != ENOENT) return "couldn't remove " + file.string() + ": " + std::strerror(errno);
    return {};
}

}  // namespace net::github
