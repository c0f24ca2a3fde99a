/*
 * Turns qor-pack's arguments into a PackRequest for one of five commands (patch, integrity,
 * client, keygen, sign), or into an error text for the caller to show. parse_command_line answers
 * a help request first and then dispatches on the first argument. Each command's parser lists the
 * options it accepts as OptionShape entries, splits the arguments with split_arguments and checks
 * the count of positionals. It then reads options through option_values, which tests presence and
 * merges repeats, and single_value, which requires exactly one occurrence. Shared helpers check
 * the version text, the public addresses and the validity days, and sign_option ties the signing
 * options to --sign.
 */
#include "command_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "documents/version_text.hpp"
#include "strings/utf8.hpp"

namespace qor::pack {
namespace {

// usage_text returns this text unchanged; the options it lists are the ones the kShapes tables
// below accept, so a new option needs an entry in both places.
constexpr std::string_view kUsage =
    R"(Usage: qor-pack <command> ...

Writes the publish folder that the update service and the content host serve:
patches and their chain, the core-file list, and the full client in packages.

Commands:
  client SRC_DIR OUT --version V [--package-size SIZE] [--content-url URL]
      Packs the client folder SRC_DIR into ZIP packages of about SIZE bytes
      (default 256MiB; a larger file gets a package of its own) and writes
      OUT/client/packages/*.zip and OUT/client/manifest.json. When OUT has
      no newer version, V also becomes the base of the patch chain and the
      newest version. URL is the public address OUT is served at; without it
      the launcher fetches packages from the manifest's own host.

  integrity CLIENT_DIR --out OUT --core PATTERN...
      Writes OUT/update/integrity.json: the MD5 of every file of CLIENT_DIR
      that matches a pattern, and keeps the patterns in
      OUT/update/core-patterns.txt for later patches. Patterns are paths
      relative to the client folder with "/": "*" and "?" match within one
      folder name, "**" across folders ("data/**/*.dll").

  patch OLD_DIR NEW_DIR OUT --version V [--force] [--notice TEXT] [--delta]
      Writes OUT/patches/V.zip with the files NEW_DIR changes or adds
      compared with OLD_DIR, appends it to OUT/update/chain.json after the
      newest published version, makes V the newest version in
      OUT/update/version.json and rewrites OUT/update/integrity.json from
      NEW_DIR with the kept patterns. Files NEW_DIR no longer has cannot be
      removed by a patch: they are listed as a warning. With --delta it also
      writes OUT/patches/V.delta.zip: each changed file as a zstd frame
      made with its OLD_DIR version as reference (or compressed alone when
      that is smaller), each added file compressed alone; launchers that
      hold OLD_DIR's files download it instead of the patch.

  keygen KEY_BASE [--protect]
      Makes a minisign key pair for signed publishing: KEY_BASE.pub (the
      public key, built into the launcher) and KEY_BASE.key (the secret key,
      readable by its owner only; with --protect, locked with a password
      asked on the terminal). Keep the secret key off the servers.

