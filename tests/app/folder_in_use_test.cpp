// The window on a game folder another launcher holds: its check says so,
// changes nothing, and goes through when the player asks again once the
// folder is free. The real jobs against the reference services.
#include <gtest/gtest.h>

#include "app/render/view_model.hpp"
#include "archive/state_files.hpp"
#include "platform/platform.hpp"
#include "support/app_fixture.hpp"
#include "support/headless_ui.hpp"
#include "support/publisher.hpp"
#include "support/realm.hpp"
#include "texts/fill.hpp"
#include "texts/status_texts.hpp"

using namespace qor;
using qor::platform::FileLock;
using qor::testing::AppFolder;

TEST(WindowOnAFolderInUse, TheCheckIsRefusedWithoutAChangeAndGoesThroughWhenThePlayerAsksAgain) {
    qor::testing::Publisher publisher;
    qor::testing::publish_three_versions(publisher);
    const qor::testing::Realm realm(false, [&](devserver::ServerOptions& o) { o.publish_dir = publisher.publish; });
    auto config = AppFolder::configured();
    config.update_api_url = realm.url;
    AppFolder folder(config);
    ASSERT_TRUE(archive::write_client_version(folder.game, "1.0.0").has_value());
    auto other = std::make_optional(FileLock::try_lock(archive::folder_lock_path(folder.game), FileLock::Mode::Exclusive));
    ASSERT_TRUE(other->has_value());
    const auto before = qor::testing::tree_of(folder.game);
    auto app = folder.make();
    qor::testing::HeadlessUi ui;
    const auto settle = [&] {
        return qor::testing::wait_until([&] {
            ui.step(*app);
            return !app->updater().busy;
        });
    };
    ASSERT_TRUE(settle());
    const texts::StatusTexts& t = texts::kEnglishStatus;
    EXPECT_EQ(app::status_line(*app), t.folder_in_use);
    EXPECT_EQ(qor::testing::tree_of(folder.game), before);

    other.reset();  // the other launcher has finished
    ui.click(*app, std::string(t.check_updates_button));
    ASSERT_TRUE(settle());
    EXPECT_EQ(app::status_line(*app), texts::fill_in(t.optional_update_found, "1.0.2", 2));
}
