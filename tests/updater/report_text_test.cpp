// The report → words step in all five languages: Simplified Chinese is the
// launcher's original wording exactly; every other language fills every
// placeholder of the same report with its own words.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "texts/fill.hpp"

#include "texts/status_texts.hpp"
#include "updater/report_text.hpp"
#include "updater/status_line.hpp"

using namespace qor;
using namespace qor::updater;
using namespace qor::archive;
using Kind = network::HttpError::Kind;

namespace {

// Drives the updater's report-to-words functions with fixed reports and compares what each
// language makes of them. Shared constants describe one patch, four kinds of route and one refused
// connection. In every patch row, kPatch renders as "[2/3] v1.0.4". rows() pairs each report with
// a rendering that takes a language's text table, plus the exact Simplified Chinese it must give.
// The first test renders every row in every language. The others check failure causes in console
// wording, the log text, the numeric share of a step and how routes are labelled.
const PatchRef kPatch{2, 3, "1.0.4"};
const Route kEdge{6, std::string("127.0.0.2"), std::nullopt};
// A default-constructed route renders as the plain direct label with no latency, so route_label
// leaves out its default latency.
const Route kDirect{};
const Route kMeasuredDirect{12, std::nullopt, std::nullopt};
// With a host name and a measured latency, the label uses the named-host wording "国内高速直连
// cdn.example (9ms)". The same host unmeasured gets a different phrase, as the last test shows.
const Route kNamedHost{9, std::nullopt, std::string("cdn.example")};
using Cause = network::HttpError::Cause;
// The message is the HTTP library's own sentence. Player-facing text must replace it with
// kRefusedZh or its translation, while the log keeps it. The empty third field is the proxy
// address, which the second test fills only for proxy kinds.
const TransferFailure kRefused{Kind::Connect, "error sending request for url (http://127.0.0.1:1/x): Couldn't connect to server",
                               "", Cause::Refused};
// The same failure in the launcher's words.
const std::string kRefusedZh = "服务器拒绝连接（可能未开启或地址有误），请稍后重试";

// One case of the first test. The name feeds SCOPED_TRACE, words renders the report with a given
// table, and zh is the exact Simplified Chinese result.
struct Row {
    std::string name;
    std::function<std::string(const texts::StatusTexts&)> words;
    std::string zh;  // the launcher's original wording
};

// Builds the cases anew on each call. step, fail and line wrap a report into a function of the
// text table, so one row can be rendered in every language.
std::vector<Row> rows() {
    const auto step = [](Step s) { return [s](const texts::StatusTexts& t) { return step_text(s, t); }; };
    const auto fail = [](Failure f) { return [f](const texts::StatusTexts& t) { return failure_text(f, t); }; };
    const auto line = [](StatusLine l) { return [l](const texts::StatusTexts& t) { return status_line_text(l, t); }; };
    namespace f = failure;
    // Sizes use binary units. 3 << 20 bytes shows as 3.0 MB and 1572864 as 1.5 MB. In the install
    // row, 1536 bytes rounds to 2 KB, 1572864 bytes a second is 1.5 MB/s and 125 seconds reads
    // 2分5秒. A missing length drops the total, and an unknown remaining time shows "--".
    return {
        {"patch connecting", step(step::PatchConnecting{kPatch}), "正在连接并下载补丁 [2/3] v1.0.4..."},
        {"patch download with a length", step(step::PatchDownloading{kPatch, 3 << 20, 10 << 20}),
         "正在下载补丁 [2/3] v1.0.4: 3.0 MB / 10.0 MB"},
        {"patch download without one", step(step::PatchDownloading{kPatch, 1572864, std::nullopt}),
         "正在下载补丁 [2/3] v1.0.4: 1.5 MB"},
        {"patch extracting", step(step::PatchExtracting{kPatch}), "正在解压应用补丁 [2/3] v1.0.4..."},
        {"verifying", step(step::VerifyingFile{2, 3, "data\\Script.zpk"}), "正在校验核心文件 (2/3)：data\\Script.zpk"},
        {"probing for the client", step(step::ProbingForClient{}), "正在优选 Cloudflare 加速节点并获取客户端信息..."},
        {"probing nodes", step(step::ProbingNodes{}), "正在测速优选 Cloudflare 国内加速节点..."},
        {"installing", step(step::Installing{3, 8, 1536, 4096, 1572864, 125, kEdge}),
         "正在下载并安装本体 (3/8) · 2 KB / 4 KB · 1.5 MB/s · 剩余 2分5秒 · 节点 127.0.0.2 (6ms)"},
        {"installing, speed unknown, direct route",
         step(step::Installing{0, 8, 0, 4096, 0, std::nullopt, kMeasuredDirect}),
         "正在下载并安装本体 (0/8) · 0 B / 4 KB · 0.0 MB/s · 剩余 -- · 节点 默认直连 (12ms)"},
        {"updated", [](const texts::StatusTexts& t) { return finished_text({"1.0.4", true, CoreFileList::Checked}, t); },
         "客户端已更新至最新版本 v1.0.4 · 完整性校验通过"},
        {"verified", [](const texts::StatusTexts& t) { return finished_text({"1.0.4", false, CoreFileList::Checked}, t); },
         "客户端已是最新版本 v1.0.4 · 核心文件校验通过"},
        {"paused", [](const texts::StatusTexts& t) { return paused_text({1, 4, 1024, 4096, 0.25f}, t); },
         "已暂停下载 (1/4 · 1 KB / 4 KB)，随时可点击继续"},
        {"version check status", fail(f::VersionCheckStatus{503}), "检查更新失败 (HTTP 503 Service Unavailable)"},
        {"service unreachable", fail(f::ServerUnreachable{kRefused}), "连接更新服务器失败: " + kRefusedZh},
        {"patch network error", fail(f::PatchNetworkError{kPatch, kRefused}),
         "下载补丁 [2/3] v1.0.4 网络错误: " + kRefusedZh},
        {"patch status", fail(f::PatchStatus{kPatch, 404}), "下载补丁 [2/3] v1.0.4 失败 (HTTP 404 Not Found)"},
        {"patch digest", fail(f::PatchDigestMismatch{kPatch}),
         "补丁 [2/3] v1.0.4 的 SHA-256 校验不一致，已删除下载的文件，请重试"},
        {"patch extraction refused a name",
         fail(f::PatchExtractFailed{kPatch, {ArchiveError::Kind::IllegalPath, "../evil"}}),
         "解压补丁 [2/3] v1.0.4 失败: 非法压缩包路径: ../evil"},
        {"core file mismatch after an update", fail(f::CoreFiles{f::CoreFileMismatch{"QOR.exe"}, true}),
         "更新后文件完整性校验未通过: 核心文件校验不匹配：QOR.exe（请点击检查更新修复客户端）"},
        {"core file missing", fail(f::CoreFiles{f::CoreFileMissing{"Script.zpk"}, false}), "缺少核心文件：Script.zpk"},
        {"empty core-file path", fail(f::CoreFiles{ArchiveError{ArchiveError::Kind::EmptyPath, {}}, false}),
         "空的压缩包文件路径"},
        {"manifest unconfigured", fail(f::ManifestUnconfigured{}), "未配置客户端下载清单地址 (client_manifest_url)"},
        {"manifest: last route's status", fail(f::ManifestFetchFailed{f::RouteStatus{503, kEdge}}),
         "拉取客户端清单失败：HTTP 503 Service Unavailable (节点 127.0.0.2 (6ms))"},
        {"manifest: last route refused",
         fail(f::ManifestFetchFailed{f::RouteTransferFailed{kRefused, kNamedHost}}),
         "拉取客户端清单失败：" + kRefusedZh + " (节点 国内高速直连 cdn.example (9ms))"},
        {"manifest empty", fail(f::ManifestEmpty{}), "客户端清单为空，请先上传分包至 R2"},
        {"package: eight mismatches", fail(f::PackageFailed{"001", f::DigestMismatch{"001"}}),
         "下载分包 001 失败: 分包 001 SHA-256 校验不一致，正在重下"},
        {"package: stalled route", fail(f::PackageFailed{"002", f::NodeStalled{kDirect}}),
         "下载分包 002 失败: 节点 默认直连 响应卡顿超时，自动切换节点"},
        {"package: nothing known", fail(f::PackageFailed{"003", f::UnknownNetworkError{}}), "下载分包 003 失败: 未知网络错误"},
        {"package: status on a route", fail(f::PackageFailed{"004", f::NodeStatus{403, kEdge}}),
         "下载分包 004 失败: HTTP 403 Forbidden (节点 127.0.0.2 (6ms))"},
        {"the version record expired",
         fail(f::UpdateSignature{{"version", f::SignatureRefused::Reason::Expired, "2031-04-05"}}),
         "更新信息签名无效：version（已于 2031-04-05（UTC）过期，需发布方重新签名；已安装的客户端仍可进入游戏）"},
        {"a signature dated ahead of the clock",
         fail(f::UpdateSignature{{"1.0.4", f::SignatureRefused::Reason::FromFuture, "5138-11-16"}}),
         "更新信息签名无效：1.0.4（签名日期为 5138-11-16（UTC），比本机时钟快超过 24 小时，请检查本机的日期和时间）"},
        {"a manifest signed without its path",
         fail(f::ManifestSignature{{"manifest.json", f::SignatureRefused::Reason::Unbound, "path:"}}),
         "客户端清单签名无效：旧格式的签名，缺少 path:，需发布方重新签名"},
        {"check found an optional update", line(line::UpdateFound{"1.0.4", 2, false}),
         "发现可选更新 v1.0.4（共 2 个增量补丁），可随时点击更新"},
        {"probe found nothing on disk", line(line::ClientFound{3ull << 30, 0, 12, 0, kEdge}),
         "未检测到游戏本体 · 完整包 3.00 GB (12 个分包) · 优选节点 127.0.0.2 (6ms)"},
        {"probe found a download to resume", line(line::ClientFound{4096, 1024, 4, 1, kDirect}),
         "检测到断点进度 (1/4 · 1 KB / 4 KB) · 优选节点 默认直连"},
    };
}

}  // namespace

