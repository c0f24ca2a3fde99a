/*
 * Every text the updater and the installer show the player, kept as constant views of string
 * literals and grouped by the job that shows them, with kAll listing them all once more at the
 * end. The "{}" slots are filled positionally by the formatting call, so a call must pass as many
 * values as its text has slots, in the same order. Moving a slot within a text means changing
 * every call that fills it.
 */
#pragma once

// What the updater and the installer tell the player, as fixed texts with
// "{}" placeholders filled in order. Texts of the HTTP client, the file
// system and the archive reader are inserted as they come.

#include <string_view>

namespace qor::updater::messages {

// ---- Version check and patches ----
inline constexpr std::string_view kUpdateClientFailed = "初始化更新客户端失败: ";
inline constexpr std::string_view kUpdateServerUnreachable = "连接更新服务器失败: ";
inline constexpr std::string_view kVersionCheckStatus = "检查更新失败 (HTTP {})";
// Three slots: the patch's place, the patch count and its version, so 2, 5 and 1.4.0 give [2/5]
// v1.4.0.
inline constexpr std::string_view kPatchLabel = "[{}/{}] v{}";
inline constexpr std::string_view kPatchConnecting = "正在连接并下载补丁 {}...";
inline constexpr std::string_view kDownloaderFailed = "初始化下载器失败: ";
inline constexpr std::string_view kPatchNetworkError = "下载补丁 {} 网络错误: {}";
inline constexpr std::string_view kPatchStatus = "下载补丁 {} 失败 (HTTP {})";
inline constexpr std::string_view kPatchTempCreateFailed = "创建临时补丁文件失败: ";
inline constexpr std::string_view kPatchTempWriteFailed = "写入临时补丁失败: ";
// Each {:.1f} slot needs a floating value and shows one decimal: 12.345 of 80 shows as 12.3 MB /
// 80.0 MB.
inline constexpr std::string_view kPatchProgressSized = "正在下载补丁 {}: {:.1f} MB / {:.1f} MB";
inline constexpr std::string_view kPatchProgress = "正在下载补丁 {}: {:.1f} MB";
inline constexpr std::string_view kDownloadInterrupted = "下载中断: ";
inline constexpr std::string_view kPatchDigestMismatch = "补丁 {} 的 SHA-256 校验不一致，已删除下载的文件，请重试";
inline constexpr std::string_view kPatchExtracting = "正在解压应用补丁 {}...";
inline constexpr std::string_view kExtractJobFailed = "解压任务异常: ";
inline constexpr std::string_view kPatchExtractFailed = "解压补丁 {} 失败: {}";
inline constexpr std::string_view kVersionWriteFailed = "写入版本号失败: ";
inline constexpr std::string_view kVerifyAfterUpdateFailed = "更新后文件完整性校验未通过: ";
inline constexpr std::string_view kUpdated = "客户端已更新至最新版本 v{} · 完整性校验通过";

// ---- Archive entries ----
inline constexpr std::string_view kIllegalArchivePath = "非法压缩包路径: ";
inline constexpr std::string_view kEmptyArchivePath = "空的压缩包文件路径";

// ---- Core-file check ----
inline constexpr std::string_view kVerifying = "正在校验核心文件 ({}/{})：{}";
inline constexpr std::string_view kCoreFileMissing = "缺少核心文件：";
// One slot, the path of the file that did not match.
inline constexpr std::string_view kCoreFileMismatch = "核心文件校验不匹配：{}（请点击检查更新修复客户端）";
inline constexpr std::string_view kVerified = "客户端已是最新版本 v{} · 核心文件校验通过";

// ---- Full-client install ----
inline constexpr std::string_view kManifestUnconfigured = "未配置客户端下载清单地址 (client_manifest_url)";
inline constexpr std::string_view kManifestAddressInvalid = "无效的清单地址: {}";
// Takes a whole finished text as its first value and the node as its second, so the node follows
// any message it wraps.
inline constexpr std::string_view kOnNode = "{} (节点 {})";
inline constexpr std::string_view kStatusOnNode = "HTTP {} (节点 {})";
inline constexpr std::string_view kManifestInvalid = "解析客户端 manifest.json 失败";
inline constexpr std::string_view kManifestFetchFailed = "拉取客户端清单失败：";
inline constexpr std::string_view kProbingForClient = "正在优选 Cloudflare 加速节点并获取客户端信息...";
inline constexpr std::string_view kProbingNodes = "正在测速优选 Cloudflare 国内加速节点...";
inline constexpr std::string_view kNodeProbing = "测速中...";
inline constexpr std::string_view kManifestEmpty = "客户端清单为空，请先上传分包至 R2";
inline constexpr std::string_view kDownloadAddressInvalid = "无效的下载地址：{}";
// Four slots, filled in order: two counts, then two amounts.
inline constexpr std::string_view kInstallPaused = "已暂停下载 ({}/{} · {} / {})，随时可点击继续";
inline constexpr std::string_view kClientVersionWriteFailed = "写入客户端版本号失败: ";
inline constexpr std::string_view kInstalling = "正在下载并安装本体 ({}/{}) · {} / {} · {:.1f} MB/s · 剩余 {} · 节点 {}";
// Remaining-time texts: seconds alone, minutes and seconds, or hours and minutes, each slot an
// integer count; kUnknownRemaining stands in when no time can be given.
inline constexpr std::string_view kSeconds = "{}秒";
inline constexpr std::string_view kMinutesSeconds = "{}分{}秒";
inline constexpr std::string_view kHoursMinutes = "{}时{}分";
inline constexpr std::string_view kUnknownRemaining = "--";

// ---- Package downloads ----
inline constexpr std::string_view kUnknownNetworkError = "未知网络错误";
inline constexpr std::string_view kNodeTimedOut = "连接节点 {} 超时";
inline constexpr std::string_view kNodeFailed = "连接节点 {} 失败: {}";
inline constexpr std::string_view kPackageFailed = "下载分包 {} 失败: {}";
inline constexpr std::string_view kPartWriteFailed = "写入临时文件失败: {}";
inline constexpr std::string_view kNodeStalled = "节点 {} 响应卡顿超时，自动切换节点";
inline constexpr std::string_view kNodeTransferBroken = "节点 {} 传输中断: {}";
inline constexpr std::string_view kPackageDigestUnreadable = "校验分包失败: {}";
// A text added to this file must also be added to kAll below, or the window does not prepare its
// glyphs at start.
inline constexpr std::string_view kPackageDigestMismatch = "分包 {} SHA-256 校验不一致，正在重下";

// Every text above, for the glyphs the window prepares at start.
inline constexpr std::string_view kAll[] = {
    kUpdateClientFailed, kUpdateServerUnreachable, kVersionCheckStatus, kPatchLabel, kPatchConnecting,
    kDownloaderFailed, kPatchNetworkError, kPatchStatus, kPatchTempCreateFailed, kPatchTempWriteFailed,
    kPatchProgressSized, kPatchProgress, kDownloadInterrupted, kPatchDigestMismatch, kPatchExtracting,
    kExtractJobFailed, kPatchExtractFailed, kVersionWriteFailed, kVerifyAfterUpdateFailed, kUpdated, kIllegalArchivePath,
    kEmptyArchivePath, kVerifying,
    kCoreFileMissing, kCoreFileMismatch, kVerified, kManifestUnconfigured, kManifestAddressInvalid, kOnNode,
    kStatusOnNode, kManifestInvalid, kManifestFetchFailed, kProbingForClient, kProbingNodes, kNodeProbing,
    kManifestEmpty, kDownloadAddressInvalid, kInstallPaused, kClientVersionWriteFailed, kInstalling, kSeconds,
    kMinutesSeconds, kHoursMinutes, kUnknownRemaining, kUnknownNetworkError, kNodeTimedOut, kNodeFailed,
    kPackageFailed, kPartWriteFailed, kNodeStalled, kNodeTransferBroken, kPackageDigestUnreadable,
    kPackageDigestMismatch,
};

}  // namespace qor::updater::messages
