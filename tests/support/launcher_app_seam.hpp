#pragma once

// Sets up window states that the launcher's actions reach only through many
// steps or a real server: the updater panel in any state (for the tables of
// labels, buttons and status texts), and the page's message and dialog (for
// texts of any length and the dialog's drawing). Everything else a test
// changes through the actions, the typed fields and the reports.

#include <string>

#include "app/launcher_app.hpp"

namespace qor::testing {

struct LauncherAppSeam {
    static updater::UpdaterState& updater(app::LauncherApp& app) { return app.updater_; }
    // A message in the box under the forms, as a finished action or a
    // server's reply leaves it.
    static void show_message(app::LauncherApp& app, std::string text, bool is_error) {
        app.show_message(std::move(text), is_error);
    }
    // The game-already-running dialog, open or shut, and whether it is
    // closing the running game.
    static void set_dialog(app::LauncherApp& app, bool open, bool closing_game) {
        app.account_.page.dialog_open = open;
        app.account_.page.pending_op = closing_game ? app::PendingOp::Relaunching : app::PendingOp::None;
    }
};

}  // namespace qor::testing