// Each row must match its Simplified Chinese text exactly. Then, for every language, the text must
// be non-empty and carry no unfilled placeholder. It must also keep each listed fact that the
// Chinese shows. Outside Simplified Chinese it must differ from the Chinese, which catches a
// language falling back to the original table.
TEST(ReportText, SimplifiedChineseIsTheOriginalWordingAndEveryLanguageFillsEveryPlaceholder) {
    // Any brace pair with no closing brace inside, such as "{version}", counts as a placeholder
    // left unfilled.
    const std::regex placeholder(R"(\{[^}]*\})");
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.words(texts::kSimplifiedChineseStatus), row.zh);
        for (const texts::Language language : texts::kAllLanguages) {
            // status_texts_for gives the window's table; the second test uses the console table
            // instead.
            const std::string words = row.words(texts::status_texts_for(language));
            EXPECT_FALSE(words.empty()) << texts::language_name(language);
            EXPECT_FALSE(std::regex_search(words, placeholder)) << texts::language_name(language) << ": " << words;
            // Every language names the same facts: the patch's version, the
            // file and the route all reach the player.
            for (const std::string fact : {"1.0.4", "Script.zpk", "127.0.0.2", "001", "2031-04-05", "5138-11-16", "path:"}) {
                // A fact is required only where the Chinese wording shows it, so rows without a
                // version, file or route skip that fact.
                if (row.zh.find(fact) != std::string::npos) {
                    EXPECT_NE(words.find(fact), std::string::npos) << texts::language_name(language) << ": " << words;
                }
            }
            if (language != texts::Language::ZhCn) {
                EXPECT_NE(words, row.zh) << texts::language_name(language);
            }
        }
    }
}

