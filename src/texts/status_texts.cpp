#include "texts/status_texts.hpp"

#include "strings/utf8.hpp"

namespace qor::texts {

const StatusTexts& status_texts_for(Language language) {
    switch (language) {
        case Language::English: return kEnglishStatus;
        case Language::ZhCn: return kSimplifiedChineseStatus;
        case Language::ZhTw: return kTraditionalChineseStatus;
        case Language::Ja: return kJapaneseStatus;
        case Language::Ko: return kKoreanStatus;
    }
    return kEnglishStatus;
}

std::string version_name(std::string_view version, const StatusTexts& t) {
    const std::string_view name = strings::trim_unicode_space(version);
    if (name.empty()) return std::string(t.version_unknown);
    return "v" + std::string(name);
}

const StatusTexts& console_status_texts_for(Language language) {
    switch (language) {
        case Language::English: return kEnglishConsole;
        case Language::ZhCn: return kSimplifiedChineseConsole;
        case Language::ZhTw: return kTraditionalChineseConsole;
        case Language::Ja: return kJapaneseConsole;
        case Language::Ko: return kKoreanConsole;
    }
    return kEnglishConsole;
}

std::vector<std::string_view> all_status_texts(const StatusTexts& t) {
    return {
        t.no_client_installed, t.busy_updating, t.forced_update_pending, t.settings_button, t.check_updates_button,
        t.server_badge, t.installed_version_line, t.target_version_line, t.version_unknown, t.news_badge, t.news_latest, t.news_policy,
        t.news_bullet, t.welcome_text, t.login_heading, t.login_subheading, t.server_card_title, t.gateway_prefix,
        t.gateway_unconfigured, t.badge_healthy, t.badge_unconfigured, t.action_updating, t.action_update_now,
        t.action_enter_game, t.action_pause_download, t.action_probing_nodes, t.action_resume_download,
        t.action_download_sized, t.action_download, t.secondary_optional_update, t.secondary_retry_patches,
        t.secondary_recheck, t.secondary_reselect_nodes, t.update_url_label, t.update_url_help, t.manifest_url_label,
        t.manifest_url_help, t.card_caption, t.word_updating, t.word_update_available, t.word_ready,
        t.word_check_failed, t.word_downloading, t.word_paused, t.word_awaiting_download, t.word_download_failed,
        t.checking_version, t.no_update_address, t.probing_for_missing_client, t.no_manifest_address,
        t.manifest_address_missing, t.preparing_patches, t.preparing_full_download, t.pausing_download,
        t.forced_update_found, t.optional_update_found, t.up_to_date_verifying, t.nothing_on_disk, t.resume_found,
        t.install_finished, t.installed_client, t.already_installed, t.patch_label, t.patch_connecting,
        t.patch_progress_sized, t.patch_progress, t.patch_extracting, t.updated, t.updated_unchecked, t.verifying,
        t.verified, t.core_files_unchecked, t.probing_for_client, t.probing_nodes, t.node_probing, t.direct_route,
        t.measured_route, t.host_direct_measured, t.host_direct, t.installing, t.install_paused, t.seconds,
        t.minutes_seconds, t.hours_minutes, t.unknown_remaining, t.update_client_failed, t.update_server_unreachable,
        t.version_check_status, t.patch_version_invalid, t.downloader_failed, t.patch_network_error, t.patch_status,
        t.patch_temp_create_failed, t.patch_temp_write_failed, t.download_interrupted, t.patch_digest_mismatch,
        t.patch_too_large, t.extract_job_failed, t.patch_extract_failed, t.version_write_failed,
        t.verify_after_update_failed, t.core_file_missing, t.core_file_mismatch, t.archive_path_empty,
        t.archive_path_illegal, t.manifest_unconfigured, t.manifest_address_invalid, t.on_node, t.status_on_node,
        t.manifest_invalid, t.manifest_fetch_failed, t.manifest_empty, t.download_address_invalid,
        t.client_version_write_failed, t.unknown_network_error, t.node_timed_out, t.node_failed, t.package_failed,
        t.part_write_failed, t.node_stalled, t.node_transfer_broken, t.package_digest_unreadable,
        t.package_digest_mismatch, t.package_too_large, t.stopped, t.folder_in_use, t.not_enough_space,
        t.reading_archives, t.checking_files,
        t.repairing, t.archive_unreachable, t.archive_status, t.archive_refused, t.repair_file_failed, t.file_missing,
        t.file_wrong_size, t.file_wrong_content, t.client_intact, t.client_damaged, t.repaired, t.repaired_unchecked,
        t.action_pause_repair, t.pausing_repair, t.repair_paused, t.repair_paused_checking, t.secondary_resume_repair,
        t.word_repair_paused, t.update_signature_refused, t.manifest_signature_refused,
        t.core_list_signature_refused, t.signature_missing, t.signature_invalid, t.signature_unknown_key,
        t.signature_other_document, t.signature_replayed, t.signature_no_digest,
        t.signature_incomplete, t.signature_unbound, t.signature_expired, t.signature_from_future,
        t.download_limit_label, t.download_limit_help, t.proxy_label, t.proxy_help, t.proxy_password_label,
        t.proxy_password_help, t.download_limit_invalid, t.proxy_invalid,
        t.cause_name_not_found, t.cause_refused, t.cause_timed_out, t.cause_tls_certificate, t.cause_no_connection,
        t.cause_proxy_refused, t.cause_proxy_cannot_reach, t.cause_proxy_login, t.cause_cut_short,
        t.cause_http_status, t.cause_write, t.cause_check, t.cause_setup, t.cause_too_large, t.cause_redirect,
        t.retry_plain, t.retry_press, t.retry_run,
        t.config_moved_aside, t.proxy_needs_scheme, t.proxy_has_path, t.proxy_login_character,
        t.proxy_login_escape, t.proxy_password_without_user, t.proxy_broken_ipv6, t.proxy_needs_port,
        t.proxy_needs_host, t.proxy_host_character, t.proxy_port_range,
    };
}

}  // namespace qor::texts
