/*
 * Fetches the update service's three documents through one HTTP client made in connect. Each
 * public call goes through fetch, which builds the address from base_, caps the body at
 * kMaxServiceDocumentBytes and has check_document_signature pass the body before read hands it to
 * a parser. Every way a document can fail becomes one DocumentProblem: unreachable, bad status,
 * refused signature or unreadable. service_failure turns that problem into the Failure a job
 * reports.
 */
#include "updater/service_client.hpp"

#include "updater/signed_documents.hpp"
#include "updater/wording.hpp"

namespace qor::updater {
namespace {

// A body the reader took, or the reader's words for why not.
template <typename T>
std::expected<T, DocumentProblem> read(std::expected<std::string, DocumentProblem> body,
                                       std::expected<T, std::string> (*reader)(std::string_view)) {
    // A fetch problem passes through unchanged, so the parser only ever sees a body that arrived
    // with a 2xx status and passed its signature check.
    if (!body) return std::unexpected(std::move(body.error()));
    auto parsed = reader(*body);
    // The parser's own error string becomes Unreadable's `why`.
    if (!parsed) return std::unexpected(document::Unreadable{std::move(parsed.error())});
    return std::move(*parsed);
}

}  // namespace

std::expected<network::HttpClient, std::string> plain_client(const TransferSettings& transfer,
                                                             std::chrono::milliseconds connect,
                                                             std::chrono::milliseconds total) {
    network::HttpOptions options;
    options.connect_timeout = connect;
    options.total_timeout = total;
    options.ca_file = transfer.ca_file;
    options.connection = transfer.connection;
    return network::HttpClient::create(std::move(options));
}

std::expected<UpdateService, std::string> UpdateService::connect(std::string base, const TransferSettings& transfer) {
    // `{}` is a zero connect timeout, which the header says leaves the library's own; the whole
    // request is bounded only by update_request_timeout (15000 ms by default).
    auto client = plain_client(transfer, {}, transfer.timings.update_request_timeout);
    if (!client) return std::unexpected(client.error());
    return UpdateService(std::move(base), std::move(*client), transfer.trust);
}

std::expected<std::string, DocumentProblem> UpdateService::fetch(const std::string& path, documents::SignedDocument kind,
                                                                 const runtime::StopCondition& stop) const {
    network::HttpRequest request;
    // The path is appended to base_ as it stands, with no slash added or removed.
    request.url = base_ + path;
    request.max_body_bytes = kMaxServiceDocumentBytes;
    auto response = client_.send(request, stop);
    if (!response) return std::unexpected(document::Unreachable{std::move(response.error())});
    // A non-2xx answer is reported as Status before any signature is fetched.
    if (!response->success()) return std::unexpected(document::Status{response->status});
    // The signature address is derived from request.url, so it follows the same base and path as
    // the document.
    if (auto signature = check_document_signature(client_, request.url, response->body, trust_, stop, kind);
        !signature) {
        return std::unexpected(document::Refused{std::move(signature.error())});
    }
    return std::move(response->body);
}

std::expected<documents::LatestVersionInfo, DocumentProblem> UpdateService::latest_version(
    const runtime::StopCondition& stop) const {
    return read(fetch("/api/v1/client/version", documents::SignedDocument::VersionRecord, stop),
                &documents::parse_latest_version_info);
}

std::expected<std::vector<documents::PatchItem>, DocumentProblem> UpdateService::patch_chain(
    std::string_view from, const runtime::StopCondition& stop) const {
    // `from` is inserted into the path without escaping.
    return read(fetch("/api/v1/client/version/" + std::string(from), documents::SignedDocument::Other, stop),
                &documents::parse_patch_list);
}

std::expected<std::vector<documents::FileCheck>, DocumentProblem> UpdateService::core_file_list(
    const runtime::StopCondition& stop) const {
    return read(fetch("/api/v1/client/integrity", documents::SignedDocument::Other, stop),
                &documents::parse_integrity_response);
}

// Status maps to VersionCheckStatus whichever document was asked for. The Unreadable case returns
// the caller's `unreadable` failure and drops the parser's words.
Failure service_failure(const DocumentProblem& problem, Failure unreadable) {
    return std::visit(Overloaded{
                          [](const document::Unreachable& p) -> Failure {
                              return failure::ServerUnreachable{transfer_failure(p.error)};
                          },
                          [](const document::Status& p) -> Failure { return failure::VersionCheckStatus{p.status}; },
                          [](const document::Refused& p) -> Failure { return failure::UpdateSignature{p.refusal}; },
                          [&](const document::Unreadable&) { return std::move(unreadable); },
                      },
                      problem);
}

}  // namespace qor::updater