  sign OUT --key KEYFILE --update-url URL --content-url URL [--valid-for DAYS]
      Signs the publication in OUT for the addresses it is served at: the
      update service's answers are written as served to OUT/update/signed/
      (the newest version, each version's patch list, the core-file list),
      and every answer and OUT/client/manifest.json gets its ".minisig".
      Each signature names the path its document is requested at, so it
      holds only there; the newest-version record's holds for DAYS (default
      30): sign again before then. Run it after every change of OUT and on
      a schedule; client, integrity and patch sign themselves with --sign
      KEYFILE and the addresses.

Options:
  --version V         version text: letters, digits and . - _ +
  --force             players must install this patch before playing
  --notice TEXT       notice shown to players with the update
  --delta             also publish the patch as a delta archive (patch)
  --package-size SIZE bytes, or with K, M, G (1024-based; "512M", "64MiB")
  --content-url URL   public address of OUT, where the manifest, packages and
                      patches are fetched ("https://cdn.example.com/qor")
  --update-url URL    the update service's address, as the launchers'
                      update_api_url has it ("https://updates.example.com")
  --base-url URL      one address serving both: --update-url URL --content-url URL
  --out OUT           the publish folder (integrity)
  --sign KEYFILE      sign the publication afterwards (needs both addresses)
  --key KEYFILE       the secret key (sign)
  --valid-for DAYS    days the signed newest-version record holds, 1-365
                      (default 30; sign, or with --sign)
  --protect           protect the new secret key with a password (keygen)
  --core PATTERN...   one or more patterns; may be repeated
  --help, -h          show this text

The same input always gives byte-identical output. Exit status: 0 done,
1 failed, 2 bad usage.
)";

// Splits arguments into the positional ones and the options, each option
// with the values that follow it up to the next option.
struct SplitArguments {
    // Kept in the order given, whatever options stand between them: "a --force b" gives a, then b.
    std::vector<std::string_view> positional;
    // One entry per occurrence, in command-line order. A repeated option therefore appears more
    // than once; option_values merges such repeats and single_value refuses them.
    std::vector<std::pair<std::string_view, std::vector<std::string_view>>> options;
};

// A lone "--" is too short to be an option and counts as positional, as do "-h" and any other
// single-dash argument.
bool is_option(std::string_view arg) { return arg.starts_with("--") && arg.size() > 2; }

struct OptionShape {
    std::string_view name;
    // {1, 1} means exactly one value, {0, 0} a flag, and {1, -1} one or more values.
    int min_values, max_values;  // max -1: any number
};

// Reads args from left to right. A non-option is positional; an option must be in known and takes
// the non-option arguments that follow it, up to max_values. With --version as {1, 1}, "OLD
// --version 1.2 NEW" gives the positionals OLD and NEW and gives --version the value 1.2. With
// --core as {1, -1}, "--core a DIR" takes DIR as a pattern too, so positionals must come before
// such an option.
std::expected<SplitArguments, std::string> split_arguments(std::span<const std::string_view> args,
                                                           std::span<const OptionShape> known) {
    SplitArguments split;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (!is_option(arg)) {
            split.positional.push_back(arg);
            continue;
        }
        // "--name=value" gives the value in the same argument, even one starting with "--".
        const auto equals = arg.find('=');
        // For "--x=y" name is "--x"; without '=', equals is npos and substr keeps the whole
        // argument.
        const std::string_view name = arg.substr(0, equals);
        const auto shape = std::find_if(known.begin(), known.end(), [&](const auto& s) { return s.name == name; });
        if (shape == known.end()) return std::unexpected(fmt::format("unknown option {}", name));
        std::vector<std::string_view> values;
        if (equals != std::string_view::npos) {
            if (shape->max_values == 0) return std::unexpected(fmt::format("{} takes no value", name));
            // The "=" form always gives exactly one value, which satisfies any min_values.
            // "--version=" gives an empty value, and the later checks of that option decide
            // whether it is allowed.
            split.options.emplace_back(name, std::vector<std::string_view>{arg.substr(equals + 1)});
            continue;
        }
        // Taking values stops at the next argument that looks like an option, or once max_values
        // is reached; a max of -1 takes every value up to the next option.
        while (i + 1 < args.size() && !is_option(args[i + 1]) &&
               (shape->max_values < 0 || static_cast<int>(values.size()) < shape->max_values)) {
            values.push_back(args[++i]);
        }
        if (static_cast<int>(values.size()) < shape->min_values) {
            return std::unexpected(fmt::format("{} needs a value", arg));
        }
        // No '=' was found here, so arg is the same as name.
        split.options.emplace_back(arg, std::move(values));
    }
    return split;
}

// Returns nullopt when the option never appears, and an empty vector when it appears without
// values, as flags do; callers test presence with has_value. Repeats are merged: "--core a --core
// b" gives [a, b].
std::optional<std::vector<std::string_view>> option_values(const SplitArguments& split, std::string_view name) {
    std::optional<std::vector<std::string_view>> all;
    for (const auto& [option, values] : split.options) {
        if (option != name) continue;
        if (!all) all.emplace();
        all->insert(all->end(), values.begin(), values.end());
    }
    return all;
}

// Every option read this way has a min_values of at least 1 in its table, so values.front() always
// exists.
std::expected<std::string, std::string> single_value(const SplitArguments& split, std::string_view name) {
    int seen = 0;
    std::string value;
    for (const auto& [option, values] : split.options) {
        if (option != name) continue;
        // A second occurrence is refused even when it repeats the same value.
        if (++seen > 1) return std::unexpected(fmt::format("{} given twice", name));
        value = std::string(values.front());
    }
    // Callers whose option is optional test option_values first, so an absent option does not
    // reach this error.
    if (seen == 0) return std::unexpected(fmt::format("{} is required", name));
    return value;
}

// A missing --version passes through as single_value's "is required". {:?} quotes the bad text and
// shows any control characters escaped.
std::expected<std::string, std::string> version_option(const SplitArguments& split) {
    auto version = single_value(split, "--version");
    if (!version) return version;
    if (!documents::is_valid_version(*version)) {
        return std::unexpected(fmt::format("--version {:?} is not a version text (letters, digits and . - _ +)", *version));
    }
    return version;
}