// For each language and each failure cause, the console text must hide the library's sentence. It
// must end with the run instruction, except for a redirect. It must name the proxy for proxy
// failures and the status for an HTTP status. It must also differ from every other cause's text in
// that language.
TEST(ReportText, EveryCauseOfAFailedRequestSaysWhatToDoInThePlayersLanguageAndTheLogKeepsTheLibrarysSentence) {
    const std::string proxy = "socks5h://127.0.0.1:1080";
    // Every case shares the same library sentence, so only the kind, the cause and the status can
    // tell the texts apart. The proxy address is set only for the two proxy kinds.
    const auto failed = [&](Kind kind, Cause cause, long status = 0) {
        return TransferFailure{kind, "error sending request for url (http://127.0.0.1:9/x): Couldn't connect to server",
                               kind == Kind::Proxy || kind == Kind::ProxyAuth ? proxy : "", cause, status};
    };
    struct Case {
        std::string name;
        TransferFailure failure;
        bool retried;  // ends with how to try again
    } cases[] = {
        {"name not found", failed(Kind::Connect, Cause::NameNotFound), true},
        {"refused", failed(Kind::Connect, Cause::Refused), true},
        {"timed out", failed(Kind::HeadTimeout, Cause::TimedOut), true},
        {"TLS certificate", failed(Kind::Connect, Cause::TlsCertificate), true},
        {"no connection otherwise", failed(Kind::Connect, Cause::Other), true},
        {"proxy refused or unreachable", failed(Kind::Proxy, Cause::ProxyRefused), true},
        {"proxy could not reach the host", failed(Kind::Proxy, Cause::ProxyCannotReach), true},
        {"proxy login", failed(Kind::ProxyAuth, Cause::ProxyLogin), true},
        {"cut short", failed(Kind::Stream, Cause::CutShort), true},
        {"HTTP status", failed(Kind::Setup, Cause::HttpStatus, 503), true},
        {"disk", failed(Kind::Write, Cause::Other), true},
        {"redirect", failed(Kind::Redirect, Cause::Other), false},
    };
    for (const texts::Language language : texts::kAllLanguages) {
        SCOPED_TRACE(std::string(texts::language_name(language)));
        const texts::StatusTexts& t = texts::console_status_texts_for(language);
        // The console's retry instruction with the command filled in. failure_text takes it as a
        // third argument and adds it to the causes that can be retried.
        const std::string again = texts::fill_in(t.retry_run, "qor-cli update");
        // Collects this language's texts, so a second cause with identical words fails the insert
        // below.
        std::set<std::string> seen;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string words = failure_text(failure::ServerUnreachable{c.failure}, t, again);
            EXPECT_EQ(words.find("error sending"), std::string::npos) << words;
            EXPECT_EQ(words.find("Couldn't"), std::string::npos) << words;
            // The instruction must appear exactly when retried is set, so the redirect, the only
            // case marked false, must not suggest trying again.
            EXPECT_EQ(words.find(again) != std::string::npos, c.retried) << words;
            if (!c.failure.proxy.empty()) {
                EXPECT_NE(words.find(proxy), std::string::npos) << words;
            }
            if (c.failure.cause == Cause::HttpStatus) {
                EXPECT_NE(words.find("503"), std::string::npos) << words;
            }
            EXPECT_TRUE(seen.insert(words).second) << "two causes, one text: " << words;
        }
    }
    // Without a way to try again named, the plain words stand in; in the
    // window, the button's label.
    EXPECT_EQ(transfer_text(kRefused, texts::kSimplifiedChineseStatus), kRefusedZh);
    // The exact English sentence shows how the filled retry_press text joins the cause: after a
    // semicolon, with the button's label quoted inside it.
    EXPECT_EQ(transfer_text(kRefused, texts::kEnglishStatus,
                            texts::fill_in(texts::kEnglishStatus.retry_press, "Check updates and files again")),
              "the server refused the connection (it may be down, or the address may be wrong); press \"Check updates "
              "and files again\" later");
    // The log has the English words and the library's sentence, which names the address.
    const std::string logged = failure_log_text(failure::ServerUnreachable{kRefused});
    // The log opens with the English wording whatever language the player uses, since
    // failure_log_text takes no text table.
    EXPECT_TRUE(logged.starts_with("Could not reach the update service: the server refused the connection")) << logged;
    EXPECT_NE(logged.find(kRefused.message), std::string::npos) << logged;
    // A package failure on a named route also keeps the library's sentence in the log.
    EXPECT_NE(failure_log_text(failure::PackageFailed{"001", failure::NodeFailed{kEdge, kRefused}}).find(kRefused.message),
              std::string::npos);
}

