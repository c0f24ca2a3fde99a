/*
 * Copies an HTTP error's kind, message, proxy, cause and status into a TransferFailure.
 */
#include "updater/problems.hpp"

namespace qor::updater {

TransferFailure transfer_failure(const network::HttpError& error) {
    return {error.kind, error.message, error.proxy, error.cause, error.status};
}

}  // namespace qor::updater