// names is used only in the message, e.g. "expected OLD_DIR NEW_DIR OUT (2 given)".
std::expected<void, std::string> expect_positional(const SplitArguments& split, std::size_t count,
                                                   std::string_view names) {
    if (split.positional.size() != count) {
        return std::unexpected(fmt::format("expected {} ({} given)", names, split.positional.size()));
    }
    return {};
}

// An address a publication is served at: http:// or https://, one line of
// text without spaces (signatures name paths under it), no query or fragment.
std::expected<std::string, std::string> address_option(const SplitArguments& split, std::string_view name) {
    auto url = single_value(split, name);
    if (!url) return url;
    if ((!url->starts_with("https://") && !url->starts_with("http://")) || !strings::is_valid_utf8(*url)) {
        return std::unexpected(fmt::format("{} must start with http:// or https://", name));
    }
    const bool plain = std::ranges::none_of(*url, [](char c) {
        return static_cast<unsigned char>(c) <= ' ' || c == '\x7f' || c == '?' || c == '#';
    });
    if (!plain) return std::unexpected(fmt::format("{} must be an address without spaces, query or fragment", name));
    return url;
}

// The addresses given: --update-url and --content-url, or --base-url for both.
std::expected<PublicAddresses, std::string> addresses_given(const SplitArguments& split) {
    // An address stays empty when its option is absent; each caller decides whether an empty
    // address is allowed.
    PublicAddresses given;
    const bool update = option_values(split, "--update-url").has_value();
    const bool content = option_values(split, "--content-url").has_value();
    if (option_values(split, "--base-url")) {
        // This is refused even when the other option names the same address.
        if (update || content) {
            return std::unexpected(
                std::string("--base-url names both addresses: give it alone, or --update-url and --content-url"));
        }
        auto url = address_option(split, "--base-url");
        if (!url) return std::unexpected(url.error());
        return PublicAddresses{*url, *url};
    }
    if (update) {
        auto url = address_option(split, "--update-url");
        if (!url) return std::unexpected(url.error());
        given.update_url = std::move(*url);
    }
    if (content) {
        auto url = address_option(split, "--content-url");
        if (!url) return std::unexpected(url.error());
        given.content_url = std::move(*url);
    }
    return given;
}

std::expected<unsigned, std::string> valid_for_option(const SplitArguments& split) {
    // An absent option gives the default of 30 days.
    if (!option_values(split, "--valid-for")) return kDefaultValidForDays;
    auto text = single_value(split, "--valid-for");
    if (!text) return std::unexpected(text.error());
    unsigned days = 0;
    // from_chars stops at the first non-digit and takes no sign or leading space, so "30d", "+30",
    // "-1" and " 30" all fail the whole-text check. A number too large for unsigned sets ec. "365"
    // passes and "366" is refused.
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), days);
    const bool whole = !text->empty() && ec == std::errc() && end == text->data() + text->size();
    if (!whole || days < 1 || days > kMaxValidForDays) {
        return std::unexpected(fmt::format("--valid-for takes whole days from 1 to {}", kMaxValidForDays));
    }
    return days;
}

// The key, both addresses and the validity: what signing needs.
std::expected<SignOptions, std::string> sign_options(const SplitArguments& split, std::string key,
                                                     std::string_view asking) {
    // asking only names the requester in the message, as "--sign" or the "sign" command.
    auto addresses = addresses_given(split);
    if (!addresses) return std::unexpected(addresses.error());
    // Signing needs both addresses, and --base-url fills both at once.
    if (addresses->update_url.empty() || addresses->content_url.empty()) {
        return std::unexpected(fmt::format(
            "{} needs --update-url and --content-url (or --base-url when one address serves both)", asking));
    }
    auto days = valid_for_option(split);
    if (!days) return std::unexpected(days.error());
    return SignOptions{std::move(key), std::move(*addresses), *days};
}

// --sign KEYFILE with its addresses; nothing when not asked for, and then
// the options that only signing uses are refused, not ignored.
std::expected<std::optional<SignOptions>, std::string> sign_option(const SplitArguments& split,
                                                                   bool content_url_used = false) {
    if (!option_values(split, "--sign")) {
        for (const std::string_view name : {"--update-url", "--valid-for", "--content-url", "--base-url"}) {
            const bool used_anyway = content_url_used && (name == "--content-url" || name == "--base-url");
            if (!used_anyway && option_values(split, name)) {
                return std::unexpected(fmt::format("{} is used only with --sign", name));
            }
        }
        return std::nullopt;
    }
    auto key = single_value(split, "--sign");
    if (!key) return std::unexpected(key.error());
    auto options = sign_options(split, std::move(*key), "--sign");
    if (!options) return std::unexpected(options.error());
    return std::move(*options);
}