// step_share turns a report into the fraction of work done. It gives nothing when the numbers
// cannot yield one: no total length, no counts yet (0 of 0), or a status line that is not a
// counted step.
TEST(ReportText, TheShareOfAStepIsTheShareItsNumbersSay) {
    struct Case {
        std::string name;
        StatusLine line;
        std::optional<float> share;
    } cases[] = {
        {"repair before its first byte", Step{step::Repairing{0, 3, 0, 5976883, 0, std::nullopt}}, 0.0f},
        {"repair half way", Step{step::Repairing{1, 3, 2988442, 5976883, 0, std::nullopt}}, 0.5f},
        {"second of ten core files", Step{step::VerifyingFile{2, 10, "QOR.exe"}}, 0.2f},
        {"install", Step{step::Installing{1, 4, 1024, 4096, 0, std::nullopt, kEdge}}, 0.25f},
        {"archives read", Step{step::ReadingArchives{3, 4}}, 0.75f},
        {"files checked", Step{step::CheckingFiles{1, 8}}, 0.125f},
        {"patch with a length", Step{step::PatchDownloading{kPatch, 3 << 20, 10 << 20}}, 0.3f},
        {"patch without one", Step{step::PatchDownloading{kPatch, 3 << 20, std::nullopt}}, std::nullopt},
        {"connecting", Step{step::PatchConnecting{kPatch}}, std::nullopt},
        {"nothing counted yet", Step{step::CheckingFiles{0, 0}}, std::nullopt},
        {"a word of the flow", line::CheckingVersion{}, std::nullopt},
    };
    // Worked numbers: 2988442 of 5976883 bytes is about 0.50000008, within the four units in the
    // last place that EXPECT_FLOAT_EQ allows around 0.5. 3 << 20 of 10 << 20 is 0.3, and 2 of 10
    // files is 0.2. The install row gives 0.25 whether its count (1 of 4) or its bytes (1024 of
    // 4096) decide.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto share = step_share(c.line);
        // ASSERT ends the case before the dereference below when one side has a share and the
        // other has none.
        ASSERT_EQ(share.has_value(), c.share.has_value());
        if (share) {
            EXPECT_FLOAT_EQ(*share, *c.share);
        }
    }
}

// route_label adds a latency only when one was measured. It shows the address when there is one,
// and otherwise a direct label naming the host if given. Chinese words a measured and an
// unmeasured named host differently; English uses one phrase for both.
TEST(ReportText, RoutesAreNamedInThePlayersWords) {
    struct Case {
        Route route;
        std::string zh, en;
    } cases[] = {
        {kEdge, "127.0.0.2 (6ms)", "127.0.0.2 (6ms)"},
        {Route{cf_cdn::kLatencyNotMeasured, std::string("127.0.0.3"), std::nullopt}, "127.0.0.3", "127.0.0.3"},
        {kDirect, "默认直连", "Direct"},
        {kMeasuredDirect, "默认直连 (12ms)", "Direct (12ms)"},
        {kNamedHost, "国内高速直连 cdn.example (9ms)", "Direct to cdn.example (9ms)"},
        {Route{cf_cdn::kLatencyNotMeasured, std::nullopt, std::string("cdn.example")}, "国内直连 cdn.example",
         "Direct to cdn.example"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(route_label(c.route, texts::kSimplifiedChineseStatus), c.zh);
        EXPECT_EQ(route_label(c.route, texts::kEnglishStatus), c.en);
    }
}
