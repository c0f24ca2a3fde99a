/*
 * Checks that texts the updater, the route probe, the archive path check and the plugin check put
 * into the Simplified Chinese status line only use code points that every face of the already
 * built atlas can draw. The texts are made by really probing a loopback HTTP server three ways:
 * measured, named only, and after the server stops. Added to them are the default direct node's
 * label, an installing step, two archive path errors and a plugin refusal. Each then goes through
 * missing_glyphs.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>

#include "app/missing_glyphs.hpp"
#include "archive/archive_path.hpp"
#include "cf_cdn/probe.hpp"
#include "game/policy.hpp"
#include "support/app_fixture.hpp"
#include "support/headless_ui.hpp"
#include "support/loopback_server.hpp"
#include "test_support.hpp"
#include "updater/report_text.hpp"

using qor::testing::missing_glyphs;

// What the updater and the route probe put into the status line comes from
// fixed texts: their glyphs are in the atlas before any of them is drawn.
TEST(WindowGlyphs, RouteLabelsAndUpdaterTextsAreReadyBeforeTheyAreShown) {
    auto config = qor::testing::AppFolder::configured();
    config.language = qor::texts::Language::ZhCn;
    qor::testing::AppFolder folder(config);
    auto app = folder.make();
    const auto& words = app->status_texts();
    qor::testing::HeadlessUi ui;
    // Two frames are drawn before any of the texts below exist, so the atlas under test is the one
    // the window built on its own.
    ui.frame(*app);
    ui.frame(*app);

    qor::testing::LoopbackServer server;
    server.http().Get("/client/manifest.json", [](const httplib::Request&, httplib::Response& res) {
        // Any successful JSON reply is enough here; the probes only need the address to answer.
        res.set_content("{}", "application/json");
    });
    server.start();
    const auto url = qor::strings::Url::parse(server.url() + "/client/manifest.json").value();
    qor::cf_cdn::ProbeSettings quick;
    // Short limits keep the probe against the stopped server from holding the test for long.
    quick.connect_timeout = std::chrono::milliseconds(2000);
    quick.timeout = std::chrono::milliseconds(3000);
    const auto direct = qor::cf_cdn::probe_node(url, std::nullopt, quick);
    ASSERT_TRUE(direct);
    const auto named = qor::cf_cdn::probe_direct(url, quick);
    server.stop();  // now refused: the route is named but not measured
    const auto unmeasured = qor::cf_cdn::probe_direct(url, quick);

    using qor::updater::route_label;
    const qor::updater::step::Installing installing{3, 8, 1200000, 2900000, 500000, 6, *direct};
    std::vector<std::string> shown{route_label(*direct, words), route_label(named.at(0), words),
                                   route_label(unmeasured.at(0), words),
                                   route_label(qor::cf_cdn::default_direct_node(), words),
                                   qor::updater::step_text(installing, words),
                                   qor::archive::archive_error_text(qor::archive::safe_archive_path("../escape").error(), words),
                                   qor::archive::archive_error_text(qor::archive::safe_archive_path("").error(), words)};
    qor::testing::TempDir game;
    std::filesystem::create_directories(game / "plugins");
    qor::testing::write_text(game / "plugins" / "extra.dll", "not allowed");
    // An empty allow list with one DLL in the plugins folder makes check_plugins return its
    // refusal text.
    shown.push_back(qor::game::check_plugins({}, "plugins", game.path()).error());
    for (const auto& text : shown) EXPECT_EQ(missing_glyphs(ui.session().fonts(), text), "") << text;
    // This confirms that the measured direct route really got the Chinese default-direct wording,
    // so the glyph checks above ran on Chinese text.
    EXPECT_NE(route_label(*direct, words).find("默认直连"), std::string::npos) << route_label(*direct, words);
}
