#pragma once

// The update service as the jobs ask it: the newest version, the patch
// chain from a version and the core-file list, each fetched here alone, its
// signature checked (updater/signed_documents) and its body handed to the
// pure readers of documents/update_service. What a job makes of a document
// that could not be had is the job's own business.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "documents/update_service.hpp"
#include "network/http_client.hpp"
#include "runtime/stop_condition.hpp"
#include "updater/problems.hpp"
#include "updater/requests.hpp"

namespace qor::updater {

// The update service's JSON documents are small; anything bigger is refused.
inline constexpr std::uint64_t kMaxServiceDocumentBytes = 4 * 1024 * 1024;

// A client without a user agent of its own, as the update service and the
// patch hosts off the content network are asked: `total` 0 means no overall
// limit, `connect` 0 the library's own.
std::expected<network::HttpClient, std::string> plain_client(const TransferSettings& transfer,
                                                             std::chrono::milliseconds connect,
                                                             std::chrono::milliseconds total);

// Why a document of the service was not had.
namespace document {
struct Unreachable {  // the request failed, or the body of a 2xx answer broke off
    network::HttpError error;
    // A 2xx answer whose body broke off, timed out or grew too large.
    bool body_unreadable() const { return error.head_received() && error.status >= 200 && error.status < 300; }
};
struct Status {  // answered outside 2xx
    long status = 0;
};
struct Refused {  // its signature refuses it
    failure::SignatureRefused refusal;
};
struct Unreadable {  // the body is not the document: the reader's words
    std::string why;
};
}  // namespace document
using DocumentProblem = std::variant<document::Unreachable, document::Status, document::Refused, document::Unreadable>;

class UpdateService {
public:
    // The service at `base` (documents::update_service_base), asked with
    // the update request timeout; the error is the client library's.
    static std::expected<UpdateService, std::string> connect(std::string base, const TransferSettings& transfer);

    // GET /api/v1/client/version, signed as the version record.
    std::expected<documents::LatestVersionInfo, DocumentProblem> latest_version(const runtime::StopCondition& stop) const;
    // GET /api/v1/client/version/<from>: the patches after `from`.
    std::expected<std::vector<documents::PatchItem>, DocumentProblem> patch_chain(std::string_view from,
                                                                                  const runtime::StopCondition& stop) const;
    // GET /api/v1/client/integrity.
    std::expected<std::vector<documents::FileCheck>, DocumentProblem> core_file_list(
        const runtime::StopCondition& stop) const;

private:
    UpdateService(std::string base, network::HttpClient client, PublisherTrust trust)
        : base_(std::move(base)), client_(std::move(client)), trust_(std::move(trust)) {}
    // The body at `path`, checked against its signature.
    std::expected<std::string, DocumentProblem> fetch(const std::string& path, documents::SignedDocument kind,
                                                      const runtime::StopCondition& stop) const;

    std::string base_;
    network::HttpClient client_;
    PublisherTrust trust_;
};

// The failure a job reports for a document it could not do without: the
// service unreachable, its status, or the refusal; `unreadable` for a body
// that is not the document.
Failure service_failure(const DocumentProblem& problem, Failure unreadable);

}  // namespace qor::updater
