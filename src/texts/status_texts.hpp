#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "texts/language.hpp"

namespace qor::texts {

// The game's own names, the same in every language.
namespace status {
inline constexpr std::string_view kGameTitleChinese = "莫瓦恩";
inline constexpr std::string_view kGameTitleEnglish = "MORVANE";
inline constexpr std::string_view kWindowTitle = "莫瓦恩 · Morvane";
}  // namespace status

// The status line, the buttons around it, and every report of the updater
// and installer, in one language. "{}" placeholders are filled in order
// where the text is shown; the Simplified Chinese set is the launcher's
// original wording, which the other four follow.
struct StatusTexts {
    // ---- The window around the status line ----
    std::string_view no_client_installed;    // refusals of the sign-in button
    std::string_view busy_updating;
    std::string_view forced_update_pending;
    std::string_view settings_button;        // title bar
    std::string_view check_updates_button;
    std::string_view server_badge;
    std::string_view installed_version_line;  // status row: current, latest (version names)
    std::string_view target_version_line;     // status row: target of the install (a version name)
    std::string_view version_unknown;         // a version name where none is known
    std::string_view news_badge;              // news box
    std::string_view news_latest;             // a version name
    std::string_view news_policy;
    std::string_view news_bullet;
    std::string_view welcome_text;
    std::string_view login_heading;           // sign-in page
    std::string_view login_subheading;
    std::string_view server_card_title;
    std::string_view gateway_prefix;
    std::string_view gateway_unconfigured;
    std::string_view badge_healthy;
    std::string_view badge_unconfigured;
    std::string_view action_updating;         // the big action button
    std::string_view action_update_now;       // a version name
    std::string_view action_enter_game;
    std::string_view action_pause_download;
    std::string_view action_probing_nodes;
    std::string_view action_resume_download;
    std::string_view action_download_sized;
    std::string_view action_download;
    std::string_view secondary_optional_update;  // the button under it: a version name and its size
    std::string_view secondary_retry_patches;
    std::string_view secondary_recheck;
    std::string_view secondary_reselect_nodes;
    std::string_view update_url_label;        // settings page
    std::string_view update_url_help;
    std::string_view manifest_url_label;
    std::string_view manifest_url_help;
    std::string_view download_limit_label;    // settings page
    std::string_view download_limit_help;
    std::string_view proxy_label;
    std::string_view proxy_help;
    std::string_view proxy_password_label;
    std::string_view proxy_password_help;
    std::string_view download_limit_invalid;  // settings page check
    std::string_view proxy_invalid;           // why (English)
    std::string_view card_caption;            // picture card
    std::string_view word_updating;           // status words
    std::string_view word_update_available;
    std::string_view word_ready;
    std::string_view word_check_failed;
    std::string_view word_downloading;
    std::string_view word_paused;
    std::string_view word_awaiting_download;
    std::string_view word_download_failed;

    // ---- The updater's flow ----
    std::string_view checking_version;
    std::string_view no_update_address;        // current version
    std::string_view probing_for_missing_client;
    std::string_view no_manifest_address;
    std::string_view manifest_address_missing; // the download button without an address
    std::string_view preparing_patches;
    std::string_view preparing_full_download;
    std::string_view pausing_download;
    std::string_view forced_update_found;      // latest, patch count
    std::string_view optional_update_found;    // latest, patch count
    std::string_view up_to_date_verifying;     // current
    std::string_view nothing_on_disk;          // total, package count, node
    std::string_view resume_found;             // done, count, on disk, total, node
    std::string_view install_finished;         // version
    std::string_view installed_client;         // version (the console's end of an install)
    std::string_view already_installed;        // version

    // ---- Reports of the jobs ----
    std::string_view patch_label;              // position, count, version
    std::string_view patch_connecting;         // label
    std::string_view patch_progress_sized;     // label, MB done, MB total
    std::string_view patch_progress;           // label, MB done
    std::string_view patch_extracting;         // label
    std::string_view updated;                  // version
    std::string_view updated_unchecked;        // version
    std::string_view verifying;                // k, n, path
    std::string_view verified;                 // version
    std::string_view core_files_unchecked;     // version
    std::string_view probing_for_client;
    std::string_view probing_nodes;
    std::string_view node_probing;
    std::string_view direct_route;             // the system resolver's route
    std::string_view measured_route;           // route, latency in ms
    std::string_view host_direct_measured;     // host, latency in ms
    std::string_view host_direct;              // host
    std::string_view installing;               // done, count, bytes, total, MB/s, remaining, node
    std::string_view install_paused;           // done, count, bytes, total
    std::string_view seconds;
    std::string_view minutes_seconds;
    std::string_view hours_minutes;
    std::string_view unknown_remaining;

