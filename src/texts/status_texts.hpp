#pragma once

#include <string_view>

// Fixed texts of the window that are not translated: the game's own titles
// and the status lines of the updater and installer.
namespace qor::texts::status {

inline constexpr std::string_view kGameTitleChinese = "莫瓦恩";
inline constexpr std::string_view kGameTitleEnglish = "MORVANE";
inline constexpr std::string_view kWindowTitle = "莫瓦恩 · Morvane";

// Refusals of the sign-in button.
inline constexpr std::string_view kNoClientInstalled = "尚未安装游戏本体，请先点击一键下载完整客户端";
inline constexpr std::string_view kBusyUpdating = "客户端正在更新或校验文件，请稍候...";
inline constexpr std::string_view kForcedUpdatePending = "检测到强制更新，请先完成客户端更新后再进入游戏";

// Title bar.
inline constexpr std::string_view kSettingsButton = "系统设置";
inline constexpr std::string_view kCheckUpdatesButton = "检查更新";
inline constexpr std::string_view kServerBadge = "Lv.85 经典怀旧";

// Status row.
inline constexpr std::string_view kInstalledVersionLine = "当前版本: v{}   |   最新版本: v{}";
inline constexpr std::string_view kTargetVersionLine = "未安装本体   |   目标版本: v{}";

// News box.
inline constexpr std::string_view kNewsBadge = "版本公告";
inline constexpr std::string_view kNewsLatest = "最新版本 v";
inline constexpr std::string_view kNewsPolicy = "安全策略: 服务端锁定 fixonly · ZPK 自动拾取";
inline constexpr std::string_view kNewsBullet = "▪ ";
inline constexpr std::string_view kWelcomeText =
    "欢迎回到Velmora 85 经典怀旧服！\n"
    "• 服务端策略保护与核心文件 MD5 完整性校验已开启\n"
    "• 副本内靠近地面掉落物自动触发原生拾取（不打断技能）";

// Sign-in page.
inline constexpr std::string_view kLoginHeading = "冒险家登录";
inline constexpr std::string_view kLoginSubheading = "请使用您的游戏账号进入Velmora";
inline constexpr std::string_view kServerCardTitle = "Velmora · 怀旧85服";
inline constexpr std::string_view kGatewayPrefix = "网关节点: ";
inline constexpr std::string_view kGatewayUnconfigured = "未配置服务器";
inline constexpr std::string_view kBadgeHealthy = "流畅";
inline constexpr std::string_view kBadgeUnconfigured = "未配置";

// The big action button and the button under it.
inline constexpr std::string_view kActionUpdating = "正 在 更 新 客 户 端 . . .";
inline constexpr std::string_view kActionUpdateNow = "立 即 更 新 (v{})";
inline constexpr std::string_view kActionEnterGame = "开 始 游 戏";
inline constexpr std::string_view kActionPauseDownload = "暂 停 下 载 本 体";
inline constexpr std::string_view kActionProbingNodes = "正 在 优 选 加 速 节 点 . . .";
inline constexpr std::string_view kActionResumeDownload = "继 续 下 载 游 戏 本 体";
inline constexpr std::string_view kActionDownloadSized = "一 键 下 载 本 体 ({})";
inline constexpr std::string_view kActionDownload = "一 键 下 载 游 戏 本 体";
inline constexpr std::string_view kSecondaryOptionalUpdate = "下载可选更新 (v{})";
inline constexpr std::string_view kSecondaryRetryPatches = "重试下载补丁";
inline constexpr std::string_view kSecondaryRecheck = "重新检查更新与完整性";
inline constexpr std::string_view kSecondaryReselectNodes = "重新优选节点并继续下载";

// Settings page.
inline constexpr std::string_view kUpdateUrlLabel = "增量更新接口地址";
inline constexpr std::string_view kUpdateUrlHelp = "用于自动检查补丁更新与核心文件 MD5 校验（留空则关闭）";
inline constexpr std::string_view kManifestUrlLabel = "R2 客户端清单地址 (CF 优选加速)";
inline constexpr std::string_view kManifestUrlHelp = "用于纯登录器一键下载游戏本体（自动优选 CF 节点 + 断点续传）";

// Update and install actions.
inline constexpr std::string_view kPreparingPatches = "准备下载增量更新补丁...";
inline constexpr std::string_view kManifestUnconfigured = "未配置 R2 客户端清单地址，请在系统设置中填写";
inline constexpr std::string_view kPreparingFullDownload = "正在优选 Cloudflare 国内节点并准备下载游戏本体...";
inline constexpr std::string_view kPausingDownload = "正在暂停下载并保存断点进度...";

// Updater events.
inline constexpr std::string_view kForcedUpdateFound = "发现新版本 v{}（共 {} 个增量补丁），正在自动更新...";
inline constexpr std::string_view kOptionalUpdateFound = "发现可选更新 v{}（共 {} 个增量补丁），可随时点击更新";
inline constexpr std::string_view kUpToDateVerifying = "已是最新版本 v{}，正在校验核心文件...";
inline constexpr std::string_view kNothingOnDisk = "未检测到游戏本体 · 完整包 {} ({} 个分包) · 优选节点 {}";
inline constexpr std::string_view kResumeFound = "检测到断点进度 ({}/{} · {} / {}) · 优选节点 {}";
inline constexpr std::string_view kInstallFinished = "游戏本体安装完成 (v{})，正在加载资源与校验...";
inline constexpr std::string_view kCheckingVersion = "正在连接更新服务器检查版本...";
inline constexpr std::string_view kNoUpdateAddress = "当前版本 v{} · 未配置更新地址";
inline constexpr std::string_view kProbingNodes = "未检测到游戏本体，正在优选 Cloudflare 加速节点...";
inline constexpr std::string_view kNoManifestAddress = "未检测到游戏本体，请先在设置中配置 R2 清单地址";

// The console companion's ends of an install.
inline constexpr std::string_view kInstalledClient = "游戏本体安装完成 (v{})";
inline constexpr std::string_view kAlreadyInstalled = "游戏本体已安装 (v{})";

// Status words.
inline constexpr std::string_view kWordUpdating = "更新中...";
inline constexpr std::string_view kWordUpdateAvailable = "有新版本";
inline constexpr std::string_view kWordReady = "版本就绪";
inline constexpr std::string_view kWordCheckFailed = "校验异常";
inline constexpr std::string_view kWordDownloading = "下载本体中...";
inline constexpr std::string_view kWordPaused = "已暂停下载";
inline constexpr std::string_view kWordAwaitingDownload = "待下载本体";
inline constexpr std::string_view kWordDownloadFailed = "下载异常";

// Picture card.
inline constexpr std::string_view kCardCaption = "Velmora · 经典85版本";

// Every fixed text above, for the glyph coverage check.
inline constexpr std::string_view kAll[] = {
    kGameTitleChinese, kGameTitleEnglish, kWindowTitle, kNoClientInstalled, kBusyUpdating, kForcedUpdatePending,
    kSettingsButton, kCheckUpdatesButton, kServerBadge, kInstalledVersionLine, kTargetVersionLine, kNewsBadge,
    kNewsLatest, kNewsPolicy, kNewsBullet, kWelcomeText, kLoginHeading, kLoginSubheading, kServerCardTitle,
    kGatewayPrefix, kGatewayUnconfigured, kBadgeHealthy, kBadgeUnconfigured, kActionUpdating, kActionUpdateNow,
    kActionEnterGame, kActionPauseDownload, kActionProbingNodes, kActionResumeDownload, kActionDownloadSized,
    kActionDownload, kSecondaryOptionalUpdate, kSecondaryRetryPatches, kSecondaryRecheck, kSecondaryReselectNodes,
    kUpdateUrlLabel, kUpdateUrlHelp, kManifestUrlLabel, kManifestUrlHelp, kPreparingPatches, kManifestUnconfigured,
    kPreparingFullDownload, kPausingDownload, kForcedUpdateFound, kOptionalUpdateFound, kUpToDateVerifying,
    kNothingOnDisk, kResumeFound, kInstallFinished, kCheckingVersion, kNoUpdateAddress, kProbingNodes,
    kNoManifestAddress, kWordUpdating, kWordUpdateAvailable, kWordReady, kWordCheckFailed, kWordDownloading,
    kWordPaused, kWordAwaitingDownload, kWordDownloadFailed, kCardCaption, kInstalledClient, kAlreadyInstalled,
};

}  // namespace qor::texts::status