// Errors are reported in this order: option syntax, positional count, version, notice, then
// signing. The first error found is the one shown.
std::expected<PackRequest, std::string> parse_patch(std::span<const std::string_view> args) {
    static constexpr OptionShape kShapes[] = {{"--version", 1, 1},     {"--force", 0, 0},      {"--notice", 1, 1},
                                              {"--sign", 1, 1},        {"--base-url", 1, 1},   {"--delta", 0, 0},
                                              {"--update-url", 1, 1},  {"--content-url", 1, 1}, {"--valid-for", 1, 1}};
    auto split = split_arguments(args, kShapes);
    if (!split) return std::unexpected(split.error());
    if (auto ok = expect_positional(*split, 3, "OLD_DIR NEW_DIR OUT"); !ok) return std::unexpected(ok.error());
    PatchRequest request;
    request.old_dir = split->positional[0];
    request.new_dir = split->positional[1];
    request.out = split->positional[2];
    auto version = version_option(*split);
    if (!version) return std::unexpected(version.error());
    request.version = std::move(*version);
    // Flags carry no value, so presence alone sets them.
    request.force = option_values(*split, "--force").has_value();
    request.delta = option_values(*split, "--delta").has_value();
    // Without --notice the notice stays empty.
    if (option_values(*split, "--notice")) {
        auto notice = single_value(*split, "--notice");
        if (!notice) return std::unexpected(notice.error());
        if (!strings::is_valid_utf8(*notice)) return std::unexpected(std::string("--notice is not UTF-8 text"));
        request.notice = std::move(*notice);
    }
    auto sign = sign_option(*split);
    if (!sign) return std::unexpected(sign.error());
    request.sign = std::move(*sign);
    return request;
}

std::expected<PackRequest, std::string> parse_integrity(std::span<const std::string_view> args) {
    static constexpr OptionShape kShapes[] = {{"--out", 1, 1},        {"--core", 1, -1},         {"--sign", 1, 1},
                                              {"--base-url", 1, 1},   {"--update-url", 1, 1},    {"--content-url", 1, 1},
                                              {"--valid-for", 1, 1}};
    auto split = split_arguments(args, kShapes);
    if (!split) return std::unexpected(split.error());
    if (auto ok = expect_positional(*split, 1, "CLIENT_DIR"); !ok) return std::unexpected(ok.error());
    IntegrityRequest request;
    // OUT comes from the required --out option here, not from a positional.
    request.client_dir = split->positional[0];
    auto out = single_value(*split, "--out");
    if (!out) return std::unexpected(out.error());
    request.out = *out;
    const auto patterns = option_values(*split, "--core");
    // --core has a min_values of 1, so any --core given carries a pattern and the merged list is
    // never empty when present.
    if (!patterns) return std::unexpected(std::string("--core is required"));
    for (const auto pattern : *patterns) {
        // Each pattern must be one line of valid UTF-8; a CR or LF anywhere in it is refused.
        if (pattern.find_first_of("\r\n") != std::string_view::npos || !strings::is_valid_utf8(pattern)) {
            return std::unexpected(fmt::format("--core {:?} is not a one-line UTF-8 pattern", pattern));
        }
        request.patterns.emplace_back(pattern);
    }
    auto sign = sign_option(*split);
    if (!sign) return std::unexpected(sign.error());
    request.sign = std::move(*sign);
    return request;
}

std::expected<PackRequest, std::string> parse_client(std::span<const std::string_view> args) {
    static constexpr OptionShape kShapes[] = {{"--version", 1, 1},    {"--package-size", 1, 1}, {"--base-url", 1, 1},
                                              {"--sign", 1, 1},       {"--update-url", 1, 1},   {"--content-url", 1, 1},
                                              {"--valid-for", 1, 1}};
    auto split = split_arguments(args, kShapes);
    if (!split) return std::unexpected(split.error());
    if (auto ok = expect_positional(*split, 2, "SRC_DIR OUT"); !ok) return std::unexpected(ok.error());
    ClientRequest request;
    request.source = split->positional[0];
    request.out = split->positional[1];
    auto version = version_option(*split);
    if (!version) return std::unexpected(version.error());
    request.version = std::move(*version);
    // Without --package-size the size stays at kDefaultPackageSize (256 MiB).
    if (option_values(*split, "--package-size")) {
        auto text = single_value(*split, "--package-size");
        if (!text) return std::unexpected(text.error());
        auto size = parse_byte_size(*text);
        if (!size) return std::unexpected(fmt::format("--package-size: {}", size.error()));
        request.package_size = *size;
    }
    // The addresses are read here even without --sign, so --content-url or --base-url are checked
    // and fill the manifest's base address. The update address read here is not kept; only
    // sign_option uses it.
    auto addresses = addresses_given(*split);
    if (!addresses) return std::unexpected(addresses.error());
    request.content_url = std::move(addresses->content_url);
    // true lets --content-url and --base-url through without --sign, since this command uses them
    // itself.
    auto sign = sign_option(*split, true);
    if (!sign) return std::unexpected(sign.error());
    request.sign = std::move(*sign);
    return request;
}

