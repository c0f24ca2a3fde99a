#pragma once

// The words of the updater's reports, in the player's language: where a
// report is shown (the window, qor-cli, the log) its facts become one line.

#include <cstdint>
#include <string>
#include <string_view>

#include "texts/status_texts.hpp"
#include "updater/events.hpp"

namespace qor::updater {

std::string route_label(const Route& route, const texts::StatusTexts& t);
std::string patch_label(const PatchRef& patch, const texts::StatusTexts& t);
std::string remaining_time_text(std::uint64_t seconds, const texts::StatusTexts& t);
// `retry` says how to try again after a failed request (the button to
// press, the command to run; texts' retry_press or retry_run filled in);
// empty: plain words.
std::string transfer_text(const TransferFailure& failure, const texts::StatusTexts& t, std::string_view retry = {});

std::string step_text(const Step& step, const texts::StatusTexts& t);
std::string failure_text(const Failure& failure, const texts::StatusTexts& t, std::string_view retry = {});
// The failure for the log: the English words, then the HTTP library's own
// sentence when a request failed.
std::string failure_log_text(const Failure& failure);
std::string finished_text(const UpdateFinished& finished, const texts::StatusTexts& t);
std::string paused_text(const InstallPaused& paused, const texts::StatusTexts& t);
std::string damage_text(FileDamage damage, const texts::StatusTexts& t);
std::string checked_text(const ClientChecked& checked, const texts::StatusTexts& t);
std::string repaired_text(const RepairFinished& repaired, const texts::StatusTexts& t);
std::string repair_paused_text(const RepairPaused& paused, const texts::StatusTexts& t);

}  // namespace qor::updater