    // ---- Failures ----
    std::string_view update_client_failed;     // detail
    std::string_view update_server_unreachable;  // detail
    std::string_view version_check_status;     // status
    std::string_view patch_version_invalid;    // version as received
    std::string_view downloader_failed;        // detail
    std::string_view patch_network_error;      // label, detail
    std::string_view patch_status;             // label, status
    std::string_view patch_temp_create_failed; // detail
    std::string_view patch_temp_write_failed;  // detail
    std::string_view download_interrupted;     // detail
    std::string_view patch_digest_mismatch;    // label
    std::string_view patch_too_large;          // label, size
    std::string_view extract_job_failed;       // detail
    std::string_view patch_extract_failed;     // label, detail
    std::string_view version_write_failed;     // detail
    std::string_view verify_after_update_failed;  // the core-file failure
    std::string_view core_file_missing;        // path
    std::string_view core_file_mismatch;       // path
    std::string_view archive_path_empty;
    std::string_view archive_path_illegal;     // name
    std::string_view manifest_unconfigured;
    std::string_view manifest_address_invalid; // address
    std::string_view on_node;                  // detail, node
    std::string_view status_on_node;           // status, node
    std::string_view manifest_invalid;
    std::string_view manifest_fetch_failed;    // last route's failure
    std::string_view manifest_empty;
    std::string_view download_address_invalid; // address
    std::string_view client_version_write_failed;  // detail
    std::string_view unknown_network_error;
    std::string_view node_timed_out;           // node
    std::string_view node_failed;              // node, detail
    std::string_view package_failed;           // id, reason
    std::string_view part_write_failed;        // detail
    std::string_view node_stalled;             // node
    std::string_view node_transfer_broken;     // node, detail
    std::string_view package_digest_unreadable;  // detail
    std::string_view package_digest_mismatch;  // id
    std::string_view package_too_large;        // id, size
    std::string_view stopped;
    std::string_view folder_in_use;            // another launcher holds the game folder
    std::string_view not_enough_space;         // bytes needed, bytes free

    // ---- Checking and repairing the whole client ----
    std::string_view reading_archives;         // done, count
    std::string_view checking_files;           // done, count
    std::string_view repairing;                // done, count, bytes, total, MB/s, remaining
    std::string_view archive_unreachable;      // archive, detail
    std::string_view archive_status;           // archive, status
    std::string_view archive_refused;          // archive, reason
    std::string_view repair_file_failed;       // path, detail
    std::string_view file_missing;
    std::string_view file_wrong_size;
    std::string_view file_wrong_content;
    std::string_view client_intact;            // version, files checked
    std::string_view client_damaged;           // damaged, files checked, bytes a repair fetches
    std::string_view repaired;                 // files, bytes fetched, version
    std::string_view repaired_unchecked;       // files, bytes fetched, version
    std::string_view action_pause_repair;
    std::string_view pausing_repair;
    std::string_view repair_paused;            // files repaired, files damaged
    std::string_view repair_paused_checking;   // paused before the damage was known
    std::string_view secondary_resume_repair;
    std::string_view word_repair_paused;

    // ---- Signed publishing ----
    std::string_view update_signature_refused;     // document, reason
    std::string_view manifest_signature_refused;   // reason
    std::string_view core_list_signature_refused;  // reason
    std::string_view signature_missing;            // what answered
    std::string_view signature_invalid;            // detail
    std::string_view signature_unknown_key;        // key id
    std::string_view signature_other_document;     // the other document's name
    std::string_view signature_replayed;
    std::string_view signature_no_digest;
    std::string_view signature_incomplete;         // what is missing
    std::string_view signature_unbound;            // the field it lacks ("path:", "expires:")
    std::string_view signature_expired;            // the day it expired (UTC)
    std::string_view signature_from_future;        // the day it is dated (UTC)

    // ---- A request that failed: where the fault lies and what to do ----
    // Most end with how to try again ("{}", last): a button to press, a
    // command to run, or the plain words (retry_*).
    std::string_view cause_name_not_found;       // retry
    std::string_view cause_refused;              // retry
    std::string_view cause_timed_out;            // retry
    std::string_view cause_tls_certificate;      // retry
    std::string_view cause_no_connection;        // retry
    std::string_view cause_proxy_refused;        // proxy, retry
    std::string_view cause_proxy_cannot_reach;   // proxy, retry
    std::string_view cause_proxy_login;          // proxy, retry
    std::string_view cause_cut_short;            // retry
    std::string_view cause_http_status;          // status, retry
    std::string_view cause_write;                // retry
    std::string_view cause_check;                // retry
    std::string_view cause_setup;                // the address is at fault: no retry
    std::string_view cause_too_large;            // the server is at fault: no retry
    std::string_view cause_redirect;             // the server is at fault: no retry
    std::string_view retry_plain;
    std::string_view retry_press;                // button label
    std::string_view retry_run;                  // command

    // ---- Settings that cannot be used ----
    std::string_view config_moved_aside;         // file, where it was moved
    std::string_view proxy_needs_scheme;         // why a proxy address is refused
    std::string_view proxy_has_path;
    std::string_view proxy_login_character;
    std::string_view proxy_login_escape;
    std::string_view proxy_password_without_user;
    std::string_view proxy_broken_ipv6;
    std::string_view proxy_needs_port;
    std::string_view proxy_needs_host;
    std::string_view proxy_host_character;       // the character
    std::string_view proxy_port_range;
};

extern const StatusTexts kEnglishStatus;
extern const StatusTexts kSimplifiedChineseStatus;
extern const StatusTexts kTraditionalChineseStatus;
extern const StatusTexts kJapaneseStatus;
extern const StatusTexts kKoreanStatus;
extern const StatusTexts kEnglishConsole;
extern const StatusTexts kSimplifiedChineseConsole;
extern const StatusTexts kTraditionalChineseConsole;
extern const StatusTexts kJapaneseConsole;
extern const StatusTexts kKoreanConsole;

const StatusTexts& status_texts_for(Language language);

// A version as the player reads it: "v1.0.2", or the word for a version not
// known (no version file, no answer from the update service yet).
std::string version_name(std::string_view version, const StatusTexts& texts);
// The same texts for the console (qor-cli): where the window's words name a
// button or say "click", these name the command to run and say what the
// command did; the progress lines are shorter, so a terminal of 80
// columns keeps every number.
const StatusTexts& console_status_texts_for(Language language);

// Every text of one language's set, for the glyph coverage check.
std::vector<std::string_view> all_status_texts(const StatusTexts& texts);

}  // namespace qor::texts
