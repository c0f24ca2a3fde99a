#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http_message.hpp"
#include "published_file.hpp"

namespace qor::devserver {

// The update service over a folder written by qor-pack:
//   update/version.json    the newest version  -> GET /api/v1/client/version
//   update/chain.json      base and patches    -> GET /api/v1/client/version/{v}
//   update/integrity.json  core-file digests   -> GET /api/v1/client/integrity
// Files are read on every request, so a folder republished while the server
// runs is served at once. A relative downloadUrl is made absolute against
// the public base URL. A signed publication (qor-pack sign) keeps each
// answer as it was signed under update/signed/ with its ".minisig" beside
// it; those are served as they are, and the signatures at the answers'
// addresses with ".minisig" appended. The documents are opened like any published file:
// links leaving the folder and the server's own files are refused.
class UpdateService {
public:
    // `root` must be canonical.
    UpdateService(std::filesystem::path root, std::string public_url, WithheldFiles withheld);

    // The answer when `path` (still percent-encoded) is one of its routes.
    std::optional<HttpResponse> answer(std::string_view path) const;

    // `url` unchanged when it has a scheme, else joined to `base` with one "/".
    static std::string absolute_url(std::string_view base, std::string_view url);

private:
    HttpResponse latest_version() const;
    HttpResponse patches_after(std::string_view version) const;
    HttpResponse integrity() const;
    HttpResponse signed_or(std::string_view signed_file, bool signature,
                           const std::function<HttpResponse()>& rendered) const;

    std::optional<std::string> read_document(std::string_view request_path) const;

    std::filesystem::path root_;
    std::string public_url_;
    WithheldFiles withheld_;
};

}  // namespace qor::devserver