std::expected<PackRequest, std::string> parse_keygen(std::span<const std::string_view> args) {
    // --protect is the only option, so any other option is reported as unknown.
    static constexpr OptionShape kShapes[] = {{"--protect", 0, 0}};
    auto split = split_arguments(args, kShapes);
    if (!split) return std::unexpected(split.error());
    if (auto ok = expect_positional(*split, 1, "KEY_BASE"); !ok) return std::unexpected(ok.error());
    return KeygenRequest{split->positional[0], option_values(*split, "--protect").has_value()};
}

std::expected<PackRequest, std::string> parse_sign(std::span<const std::string_view> args) {
    static constexpr OptionShape kShapes[] = {{"--key", 1, 1},         {"--base-url", 1, 1},  {"--update-url", 1, 1},
                                              {"--content-url", 1, 1}, {"--valid-for", 1, 1}};
    auto split = split_arguments(args, kShapes);
    if (!split) return std::unexpected(split.error());
    if (auto ok = expect_positional(*split, 1, "OUT"); !ok) return std::unexpected(ok.error());
    // The secret key comes from --key here rather than --sign, and both addresses are required.
    auto key = single_value(*split, "--key");
    if (!key) return std::unexpected(key.error());
    auto sign = sign_options(*split, std::move(*key), "sign");
    if (!sign) return std::unexpected(sign.error());
    return SignRequest{split->positional[0], std::move(*sign)};
}

}  // namespace

std::string_view usage_text() { return kUsage; }

// from_chars reads the leading digits, and the rest must be a unit, compared case-insensitively.
// "512M" gives 512 × 2^20 = 536870912, and "64MiB" gives 67108864. "M" and " 5" fail because no
// digit comes first; "5 M" fails because " m" is not a unit.
std::expected<std::uint64_t, std::string> parse_byte_size(std::string_view text) {
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end == text.data()) {
        return std::unexpected(fmt::format("{:?} is not a size (bytes, or a number with K, M or G)", text));
    }
    const std::string unit = strings::to_lower_ascii(std::string_view(end, text.data() + text.size() - end));
    std::uint64_t factor = 0;
    if (unit.empty() || unit == "b") factor = 1;
    else if (unit == "k" || unit == "kb" || unit == "kib") factor = 1ull << 10;
    else if (unit == "m" || unit == "mb" || unit == "mib") factor = 1ull << 20;
    else if (unit == "g" || unit == "gb" || unit == "gib") factor = 1ull << 30;
    else return std::unexpected(fmt::format("{:?} is not a size (bytes, or a number with K, M or G)", text));
    // This check comes after the unit check, so "0K" gets this message while "0x" gets the "not a
    // size" message.
    if (number == 0) return std::unexpected(std::string("a size must be more than zero"));
    // Comparing against UINT64_MAX / factor avoids overflowing the product: with G the limit is
    // 2^34 - 1, so "17179869184G" is refused.
    if (number > UINT64_MAX / factor) return std::unexpected(fmt::format("{:?} is too large", text));
    return number * factor;
}

std::expected<PackRequest, std::string> parse_command_line(std::span<const std::string_view> args) {
    // Help wins over everything else, so "-h" anywhere, even after an unknown command or where an
    // option's value would stand, gives help: "patch --notice -h" asks for help. "--notice=-h"
    // does not, because that argument is not exactly "-h".
    for (const std::string_view arg : args) {
        if (arg == "--help" || arg == "-h") return HelpRequest{};
    }
    if (args.empty()) return std::unexpected(std::string("no command given"));
    const std::string_view command = args[0];
    // The command's parser sees only the arguments after the command name.
    const auto rest = args.subspan(1);
    if (command == "patch") return parse_patch(rest);
    if (command == "integrity") return parse_integrity(rest);
    if (command == "client") return parse_client(rest);
    if (command == "keygen") return parse_keygen(rest);
    if (command == "sign") return parse_sign(rest);
    return std::unexpected(fmt::format("unknown command {:?}", command));
}

}  // namespace qor::pack
